#pragma once

namespace tindra
{
/** Makes X errors non-fatal, as JUCE does for the programs it starts as applications. Test and
    benchmark programs open windows without that start, and under a display with no window manager
    the first window would die on a BadAtom. */
void installLenientXErrorHandler();
} // namespace tindra
