// The program's JACK MIDI input against a private JACK server: what reaches the callback, with which
// time stamps, what is dropped, and what happens when the server goes away and comes back.

#include "tests/PrivateJackServer.h"
#include "tests/TestSupport.h"
#include "ui/JackMidiInput.h"

#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/midiport.h>
#include <mutex>
#include <vector>

using namespace tindra::test;

namespace
{
/** The callback end: every message with its time stamp and the time it arrived. */
class RecordingCallback : public juce::MidiInputCallback
{
public:
    struct Received
    {
        std::vector<juce::uint8> bytes;
        double timeStamp, arrival;
    };

    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        EXPECT_EQ (source, nullptr);
        received.push_back (
            { std::vector<juce::uint8> (message.getRawData(), message.getRawData() + message.getRawDataSize()),
              message.getTimeStamp(),
              juce::Time::getMillisecondCounterHiRes() * 0.001 });
    }

    std::vector<Received> take()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return std::exchange (received, {});
    }

    size_t count()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return received.size();
    }

    bool waitFor (size_t numMessages, int timeoutMilliseconds = 5000)
    {
        return runMessageLoopUntil ([&] { return count() >= numMessages; }, timeoutMilliseconds);
    }

private:
    std::mutex mutex;
    std::vector<Received> received;
};

/** A JACK client with a MIDI output connected to the input under test, which sends events at given
    frames of one cycle, and notes the collector clock's reading when that cycle's callback ran. */
class MidiSender
{
public:
    struct Event
    {
        jack_nframes_t frame;
        std::vector<juce::uint8> bytes;
    };

    MidiSender()
    {
        jack_status_t status {};
        client = jack_client_open ("sender", JackNoStartServer, &status);

        if (client == nullptr)
            return;

        port = jack_port_register (client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback (client, process, this);
        jack_set_xrun_callback (
            client,
            [] (void* arg)
            {
                ++static_cast<MidiSender*> (arg)->xruns;
                return 0;
            },
            this);
        jack_activate (client);
    }

    ~MidiSender()
    {
        if (client != nullptr)
        {
            jack_deactivate (client);
            jack_client_close (client);
        }
    }

    bool isOpen() const { return client != nullptr && port != nullptr; }

    bool connectTo (const juce::String& destination)
    {
        return jack_connect (client, jack_port_name (port), destination.toRawUTF8()) == 0;
    }

    /** Sends the events in one cycle; waits until that cycle has run. */
    bool sendInOneCycle (std::vector<Event> events)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            pending = std::move (events);
            sentCycle = false;
        }

        return runMessageLoopUntil (
            [this]
            {
                const std::lock_guard<std::mutex> lock (mutex);
                return sentCycle;
            });
    }

    bool send (std::vector<juce::uint8> bytes) { return sendInOneCycle ({ { 0, std::move (bytes) } }); }

    /** Sends the events in one cycle until at least `expected` more messages have reached the
        callback. A client that misses its cycle (an xrun on a busy machine) loses that cycle's
        events in the server, so a cycle that brought nothing is sent again; but only once the server
        has reported a late cycle, or after long enough: on a busy machine what was sent may take a
        while to arrive, and sending it again would then bring it twice. */
    bool deliver (std::vector<Event> events, RecordingCallback& received, size_t expected = 1)
    {
        const auto before = received.count();

        for (int attempt = 0; attempt < 5; ++attempt)
        {
            const auto xrunsBefore = xruns.load();

            if (!sendInOneCycle (events))
                continue;

            for (int second = 0; second < 10; ++second)
            {
                if (received.waitFor (before + expected, 1000))
                    return true;

                if (xruns.load() != xrunsBefore)
                    break;
            }
        }

        return false;
    }

    bool deliver (std::vector<juce::uint8> bytes, RecordingCallback& received)
    {
        return deliver ({ { 0, std::move (bytes) } }, received);
    }

    double cycleStartClock = 0.0; // when the cycle's callback ran, in seconds on the collector's clock
    size_t written = 0;           // the events that the port's buffer took in the last cycle that sent any
    jack_client_t* client = nullptr;

private:
    static int process (jack_nframes_t numFrames, void* arg)
    {
        auto& sender = *static_cast<MidiSender*> (arg);
        auto* buffer = jack_port_get_buffer (sender.port, numFrames);
        jack_midi_clear_buffer (buffer);

        const std::lock_guard<std::mutex> lock (sender.mutex);

        if (!sender.pending.empty())
        {
            sender.cycleStartClock = 0.001 * juce::Time::getMillisecondCounterHiRes();

            sender.written = 0;

            for (const auto& event : sender.pending)
                if (jack_midi_event_write (buffer, event.frame, event.bytes.data(), event.bytes.size()) == 0)
                    ++sender.written;

            sender.pending.clear();
            sender.sentCycle = true;
        }

        return 0;
    }

    jack_port_t* port = nullptr;
    std::atomic<int> xruns { 0 };
    std::mutex mutex;
    std::vector<Event> pending;
    bool sentCycle = false;
};

/** A running private server with the input under test and a sender connected to it. */
struct JackMidiInputOnAServer : public ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (PrivateJackServer::jackd().existsAsFile()) << "jackd is not installed";
        ASSERT_TRUE (server.start());
        input = std::make_unique<JackMidiInput> (received);
        ASSERT_TRUE (input->isConnected());
        connectSender();
    }

    void connectSender()
    {
        sender = std::make_unique<MidiSender>();
        ASSERT_TRUE (sender->isOpen());
        ASSERT_TRUE (sender->connectTo (input->getPortName()));
    }

    PrivateJackServer server;
    RecordingCallback received;
    std::unique_ptr<JackMidiInput> input;
    std::unique_ptr<MidiSender> sender;
};

std::vector<juce::uint8> bytesOf (const juce::MidiMessage& message)
{
    return { message.getRawData(), message.getRawData() + message.getRawDataSize() };
}
} // namespace

//==============================================================================
TEST (JackMidiInput, WithoutAServerStaysClosedWithoutAPort)
{
    // The test main points JACK_DEFAULT_SERVER at a server that does not exist.
    ASSERT_TRUE (JackMidiInput::isJackAvailable());
    RecordingCallback received;
    JackMidiInput input (received);

    EXPECT_FALSE (input.isConnected());
    EXPECT_FALSE (input.connect());
    EXPECT_TRUE (input.getPortName().isEmpty());
}

TEST_F (JackMidiInputOnAServer, RegistersOneMidiInputNamedMidiInOnAClientNamedAfterTheProgram)
{
    EXPECT_EQ (input->getPortName(), "Tindra:midi_in");

    auto* port = jack_port_by_name (sender->client, "Tindra:midi_in");
    ASSERT_NE (port, nullptr);
    EXPECT_STREQ (jack_port_type (port), JACK_DEFAULT_MIDI_TYPE);
    EXPECT_TRUE (jack_port_flags (port) & JackPortIsInput);

    // Its only port.
    const auto** ports = jack_get_ports (sender->client, "^Tindra:", nullptr, 0);
    ASSERT_NE (ports, nullptr);
    EXPECT_STREQ (ports[0], "Tindra:midi_in");
    EXPECT_EQ (ports[1], nullptr);
    jack_free (ports);

    // Opening it again changes nothing.
    EXPECT_TRUE (input->connect());
    EXPECT_EQ (input->getPortName(), "Tindra:midi_in");
}

TEST_F (JackMidiInputOnAServer, ChannelMessagesOfEveryKindAndChannelArriveWhole)
{
    const juce::MidiMessage messages[] = {
        juce::MidiMessage::noteOn (1, 72, (juce::uint8)100),
        juce::MidiMessage::noteOn (10, 36, (juce::uint8)1),
        juce::MidiMessage::noteOn (16, 127, (juce::uint8)127),
        juce::MidiMessage::noteOff (1, 72, (juce::uint8)64),
        juce::MidiMessage::controllerEvent (3, 64, 127),
        juce::MidiMessage::controllerEvent (3, 64, 0),
        juce::MidiMessage::allNotesOff (5),
        juce::MidiMessage::pitchWheel (2, 12000),
        juce::MidiMessage::programChange (4, 12),
        juce::MidiMessage::channelPressureChange (6, 90),
        juce::MidiMessage::aftertouchChange (7, 60, 30),
    };

    for (const auto& message : messages)
        ASSERT_TRUE (sender->deliver (bytesOf (message), received));

    runMessageLoop (50);
    const auto got = received.take();

    ASSERT_EQ (got.size(), std::size (messages));

    for (size_t i = 0; i < got.size(); ++i)
    {
        SCOPED_TRACE (messages[i].getDescription().toStdString());
        EXPECT_EQ (got[i].bytes, bytesOf (messages[i]));
    }
}

TEST_F (JackMidiInputOnAServer, SystemMessagesAndBrokenEventsAreDroppedAndWhatFollowsStillArrives)
{
    const std::vector<std::vector<juce::uint8>> dropped = {
        { 0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7 }, // system exclusive
        { 0xf8 },                               // clock
        { 0xfe },                               // active sensing
        { 0x40, 0x40 },                         // data bytes without a status byte
        { 0x90, 0x48 },                         // a note-on cut short
        { 0x90, 0x48, 0x40, 0x40 },             // a note-on with a byte too many
        { 0x90, 0xc8, 0x40 },                   // a status byte where a data byte belongs
    };

    // All in one cycle, each a frame after the one before, and a note at the end.
    std::vector<MidiSender::Event> cycle;

    for (const auto& bytes : dropped)
        cycle.push_back ({ jack_nframes_t (cycle.size()), bytes });

    const auto last = juce::MidiMessage::noteOn (1, 60, (juce::uint8)99);
    cycle.push_back ({ jack_nframes_t (cycle.size()), bytesOf (last) });

    ASSERT_TRUE (sender->deliver (cycle, received));
    runMessageLoop (100);
    const auto got = received.take();

    ASSERT_EQ (got.size(), 1u);
    EXPECT_EQ (got[0].bytes, bytesOf (last));
}

TEST_F (JackMidiInputOnAServer, TimeStampsAreTheEventsFramesOnTheCollectorsClock)
{
    // Two notes a known number of frames apart in one cycle, and a third in a later cycle. A cycle whose
    // events arrived too late for deliver, which then sent them again, spoils the measurement: it is
    // made again.
    constexpr jack_nframes_t later = 200;
    std::vector<RecordingCallback::Received> got;
    double firstCycleClock = 0.0;

    for (int attempt = 0; attempt < 5 && got.size() != 3u; ++attempt)
    {
        runMessageLoop (100);
        received.take();
        ASSERT_TRUE (sender->deliver ({ { 0, bytesOf (juce::MidiMessage::noteOn (1, 60, 1.0f)) },
                                        { later, bytesOf (juce::MidiMessage::noteOn (1, 64, 1.0f)) } },
                                      received,
                                      2));
        firstCycleClock = sender->cycleStartClock;

        ASSERT_TRUE (sender->deliver (bytesOf (juce::MidiMessage::noteOn (1, 67, 1.0f)), received));
        got = received.take();
    }

    ASSERT_EQ (got.size(), 3u);

    const auto rate = double (server.getSampleRate());
    const auto periodSeconds = server.getPeriodFrames() / rate;

    // Frame distances within a cycle become time distances, to well under a millisecond. Between cycles
    // the stamps follow when each cycle ran, which on a busy machine can be much less than a period
    // apart when the server catches up: they only keep their order.
    EXPECT_NEAR (got[1].timeStamp - got[0].timeStamp, later / rate, 0.0002);
    EXPECT_GT (got[2].timeStamp, got[1].timeStamp);

    // A cycle's first frame is stamped with when the input's callback ran, just after the sender's,
    // on the clock that JUCE's MIDI inputs and the collector use.
    EXPECT_GE (got[0].timeStamp, firstCycleClock - 0.0005);
    EXPECT_LT (got[0].timeStamp, firstCycleClock + periodSeconds / 2);

    // Handed on within the cycle in which they arrived, or the next at the latest, and never stamped
    // later than the cycle they belong to.
    for (const auto& message : got)
    {
        EXPECT_LT (message.arrival - message.timeStamp, 2.0 * periodSeconds);
        EXPECT_GT (message.arrival - message.timeStamp, -periodSeconds);
    }
}

TEST_F (JackMidiInputOnAServer, AServerThatGoesAwayTakesThePortQuietlyAndOneThatComesBackGetsItAgain)
{
    // A note is sounding when the server dies.
    ASSERT_TRUE (sender->deliver (bytesOf (juce::MidiMessage::noteOn (1, 72, 1.0f)), received));
    received.take();
    sender = nullptr;

    server.kill();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return !input->isConnected(); }));
    EXPECT_TRUE (input->getPortName().isEmpty());
    EXPECT_FALSE (input->connect());

    // The periodic check finds the new server by itself.
    ASSERT_TRUE (server.start());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return input->isConnected(); }, 4 * JackMidiInput::retryMilliseconds));
    EXPECT_EQ (input->getPortName(), "Tindra:midi_in");

    connectSender();
    const auto note = juce::MidiMessage::noteOff (1, 72, 0.5f);
    ASSERT_TRUE (sender->deliver (bytesOf (note), received));
    EXPECT_EQ (received.take()[0].bytes, bytesOf (note));
}

TEST_F (JackMidiInputOnAServer, DeletingTheInputRemovesItsPortAndNothingArrivesAfterwards)
{
    ASSERT_TRUE (sender->deliver (bytesOf (juce::MidiMessage::noteOn (1, 72, 1.0f)), received));
    received.take();

    input = nullptr;
    EXPECT_EQ (jack_port_by_name (sender->client, "Tindra:midi_in"), nullptr);

    ASSERT_TRUE (sender->send (bytesOf (juce::MidiMessage::noteOff (1, 72, 1.0f))));
    runMessageLoop (100);
    EXPECT_EQ (received.count(), 0u);
}

TEST_F (JackMidiInputOnAServer, AFloodOfEventsInOneCycleIsCutRatherThanWaitedFor)
{
    // More events in one cycle than the queue holds: the cycle still completes, the first events
    // arrive in order, and the input carries on.
    std::vector<MidiSender::Event> flood;

    for (jack_nframes_t i = 0; i < 2000; ++i)
        flood.push_back ({ i / 8, bytesOf (juce::MidiMessage::controllerEvent (1, 1, int (i % 128))) });

    // A cycle that the input's client runs late (an xrun: a busy machine, or a sanitizer's pause) finds
    // its port's events already replaced by the next cycle's, and loses them or some of them: such a flood
    // is sent again. A queue of the wrong size falls short or over on every try.
    const auto queueSize = size_t (JackMidiInput::maxQueuedEvents);
    std::vector<RecordingCallback::Received> got;

    for (int attempt = 0; attempt < 5 && got.size() != queueSize; ++attempt)
    {
        ASSERT_TRUE (sender->deliver (flood, received));
        received.waitFor (flood.size(), 1000);
        runMessageLoop (200);
        got = received.take();
    }

    // The server took more than the queue holds; the queue took all it holds, and no more. (Its thread
    // sleeps until the cycle has been queued, so it frees no room meanwhile.)
    ASSERT_GT (sender->written, queueSize);
    EXPECT_EQ (got.size(), queueSize);
    ASSERT_LE (got.size(), flood.size());

    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ (got[i].bytes, flood[i].bytes) << "event " << i;

    const auto after = juce::MidiMessage::noteOn (2, 50, 1.0f);
    ASSERT_TRUE (sender->deliver (bytesOf (after), received));
    EXPECT_EQ (received.take().back().bytes, bytesOf (after));
}
