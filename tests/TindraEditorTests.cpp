// The plugin's editor: the program's panel without the host's parts, showing the processor's sound as it
// opens and as states are restored, its controls and keyboard playing through the processor, and nothing
// that it opens blocking the host.

#include "plugin/TindraEditor.h"
#include "tests/AudioTestSupport.h"
#include "tests/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>

using namespace tindra::test;

namespace
{
template <typename ComponentType> std::vector<ComponentType*> findAll (juce::Component& parent)
{
    std::vector<ComponentType*> found;

    for (auto* child : parent.getChildren())
    {
        if (auto* c = dynamic_cast<ComponentType*> (child))
            found.push_back (c);

        const auto deeper = findAll<ComponentType> (*child);
        found.insert (found.end(), deeper.begin(), deeper.end());
    }

    return found;
}

/** The visible button with this text (either language), or null. */
juce::TextButton* visibleButton (juce::Component& parent, const char* text)
{
    for (auto* button : findAll<juce::TextButton> (parent))
        if (button->isVisible() && button->getButtonText() == juce::String::fromUTF8 (text))
            return button;

    return nullptr;
}

/** The alert windows that are open now. */
std::vector<juce::AlertWindow*> openAlertWindows()
{
    std::vector<juce::AlertWindow*> found;

    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            found.push_back (alert);

    return found;
}

/** Whether a program that this test started shows a window of that name (the file dialog is another
    program's; other tests may show theirs on the same display). */
bool childWindowOnDisplay (const juce::String& name)
{
    juce::ChildProcess search;

    if (!search.start (juce::StringArray { "xdotool", "search", "--onlyvisible", "--name", name }))
        return false;

    for (const auto& window : juce::StringArray::fromLines (search.readAllProcessOutput().trim()))
    {
        juce::ChildProcess owner;

        if (window.isEmpty() || !owner.start (juce::StringArray { "xdotool", "getwindowpid", window }))
            continue;

        // The fourth field of /proc/PID/stat is the parent's id (the name before it has no spaces here).
        const auto pid = owner.readAllProcessOutput().trim();
        const auto stat = juce::File ("/proc/" + pid + "/stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), true);

        if (pid.isNotEmpty() && fields.size() > 1 && fields[1].getIntValue() == static_cast<int> (getpid()))
            return true;
    }

    return false;
}

struct Editor : public ::testing::Test
{
    Editor() { prepareAsHost (processor); }

    ~Editor() override
    {
        close();
        juce::LocalisedStrings::setCurrentMappings (nullptr);
    }

    TindraEditor& open()
    {
        editor.reset (dynamic_cast<TindraEditor*> (processor.createEditorIfNeeded()));
        EXPECT_NE (editor, nullptr);
        // On the desktop, as a host shows it, so that it gets mouse events.
        editor->addToDesktop (0);
        editor->setVisible (true);
        runMessageLoop (50);
        return *editor;
    }

    /** Deletes the editor as a plugin wrapper does: the processor hears of it first. */
    void close()
    {
        if (editor != nullptr)
            processor.editorBeingDeleted (editor.get());

        editor = nullptr;
    }

    BaseComp& panel() { return editor->getPanel(); }

    void choose (juce::ComboBox& box, int id)
    {
        box.setSelectedId (id, juce::sendNotificationAsync);
        runMessageLoop (50);
    }

    void restore (const juce::MemoryBlock& state)
    {
        processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    }

    TindraProcessor processor;
    std::unique_ptr<TindraEditor> editor;
};
} // namespace

//==============================================================================
TEST_F (Editor, OpensOnTheProcessorsSoundWithoutTheSetUpThatTheHostOwns)
{
    processor.getEngine().loadSoundFile (fixture ("stereo.wav"));
    processor.getEngine().setupSound (60);
    processor.setChinese (false);

    open();

    EXPECT_EQ (editor->getWidth(), 900);
    EXPECT_EQ (editor->getHeight(), 600);
    EXPECT_TRUE (editor->isResizable());
    ASSERT_NE (editor->getConstrainer(), nullptr);
    EXPECT_EQ (editor->getConstrainer()->getMinimumWidth(), 665);
    EXPECT_EQ (editor->getConstrainer()->getMinimumHeight(), 485);
    EXPECT_EQ (editor->getConstrainer()->getMaximumWidth(), 4096);
    EXPECT_EQ (editor->getConstrainer()->getMaximumHeight(), 4096);

    // No set-up: no Setup button in either language, no device selector.
    EXPECT_EQ (visibleButton (*editor, "Setup"), nullptr);
    EXPECT_EQ (visibleButton (*editor, "设置"), nullptr);
    EXPECT_TRUE (findAll<juce::AudioDeviceSelectorComponent> (*editor).empty());
    for (const auto* text : { "Load...", "Reset", "About", "Languge" })
        EXPECT_NE (visibleButton (*editor, text), nullptr) << text;

    // The loaded file, locked presets, its root note.
    EXPECT_EQ (panel().infoLabel->getText(), fixture ("stereo.wav").getFullPathName());
    EXPECT_FALSE (panel().presetBox->isEnabled());
    EXPECT_TRUE (panel().rootBox->isEnabled());
    EXPECT_EQ (panel().rootBox->getText(), "C3");

    // The row of controls starts where the Setup button would be, and the info text gets its room.
    EXPECT_EQ (panel().presetBox->getX(), 57);
    EXPECT_EQ (panel().infoLabel->getRight(), 900);

    // Opening changed nothing in the sound.
    EXPECT_EQ (processor.getEngine().getSoundState().rootNote, 60);
}

TEST_F (Editor, ItsControlsChangeTheProcessorsSoundAndLanguage)
{
    open();
    EXPECT_EQ (panel().presetBox->getSelectedId(), tindra::sinePreset);
    EXPECT_FALSE (panel().rootBox->isEnabled());

    choose (*panel().presetBox, tindra::pianoPreset);
    EXPECT_EQ (processor.getEngine().getSoundState().presetId, tindra::pianoPreset);
    EXPECT_EQ (processor.getCurrentProgram(), tindra::pianoPreset - 1);
    EXPECT_EQ (panel().infoLabel->getText(), "Grand Piano");
    EXPECT_TRUE (panel().rootBox->isEnabled());

    choose (*panel().rootBox, tindra::rootItemNamed ("C3"));
    EXPECT_EQ (processor.getEngine().getSoundState().rootNote, 60);

    auto* reset = visibleButton (*editor, "重置");
    ASSERT_NE (reset, nullptr);
    reset->triggerClick();
    runMessageLoop (50);
    EXPECT_EQ (processor.getEngine().getSoundState().presetId, tindra::sinePreset);
    EXPECT_EQ (processor.getEngine().getSoundState().sample, nullptr);

    auto* language = visibleButton (*editor, "语言");
    ASSERT_NE (language, nullptr);
    language->triggerClick();
    runMessageLoop (20);
    EXPECT_FALSE (processor.isChinese());
    EXPECT_FALSE (processor.getState().chinese);
    EXPECT_EQ (language->getButtonText(), "Languge");

    auto* about = visibleButton (*editor, "About");
    ASSERT_NE (about, nullptr);
    about->triggerClick();
    runMessageLoop (20);
    EXPECT_TRUE (about->getToggleState());
}

TEST_F (Editor, ItsKeyboardPlaysThroughTheProcessor)
{
    open();
    const auto keyboards = findAll<juce::MidiKeyboardComponent> (*editor);
    ASSERT_EQ (keyboards.size(), 1u);
    auto& keyboard = *keyboards[0];

    // A white key of the lower half of the keyboard, which the panel's width shows.
    const auto key = keyboard.getRectangleForKey (72).toNearestInt();
    ASSERT_TRUE (keyboard.getLocalBounds().contains (key.getCentre()));

    // A press on the lower half of the key, as the mouse gives it to the keyboard.
    const auto point = key.getCentre().withY (key.getBottom() - 5).toFloat();
    const auto now = juce::Time::getCurrentTime();
    const auto press = [&] (juce::ModifierKeys mods)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                                 point,
                                 mods,
                                 juce::MouseInputSource::defaultPressure,
                                 juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation,
                                 juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY,
                                 &keyboard,
                                 &keyboard,
                                 now,
                                 point,
                                 now,
                                 1,
                                 false);
    };

    keyboard.mouseDown (press (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    EXPECT_TRUE (processor.getKeyboardState().isNoteOn (1, 72));

    const auto played = renderWithMidi (processor, {}, static_cast<int> (0.3 * hostRate));
    const auto steady = steadyPart (played, 0, 0.3);
    EXPECT_NEAR (peakFrequency (steady.samples, steady.numSamples, hostRate, 100.0, 2000.0), noteHz (72), 0.5);

    keyboard.mouseUp (press (juce::ModifierKeys()));
    runMessageLoop (20);
    EXPECT_FALSE (processor.getKeyboardState().isNoteOn (1, 72));
}

TEST_F (Editor, ADroppedFilePlaysAndAnUnreadableOneIsToldWithoutBlockingTheHost)
{
    open();
    panel().filesDropped ({ fixture ("tone.wav").getFullPathName() }, 450, 300);
    EXPECT_EQ (processor.getEngine().getSoundState().file, fixture ("tone.wav"));
    EXPECT_EQ (panel().infoLabel->getText(), fixture ("tone.wav").getFullPathName());

    ASSERT_TRUE (openAlertWindows().empty());

    // The call returns while the message is still up. (JUCE 8 puts a box up at the message loop's next turn.)
    panel().filesDropped ({ fixture ("notes.txt").getFullPathName() }, 450, 300);
#if JUCE_MAJOR_VERSION >= 8
    ASSERT_TRUE (runMessageLoopUntil ([] { return !openAlertWindows().empty(); }));
#endif
    const auto alerts = openAlertWindows();
    ASSERT_EQ (alerts.size(), 1u);
    EXPECT_EQ (alerts[0]->getName(), juce::String::fromUTF8 ("抱歉"));
    EXPECT_TRUE (alerts[0]->isCurrentlyModal());
    EXPECT_EQ (processor.getEngine().getSoundState().sample, nullptr);

    runMessageLoop (50);
    EXPECT_EQ (panel().presetBox->getSelectedId(), tindra::sinePreset);
    EXPECT_TRUE (panel().presetBox->isEnabled());

    alerts[0]->exitModalState (0);
    EXPECT_TRUE (runMessageLoopUntil ([] { return openAlertWindows().empty(); }));
}

TEST_F (Editor, LoadOpensTheFileDialogWithoutWaitingForItAndClosingTheEditorClosesIt)
{
    open();
    auto* load = visibleButton (*editor, "加载...");
    ASSERT_NE (load, nullptr);

    // The click returns, and the host's message loop runs on, while the dialog is up.
    load->triggerClick();
    const auto title = juce::String::fromUTF8 ("打开一个音频文件...");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return childWindowOnDisplay (title); }, 10000));

    close();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return !childWindowOnDisplay (title); }, 10000));
}

TEST_F (Editor, AStateRestoredWhileItIsOpenShowsThereWithWhatWentWrong)
{
    open();

    restore (juce::MemoryBlock ("damaged", 7));
    EXPECT_EQ (panel().infoLabel->getText(), juce::String::fromUTF8 (TindraProcessor::damagedStateMessage.chinese));
    EXPECT_TRUE (processor.takeRestoreMessage().isEmpty()) << "shown once";

    TindraState piano;
    piano.presetId = tindra::pianoPreset;
    piano.rootNote = 60;
    piano.chinese = false;
    restore (piano.toBinary());

    EXPECT_EQ (panel().presetBox->getSelectedId(), tindra::pianoPreset);
    EXPECT_TRUE (panel().presetBox->isEnabled());
    EXPECT_EQ (panel().rootBox->getText(), "C3");
    EXPECT_TRUE (panel().rootBox->isEnabled());
    EXPECT_EQ (panel().infoLabel->getText(), "Grand Piano");
    EXPECT_NE (visibleButton (*editor, "Languge"), nullptr);

    // Nothing changes the sound afterwards: no change of a control was left to arrive.
    runMessageLoop (100);
    EXPECT_EQ (processor.getEngine().getSoundState().rootNote, 60);
}

TEST_F (Editor, AStateRestoredOnAHostsThreadWhileTheMessageThreadWaitsForItNeitherHangsNorIsLost)
{
    open();
    processor.getEngine().loadSoundFile (fixture ("stereo.wav"));
    juce::MemoryBlock withAudio;
    processor.getStateInformation (withAudio);

    TindraState named;
    named.filePath = fixture ("stereo.wav").getFullPathName();
    named.rootNote = 60;

    for (const auto& [name, saved] : { std::pair { "a state with its audio", withAudio },
                                       std::pair { "a state that names its file", named.toBinary() } })
    {
        SCOPED_TRACE (name);
        processor.getEngine().loadPreset (tindra::sinePreset);
        runMessageLoop (50);

        std::atomic<bool> returned { false };
        std::thread host (
            [&, &saved = saved]
            {
                restore (saved);
                returned = true;
            });

        // The message thread is busy: it waits for the host's thread, as a host's message thread may
        // wait for a thread of the host's.
        const auto giveUp = juce::Time::getMillisecondCounterHiRes() + 20000.0;

        while (!returned && juce::Time::getMillisecondCounterHiRes() < giveUp)
            juce::Thread::sleep (5);

        const auto returnedWithoutTheMessageThread = returned.load();
        TindraState whilePending;

        if (returnedWithoutTheMessageThread)
        {
            // Until the message thread takes the sound the sine plays on, but the host saves what it
            // restored.
            EXPECT_EQ (processor.getEngine().getSoundState().sample, nullptr);
            whilePending = processor.getState();
        }

        // A restore that waits for the message thread gets it now.
        runMessageLoopUntil ([&] { return returned.load(); }, 60000);
        host.join();
        ASSERT_TRUE (returnedWithoutTheMessageThread) << "the restore waited for the message thread";

        EXPECT_TRUE (runMessageLoopUntil ([&] { return processor.getEngine().getSoundState().sample != nullptr; }));
        EXPECT_EQ (panel().infoLabel->getText(), fixture ("stereo.wav").getFullPathName());
        EXPECT_FALSE (whilePending.audio.isEmpty());
        EXPECT_TRUE (whilePending == processor.getState());
    }
}

TEST_F (Editor, WhatARestoreSaidWithNoEditorShowsWhenTheEditorOpensOnce)
{
    auto newer = TindraState().toBinary();
    newer[4] = 9;
    processor.setChinese (false);
    restore (newer);

    open();
    EXPECT_EQ (panel().infoLabel->getText(), TindraProcessor::newerStateMessage.english);

    close();
    open();
    EXPECT_EQ (panel().infoLabel->getText(), "Sine Wave");
}

TEST_F (Editor, ClosedItLeavesTheProcessorPlayingAndChangingSounds)
{
    open();
    editor->setSize (700, 500);
    close();

    processor.setCurrentProgram (tindra::violaPreset - 1);
    processor.getEngine().loadSoundFile (fixture ("notes.txt")); // refused: nobody to tell
    EXPECT_EQ (processor.getEngine().getSoundState().sample, nullptr);

    const auto played = playNote (processor, 72);
    EXPECT_GT (played.getMagnitude (0, 0, played.getNumSamples()), 0.1f);

    // Reopened, it has the size it was left at.
    open();
    EXPECT_EQ (editor->getWidth(), 700);
    EXPECT_EQ (editor->getHeight(), 500);
    EXPECT_EQ (panel().infoLabel->getText(), "Sine Wave");
}
