// Kept apart: Xlib's macros (None, Bool, Status...) clash with JUCE.
#include <X11/Xlib.h>

namespace tindra::bench
{
namespace
{
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }
} // namespace

void installLenientXErrorHandler() { XSetErrorHandler (ignoreXErrors); }
} // namespace tindra::bench
