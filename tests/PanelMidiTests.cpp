// The panel's MIDI routes into the engine: MIDI that the device manager receives from its inputs,
// and MIDI from the program's own JACK port; both while the panel lives, neither once its teardown
// has begun.

#include "tests/ManualAudioDeviceType.h"
#include "tests/PrivateJackServer.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <jack/jack.h>
#include <jack/midiport.h>

using namespace tindra::test;

namespace
{
/** A started panel whose audio device is driven by the test. */
struct PanelOnAManualDevice
{
    PanelOnAManualDevice()
    {
        auto type = std::make_unique<ManualAudioDeviceType>();
        manual = type.get();
        panel->deviceManager.addAudioDeviceType (std::move (type));
        panel->deviceManager.setCurrentAudioDeviceType (ManualAudioDeviceType::typeName, true);
        // The start-up notifications put the sine tone in place.
        runMessageLoopUntil ([this] { return panel->comboCalls.size() >= 2; });
    }

    ManualAudioDeviceType::Device& device() { return *manual->device; }

    /** Renders blocks, as the audio thread would, and returns the last one's peak. The collector puts
        a message into the next block at the latest, and the sine's release takes 528 samples: four
        blocks of 480 frames after a note-on hold its full level, and after a note-off silence. */
    float renderPeak (int numBlocks = 4)
    {
        juce::AudioBuffer<float> block;

        for (int i = 0; i < numBlocks; ++i)
            block = device().renderBlock();

        return block.getMagnitude (0, 0, block.getNumSamples());
    }

    std::unique_ptr<TestPanel> panel = std::make_unique<TestPanel>();
    ManualAudioDeviceType* manual = nullptr;
};

/** Runs a check when a component is being deleted. */
class DeletionWatcher : public juce::ComponentListener
{
public:
    DeletionWatcher (juce::Component& component, std::function<void()> checkToRun)
        : check (std::move (checkToRun))
    {
        component.addComponentListener (this);
    }

    void componentBeingDeleted (juce::Component& component) override
    {
        component.removeComponentListener (this);
        check();
        ran = true;
    }

    bool ran = false;

private:
    std::function<void()> check;
};

/** Whether the collector holds any message; empties it. */
bool collectorHoldsMessages (juce::MidiMessageCollector& collector)
{
    juce::MidiBuffer buffer;
    collector.removeNextBlockOfMessages (buffer, ManualAudioDeviceType::blockSize);
    return !buffer.isEmpty();
}
} // namespace

//==============================================================================
TEST (PanelMidi, MidiThatTheDeviceManagerReceivesPlaysAndShowsOnTheKeyboard)
{
    PanelOnAManualDevice setup;
    auto& panel = *setup.panel;
    ASSERT_NE (setup.manual->device, nullptr);
    ASSERT_TRUE (setup.device().isPlaying());
    setup.device().renderBlock();

    ASSERT_TRUE (setup.device().receiveMidi (juce::MidiMessage::noteOn (1, 72, 0.5f)));
    EXPECT_NEAR (setup.renderPeak(), 0.15f * 0.5f, 0.01f);
    // Shown on the message thread a moment later.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return panel.keyboardState.isNoteOn (1, 72); }));

    ASSERT_TRUE (setup.device().receiveMidi (juce::MidiMessage::noteOff (1, 72)));
    EXPECT_EQ (setup.renderPeak(), 0.0f);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return !panel.keyboardState.isNoteOn (1, 72); }));
}

TEST (PanelMidi, OnceTeardownHasBegunTheDeviceManagersMidiNoLongerReachesTheEngine)
{
    PanelOnAManualDevice setup;
    auto& device = setup.device();
    auto& collector = setup.panel->samplerSource->midiCollector;

    // While the panel lives, a message that the manager receives lands in the engine's collector.
    device.renderBlock();
    ASSERT_TRUE (device.receiveMidi (juce::MidiMessage::noteOn (1, 60, 1.0f)));
    ASSERT_TRUE (collectorHoldsMessages (collector));

    // The controls go once the engine has been cut off from the MIDI threads; the collector itself
    // still exists then, so what reaches it can be seen.
    bool delivered = false, heard = true;
    DeletionWatcher watcher (*setup.panel->presetBox,
                             [&]
                             {
                                 delivered = device.receiveMidi (juce::MidiMessage::noteOn (1, 62, 1.0f));
                                 heard = collectorHoldsMessages (collector);
                             });
    setup.panel = nullptr;

    ASSERT_TRUE (watcher.ran);
    EXPECT_TRUE (delivered) << "the device manager had no handler to take the message";
    EXPECT_FALSE (heard) << "the collector was still registered with the device manager";
}

//==============================================================================
namespace
{
/** A panel on a private JACK server, and a client that sends to its MIDI port. */
struct PanelOnAJackServer : public ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (server.start());
        panel = std::make_unique<TestPanel>();
        ASSERT_TRUE (runMessageLoopUntil ([this] { return panel->comboCalls.size() >= 2; }));
        ASSERT_NE (panel->jackMidiInput, nullptr);
        ASSERT_TRUE (panel->jackMidiInput->isConnected());

        SetUpSender();
    }

    void SetUpSender()
    {
        jack_status_t status {};
        sender = jack_client_open ("keyboard", JackNoStartServer, &status);
        ASSERT_NE (sender, nullptr);
        port = jack_port_register (sender, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback (sender, process, this);
        ASSERT_EQ (jack_activate (sender), 0);
        ASSERT_EQ (jack_connect (sender, jack_port_name (port), "Tindra:midi_in"), 0);
    }

    void TearDown() override
    {
        if (sender != nullptr)
        {
            jack_deactivate (sender);
            jack_client_close (sender);
        }
    }

    /** Sends the message until the condition holds, for 10 s at most. A cycle that a client misses on a
        busy machine loses what was sent in it; the messages sent here mean the same when they arrive twice. */
    bool sendUntil (const juce::MidiMessage& message, const std::function<bool()>& arrived)
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            {
                const juce::SpinLock::ScopedLockType lock (pendingLock);
                pending.addEvent (message, 0);
            }

            if (runMessageLoopUntil (arrived, 2000))
                return true;
        }

        return false;
    }

    static int process (jack_nframes_t numFrames, void* arg)
    {
        auto& self = *static_cast<PanelOnAJackServer*> (arg);
        auto* buffer = jack_port_get_buffer (self.port, numFrames);
        jack_midi_clear_buffer (buffer);
        const juce::SpinLock::ScopedLockType lock (self.pendingLock);

        for (const auto event : self.pending)
            jack_midi_event_write (buffer, 0, event.data, static_cast<size_t> (event.numBytes));

        self.pending.clear();
        return 0;
    }

    PrivateJackServer server { 1024 };
    std::unique_ptr<TestPanel> panel;
    jack_client_t* sender = nullptr;
    jack_port_t* port = nullptr;
    juce::SpinLock pendingLock;
    juce::MidiBuffer pending;
};
} // namespace

TEST_F (PanelOnAJackServer, NotesOnAnyChannelOfTheJackPortPlayThroughJackAudioAndShowOnTheKeyboard)
{
    panel->deviceManager.setCurrentAudioDeviceType ("JACK", true);
    auto* device = panel->deviceManager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    ASSERT_EQ (device->getTypeName(), "JACK");

    for (const int channel : { 1, 10, 16 })
    {
        SCOPED_TRACE ("channel " + std::to_string (channel));
        EXPECT_TRUE (sendUntil (juce::MidiMessage::noteOn (channel, 72, 0.8f),
                                [&] { return panel->keyboardState.isNoteOn (channel, 72); }));
        EXPECT_TRUE (sendUntil (juce::MidiMessage::noteOff (channel, 72),
                                [&] { return !panel->keyboardState.isNoteOn (channel, 72); }));
    }
}

TEST_F (PanelOnAJackServer, OnceTeardownHasBegunTheJackPortIsGone)
{
    bool portGone = false;
    DeletionWatcher watcher (*panel->presetBox,
                             [&] { portGone = jack_port_by_name (sender, "Tindra:midi_in") == nullptr; });
    panel = nullptr;

    ASSERT_TRUE (watcher.ran);
    EXPECT_TRUE (portGone);
}

TEST_F (PanelOnAJackServer, JackAudioComesBackWithTheServerAndPlaysAgain)
{
    panel->deviceManager.setCurrentAudioDeviceType ("JACK", true);
    ASSERT_NE (panel->deviceManager.getCurrentAudioDevice(), nullptr);
    // A key is down when the server dies.
    ASSERT_TRUE (
        sendUntil (juce::MidiMessage::noteOn (1, 60, 1.0f), [&] { return panel->keyboardState.isNoteOn (1, 60); }));
    jack_deactivate (sender);
    jack_client_close (sender);
    sender = nullptr;

    server.kill();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return !panel->jackMidiInput->isConnected(); }));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return panel->deviceManager.getCurrentAudioDevice() == nullptr; }));
    EXPECT_FALSE (panel->keyboardState.isNoteOn (1, 60)) << "a key held through the lost server stays down";

    ASSERT_TRUE (server.start());
    ASSERT_TRUE (runMessageLoopUntil (
        [&]
        {
            auto* device = panel->deviceManager.getCurrentAudioDevice();
            return device != nullptr && device->isOpen() && device->isPlaying();
        },
        4 * JackMidiInput::retryMilliseconds));
    EXPECT_EQ (panel->deviceManager.getCurrentAudioDeviceType(), "JACK");
    EXPECT_EQ (panel->deviceManager.getAudioDeviceSetup().outputDeviceName, "system");

    SetUpSender();
    EXPECT_TRUE (
        sendUntil (juce::MidiMessage::noteOn (1, 72, 1.0f), [&] { return panel->keyboardState.isNoteOn (1, 72); }));
}
