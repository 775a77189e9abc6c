// Kept apart from the programs that call it: Xlib's macros (None, Bool, Status...) clash with
// GoogleTest and JUCE.
#include "tests/LenientXErrors.h"

#include <X11/Xlib.h>

namespace tindra
{
namespace
{
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }
} // namespace

void installLenientXErrorHandler() { XSetErrorHandler (ignoreXErrors); }
} // namespace tindra
