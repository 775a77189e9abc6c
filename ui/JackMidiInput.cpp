#include "ui/JackMidiInput.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <semaphore.h>

namespace
{
/** The libjack functions that the input calls, loaded once as JUCE's JACK device loads them. */
struct JackLibrary
{
    decltype (&::jack_client_open) clientOpen = nullptr;
    decltype (&::jack_client_close) clientClose = nullptr;
    decltype (&::jack_activate) activate = nullptr;
    decltype (&::jack_deactivate) deactivate = nullptr;
    decltype (&::jack_port_register) portRegister = nullptr;
    decltype (&::jack_port_name) portName = nullptr;
    decltype (&::jack_port_get_buffer) portGetBuffer = nullptr;
    decltype (&::jack_midi_get_event_count) midiGetEventCount = nullptr;
    decltype (&::jack_midi_event_get) midiEventGet = nullptr;
    decltype (&::jack_get_time) getTime = nullptr;
    decltype (&::jack_get_sample_rate) getSampleRate = nullptr;
    decltype (&::jack_set_process_callback) setProcessCallback = nullptr;
    decltype (&::jack_on_shutdown) onShutdown = nullptr;
    decltype (&::jack_set_error_function) setErrorFunction = nullptr;
    decltype (&::jack_set_info_function) setInfoFunction = nullptr;

    bool isLoaded() const noexcept { return loaded; }

    static const JackLibrary& get()
    {
        static const JackLibrary library;
        return library;
    }

private:
    JackLibrary()
    {
        // Never closed: JUCE's JACK device holds the same library, and a client's threads may outlive us.
        auto* handle = dlopen ("libjack.so.0", RTLD_LAZY);

        if (handle == nullptr)
            handle = dlopen ("libjack.so", RTLD_LAZY);

        if (handle == nullptr)
            return;

        const auto load = [handle] (auto& function, const char* name)
        {
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (handle, name));
            return function != nullptr;
        };

        loaded = load (clientOpen, "jack_client_open") && load (clientClose, "jack_client_close") &&
                 load (activate, "jack_activate") && load (deactivate, "jack_deactivate") &&
                 load (portRegister, "jack_port_register") && load (portName, "jack_port_name") &&
                 load (portGetBuffer, "jack_port_get_buffer") &&
                 load (midiGetEventCount, "jack_midi_get_event_count") && load (midiEventGet, "jack_midi_event_get") &&

                 load (getTime, "jack_get_time") && load (getSampleRate, "jack_get_sample_rate") &&
                 load (setProcessCallback, "jack_set_process_callback") && load (onShutdown, "jack_on_shutdown") &&
                 load (setErrorFunction, "jack_set_error_function") && load (setInfoFunction, "jack_set_info_function");

        if (loaded)
        {
            // libjack prints every failed attempt to reach a server; its absence is no error here.
            setErrorFunction ([] (const char*) {});
            setInfoFunction ([] (const char*) {});
        }
    }

    bool loaded = false;
};

/** A channel message as it arrived: a status byte and the data bytes that belong to it. System
    exclusive and real-time messages, which the instrument ignores, are dropped. */
bool isChannelMessage (const jack_midi_data_t* data, size_t size)
{
    if (size == 0 || data[0] < 0x80 || data[0] >= 0xf0)
        return false;

    const auto expected = static_cast<size_t> (juce::MidiMessage::getMessageLengthFromFirstByte (data[0]));

    if (size != expected)
        return false;

    for (size_t i = 1; i < size; ++i)
        if (data[i] >= 0x80)
            return false;

    return true;
}
} // namespace

//==============================================================================
/** One open client with its port; gone for good once the server goes away. */
class JackMidiInput::Connection : private juce::Thread
{
public:
    Connection (const JackLibrary& libraryToUse, juce::MidiInputCallback& callbackToUse, juce::AsyncUpdater& lost)
        : Thread ("JACK MIDI input")
        , jack (libraryToUse)
        , callback (callbackToUse)
        , serverLost (lost)
    {
        sem_init (&wake, 0, 0);
    }

    ~Connection() override
    {
        // A client whose server went away is libjack's to delete (see the class comment); its shutdown
        // callback may still be on its way out.
        if (serverGone.load())
        {
            for (int waited = 0; waited < 1000 && !shutdownDone.load(); ++waited)
                juce::Thread::sleep (1);
        }
        else if (client != nullptr)
        {
            // Once this returns the process callback has run for the last time.
            jack.deactivate (client);
            jack.clientClose (client);
        }

        signalThreadShouldExit();
        sem_post (&wake);
        stopThread (-1);
        sem_destroy (&wake);
    }

    bool open (const juce::String& clientName)
    {
        jack_status_t status {};
        client = jack.clientOpen (clientName.toRawUTF8(), JackNoStartServer, &status);

        if (client == nullptr)
            return false;

        port = jack.portRegister (client, portShortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);

        if (port == nullptr)
            return false;

        startThread (Priority::high);
        jack.setProcessCallback (client, processCallback, this);
        jack.onShutdown (client, shutdownCallback, this);

        if (jack.activate (client) != 0)
            return false;

        portName = juce::String::fromUTF8 (jack.portName (port));
        return true;
    }

    bool isAlive() const noexcept { return !serverGone.load(); }

    juce::String getPortName() const { return portName; }

private:
    struct Event
    {
        jack_time_t microseconds;
        jack_midi_data_t bytes[3];
        int size;
    };

    static int processCallback (jack_nframes_t numFrames, void* arg)
    {
        static_cast<Connection*> (arg)->process (numFrames);
        return 0;
    }

    // The server's process thread: no allocation, no lock, no waiting.
    void process (jack_nframes_t numFrames)
    {
        auto* buffer = jack.portGetBuffer (port, numFrames);

        if (buffer == nullptr)
            return;

        // This cycle's frames are placed from when this callback runs, rather than from JACK's estimate
        // of when the cycle began: the collector measures its blocks by when the audio callbacks run,
        // which keep close to this one, while on a busy machine the estimate strays by milliseconds.
        const auto cycleStart = jack.getTime();
        // A server that reports no rate gives no frame times: this cycle's events all count from its start.
        const auto rate = jack.getSampleRate (client);
        const auto microsecondsPerFrame = rate > 0 ? 1.0e6 / double (rate) : 0.0;
        const auto numEvents = jack.midiGetEventCount (buffer);
        bool queued = false;

        for (uint32_t i = 0; i < numEvents; ++i)
        {
            jack_midi_event_t event;

            if (jack.midiEventGet (&event, buffer, i) != 0 || !isChannelMessage (event.buffer, event.size))
                continue;

            const auto write = fifo.write (1);

            if (write.blockSize1 == 0)
                break; // full: the rest of this cycle is lost rather than waited for

            auto& slot = events[static_cast<size_t> (write.startIndex1)];
            slot.microseconds = cycleStart + jack_time_t (double (event.time) * microsecondsPerFrame);
            slot.size = static_cast<int> (event.size);
            std::memcpy (slot.bytes, event.buffer, event.size);
            queued = true;
        }

        if (queued)
            sem_post (&wake);
    }

    static void shutdownCallback (void* arg)
    {
        // Called on one of libjack's threads; the client is closed on the message thread.
        auto& connection = *static_cast<Connection*> (arg);
        connection.serverGone.store (true);
        sem_post (&connection.wake);
        connection.serverLost.triggerAsyncUpdate();
        // The last touch: from here on the connection may be deleted.
        connection.shutdownDone.store (true);
    }

    // Moves queued events to the callback on the collector's clock, which JUCE's MIDI inputs use.
    void run() override
    {
        while (!threadShouldExit())
        {
            while (sem_wait (&wake) != 0 && errno == EINTR)
            {
            }

            // How far the collector's millisecond clock is ahead of JACK's microsecond clock.
            const auto clockOffset = juce::Time::getMillisecondCounterHiRes() - 0.001 * double (jack.getTime());

            for (;;)
            {
                const auto read = fifo.read (1);

                if (read.blockSize1 == 0)
                    break;

                const auto& event = events[static_cast<size_t> (read.startIndex1)];
                const auto milliseconds = 0.001 * double (event.microseconds) + clockOffset;
                callback.handleIncomingMidiMessage (nullptr,
                                                    juce::MidiMessage (event.bytes, event.size, 0.001 * milliseconds));
            }
        }
    }

    // An AbstractFifo holds one item fewer than its size.
    static constexpr int capacity = maxQueuedEvents + 1;

    const JackLibrary& jack;
    juce::MidiInputCallback& callback;
    juce::AsyncUpdater& serverLost;
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    juce::String portName;
    std::atomic<bool> serverGone { false }, shutdownDone { false };
    sem_t wake;
    juce::AbstractFifo fifo { capacity };
    std::array<Event, capacity> events {};
};

//==============================================================================
JackMidiInput::JackMidiInput (juce::MidiInputCallback& callbackToUse, const juce::String& clientNameToUse)
    : callback (callbackToUse)
    , clientName (clientNameToUse)
{
    if (!isJackAvailable())
        return;

    connect();
    startTimer (retryMilliseconds);
}

JackMidiInput::~JackMidiInput()
{
    stopTimer();
    cancelPendingUpdate();
    connection = nullptr;
}

bool JackMidiInput::isJackAvailable() { return JackLibrary::get().isLoaded(); }

void JackMidiInput::dropLostConnection()
{
    if (connection == nullptr || connection->isAlive())
        return;

    connection = nullptr;
    lostServer = true;
    lostAt = juce::Time::getMillisecondCounter();

    if (onServerLost != nullptr)
        onServerLost();
}

bool JackMidiInput::connect()
{
    dropLostConnection();

    // The next client to open makes libjack delete those left from the lost server: those who hold
    // one get some time to let go of it first.
    if (lostServer && juce::Time::getMillisecondCounter() - lostAt < retryMilliseconds)
        return false;

    if (connection == nullptr && isJackAvailable())
    {
        auto opened =
            std::make_unique<Connection> (JackLibrary::get(), callback, static_cast<juce::AsyncUpdater&> (*this));

        if (opened->open (clientName))
        {
            connection = std::move (opened);

            if (std::exchange (lostServer, false) && onServerReturned != nullptr)
                onServerReturned();
        }
    }

    return connection != nullptr;
}

bool JackMidiInput::isConnected() const { return connection != nullptr && connection->isAlive(); }

juce::String JackMidiInput::getPortName() const { return isConnected() ? connection->getPortName() : juce::String(); }

void JackMidiInput::timerCallback() { connect(); }

void JackMidiInput::handleAsyncUpdate() { dropLostConnection(); }
