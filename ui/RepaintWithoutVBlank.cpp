#include "ui/RepaintWithoutVBlank.h"

namespace
{
// About one refresh of a 60 Hz display.
constexpr int paintInterval = 16;
// Vertical blanks that come at all come far more often than this, even from a display at 24 Hz.
constexpr juce::uint32 vBlankSilence = 250;
} // namespace

RepaintWithoutVBlank::RepaintWithoutVBlank (juce::Component& watched)
    : vBlank (&watched, [this] { lastVBlank = juce::Time::getMillisecondCounter(); })
{
    startTimer (paintInterval);
}

RepaintWithoutVBlank::~RepaintWithoutVBlank() { stopTimer(); }

void RepaintWithoutVBlank::timerCallback()
{
    if (juce::Time::getMillisecondCounter() - lastVBlank < vBlankSilence)
        return;

    // A window's paint may close another window: count them afresh each time.
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            peer->performAnyPendingRepaintsNow();
}
