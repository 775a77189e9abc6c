#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

/** Carries the device manager's JACK audio device over a restart of its JACK server.

    JUCE's JACK device does not survive its server, nor come back by itself. Once the server has gone
    the device shuts itself down from one of libjack's threads; after that it must be deleted before
    any JACK client opens again, since libjack then deletes the clients left from the old server and
    a later call on the device's own one aborts the program. So when told the server has gone, this
    waits for the device to have shut itself down (for at most maxWaitMilliseconds), closes it, and
    opens it again when told a server is back: every reopenMilliseconds until it opens, since a server
    that has just come back may not take clients yet, and until the server goes again. Whatever the
    user changes in the meantime stands. */
class JackAudioKeeper : private juce::Timer
{
public:
    explicit JackAudioKeeper (juce::AudioDeviceManager& manager);
    ~JackAudioKeeper() override;

    /** The JACK server has gone. */
    void serverLost();

    /** A JACK server is reachable again. */
    void serverReturned();

    static constexpr int maxWaitMilliseconds = 500;
    static constexpr int reopenMilliseconds = 250;

private:
    void timerCallback() override;
    /** The lost device, if it is still the manager's. */
    juce::AudioIODevice* stillLostDevice() const;
    void closeLostDevice();
    /** Whether the device closed by the loss is still to be opened again: nothing else was chosen. */
    bool stillToReopen() const;
    void reopen();
    /** The timer waits for the lost device while there is one, else it retries the reopen. */
    bool isReopening() const { return lostDevice == nullptr && isTimerRunning(); }

    juce::AudioDeviceManager& manager;
    juce::AudioIODevice* lostDevice = nullptr;
    juce::uint32 lostAt = 0;
    juce::AudioDeviceManager::AudioDeviceSetup setupToReopen;
    bool closedByLoss = false, sawShutDown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackAudioKeeper)
};
