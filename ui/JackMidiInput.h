#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

/** Tindra's own MIDI input on a JACK server: one port, midi_in, on a client named after the program,
    present whenever a server is reachable, whatever the audio driver. Its events go to the callback
    that the MIDI devices feed, each stamped with the time of its frame on the clock of
    Time::getMillisecondCounterHiRes(), in seconds, as JUCE's MIDI inputs stamp theirs.

    libjack is loaded at run time, and no server is ever started: without either the input stays
    closed and the program runs on. A server that goes away takes the port with it; a check every
    retryMilliseconds (and connect()) brings it back once a server is there again.

    Once a server has gone, Debian's libjack deletes every client left from it the next time any
    client opens, after which a call on one of them aborts the program. So a client of a server that
    went away is never called again, here or (through onServerLost) in JUCE's JACK device.

    The JACK process callback only copies each event into a preallocated lock-free queue; a thread of
    its own hands them on to the callback, which may allocate and lock. */
class JackMidiInput : private juce::Timer, private juce::AsyncUpdater
{
public:
    /** Opens the input at once when a server is there. The callback must outlive this object. */
    explicit JackMidiInput (juce::MidiInputCallback& callback, const juce::String& clientName = defaultClientName);
    ~JackMidiInput() override;

    /** Opens the port if it is closed and a server is reachable; returns whether the port is open. */
    bool connect();

    /** Whether the port is registered on a server that is still there. */
    bool isConnected() const;

    /** The port's full name, e.g. "Tindra:midi_in"; empty while closed. */
    juce::String getPortName() const;

    /** Whether libjack could be loaded at all. */
    static bool isJackAvailable();

    /** Called on the message thread as soon as the server has gone. This input opens no client for
        retryMilliseconds after it: other clients of that server must be let go of by then, unclosed. */
    std::function<void()> onServerLost;

    /** Called on the message thread when the port opens again on a server that came after the one
        that went away, so that others who lost that server can come back to it too. */
    std::function<void()> onServerReturned;

    static constexpr const char* defaultClientName = "Tindra";
    static constexpr const char* portShortName = "midi_in";
    static constexpr int retryMilliseconds = 1000;
    /** Events that wait for the callback at most: those of one cycle beyond them are dropped. */
    static constexpr int maxQueuedEvents = 1023;

private:
    class Connection;

    void timerCallback() override;
    void handleAsyncUpdate() override;
    void dropLostConnection();

    juce::MidiInputCallback& callback;
    const juce::String clientName;
    std::unique_ptr<Connection> connection;
    bool lostServer = false;
    juce::uint32 lostAt = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackMidiInput)
};
