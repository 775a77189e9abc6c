#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace tindra::test
{
/** A JACK server of the test's own: jackd's dummy backend without real-time scheduling, under a name
    that no other process uses. While it runs, JACK_DEFAULT_SERVER names it, so every JACK client
    of this process (JUCE's device, the program's MIDI input, the test's own clients) finds it.
    A test that runs one is named in TINDRA_JACK_TESTS (tests/CMakeLists.txt), so that it takes turns
    with the others that do: their clients' sockets share one namespace in /dev/shm. */
class PrivateJackServer
{
public:
    explicit PrivateJackServer (int periodFrames = 1024, int sampleRate = 48000);
    ~PrivateJackServer();

    /** Starts the server and waits until clients can reach it; returns whether they can. */
    bool start();

    /** Kills the server as a crash would (SIGKILL), then removes what it left behind under its name.
        Its entry in JACK's registry, shared by every server on the machine, stays until a server of the
        same name replaces it: the destructor starts one if the test did not, and stops it cleanly. */
    void kill();

    bool isRunning() const noexcept { return pid > 0; }
    const juce::String& getName() const noexcept { return name; }
    int getSampleRate() const noexcept { return sampleRate; }
    int getPeriodFrames() const noexcept { return periodFrames; }

    /** Where jackd is installed, or a non-existent file. */
    static juce::File jackd();

private:
    const int periodFrames, sampleRate;
    const juce::String name;
    pid_t pid = -1;
    bool killed = false;
    juce::String previousDefaultServer;
    bool hadDefaultServer = false;

    JUCE_DECLARE_NON_COPYABLE (PrivateJackServer)
};
} // namespace tindra::test
