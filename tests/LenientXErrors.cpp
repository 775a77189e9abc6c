// Kept apart from the tests: Xlib's macros (None, Bool, Status...) clash with GoogleTest and JUCE.
#include <X11/Xlib.h>

namespace tindra::test
{
namespace
{
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }
} // namespace

void installLenientXErrorHandler() { XSetErrorHandler (ignoreXErrors); }
} // namespace tindra::test
