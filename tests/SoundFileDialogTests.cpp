/*
 * Drives the panel's Load button in a shown window and checks which file dialog comes up, what
 * input it blocks and how it ends. A shell script named zenity, first on the PATH, plays the
 * platform's dialog; test and script talk through the files starts, arguments and answer in a
 * temporary folder. The tests click, run the message loop until the script has noted its start,
 * then answer it or end the modal state. Where no zenity can run, JUCE's own dialog is driven
 * through its modal component instead.
 */
#include "tests/ShownPanel.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>

using namespace tindra::test;

namespace
{
/** A stand-in for zenity, first on the PATH: notes down its arguments and each start's process id, then
    waits for the test's answer, which it prints as the chosen file; an empty answer is a cancel. One that
    cannot start ends at once, as a shell ends a program that it cannot run. */
class FakeZenity
{
public:
    enum class Kind
    {
        working,
        failingToStart
    };

    explicit FakeZenity (Kind kind = Kind::working)
    {
        folder = juce::File::createTempFile ("tindra-zenity");
        folder.createDirectory();
        // The arguments are written before the start is noted, so a test that has seen a line in
        // starts can read them in full. A further start overwrites arguments but adds a line to
        // starts.
        juce::String script ("#!/bin/sh\n"
                             "printf '%s\\n' \"$@\" > @arguments\n"
                             "echo $$ >> @starts\n");
        script << (kind == Kind::failingToStart ? "exit 127\n"
                                                : "while [ ! -e @answer ]; do sleep 0.02; done\n"
                                                  "[ -s @answer ] || exit 1\n"
                                                  "cat @answer\n");

        // Each @name becomes the quoted full path of that file, so @starts turns into something
        // like '/tmp/x/starts'. The shell's own "$@" stays, as none of the names follows its @.
        for (auto* name : { "starts", "arguments", "answer" })
            script =
                script.replace ("@" + juce::String (name), "'" + folder.getChildFile (name).getFullPathName() + "'");

        auto zenity = folder.getChildFile ("zenity");
        zenity.replaceWithText (script, false, false, "\n");
        zenity.setExecutePermission (true);
        // Set last, once the script is in place and executable. The system folders stay on the
        // PATH because the script calls sleep and cat.
        path.emplace ("PATH", folder.getFullPathName() + ":/usr/bin:/bin");
    }

    ~FakeZenity() { folder.deleteRecursively(); }

    juce::StringArray lines (const char* name) const
    {
        juce::StringArray result;
        folder.getChildFile (name).readLines (result);
        result.removeEmptyStrings();
        return result;
    }

    int numStarts() const { return lines ("starts").size(); }
    bool started() const { return numStarts() > 0; }

    void answer (const juce::String& path)
    {
        // Written under another name and then renamed, so the polling script cannot find an answer
        // that exists but is still empty, which it would take for a cancel.
        auto draft = folder.getChildFile ("draft");
        draft.replaceWithText (path, false, false, "\n");
        draft.moveFileTo (folder.getChildFile ("answer"));
    }

    /** Whether the first start's process still runs (JUCE does not reap it: a killed one stays a zombie). */
    bool firstIsRunning() const
    {
        // A line such as "1234 (zenity) S 1" gives 'S': the state follows the last bracket, even
        // if the name holds brackets. A process that is gone has no such file, so the text is
        // empty. Call this after started(), since it needs the id in starts.
        const auto stat = juce::File ("/proc/" + lines ("starts")[0] + "/stat").loadFileAsString();
        return stat.isNotEmpty() && stat.fromLastOccurrenceOf (")", false, false).trim()[0] != 'Z';
    }

private:
    juce::File folder;
    std::optional<ScopedEnvironmentVariable> path;
};

bool anyNoteOn (const juce::MidiKeyboardState& state)
{
    for (int note = 0; note < 128; ++note)
        if (state.isNoteOnForChannels (0xffff, note))
            return true;

    return false;
}

/** Tries every way in: a click on Load, on Setup and on a key, and a dropped file. */
void tryEveryInput (ShownPanel& shown)
{
    shown.click (*shown->loadButton);
    shown.click (*shown->setupButton);
    shown.click (*shown->keyboardComponent);
    shown.drop ({ fixture ("tone.wav").getFullPathName() });
    // Longer than JUCE's platform dialog takes to start a process.
    runMessageLoop (300);
}

// Call forgetCalls() after the click that opened the dialog, or that click's own record fails the
// first check. The label is compared with the start-up sound, so no file may have been loaded
// before.
void expectNoInputTaken (ShownPanel& shown)
{
    EXPECT_TRUE (shown->buttonCalls.empty());
    EXPECT_FALSE (shown->setupButton->getToggleState());
    EXPECT_FALSE (anyNoteOn (shown->keyboardState));
    EXPECT_EQ (shown->infoLabel->getText(), juce::translate ("Sine Wave"));
}

/** Load... opens JUCE's own dialog, modal, offering the same patterns: cancelled, then with a file chosen. */
void expectJucesOwnDialog()
{
    ShownPanel shown;
    ASSERT_TRUE (shown.started());

    struct Case
    {
        const char* name;
        juce::File chosen; // none: cancelled
    };

    // Cancelled comes first: both cases share one panel, and expectNoInputTaken() needs the label
    // still at Sine Wave in the second.
    for (const auto& c : { Case { "cancelled", {} }, Case { "a file chosen", fixture ("tone.wav") } })
    {
        SCOPED_TRACE (c.name);
        shown.click (*shown->loadButton);
        juce::FileChooserDialogBox* dialog = nullptr;
        ASSERT_TRUE (runMessageLoopUntil (
            [&]
            {
                dialog = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
                return dialog != nullptr;
            }));
        EXPECT_EQ (dialog->getName(), juce::translate ("Open an audio file..."));

        auto* browser = findDescendant<juce::FileBrowserComponent> (*dialog);
        ASSERT_NE (browser, nullptr);
        juce::StringArray offered;
        offered.addTokens (shown->samplerSource->getFilePatterns(), "; ", {});
        offered.removeEmptyStrings();

        // Dropping the star turns *.wav into /sounds/a.wav; the filter goes by name, so the file
        // need not exist.
        for (const auto& pattern : offered)
            EXPECT_TRUE (browser->isFileSuitable (juce::File ("/sounds/a" + pattern.substring (1)))) << pattern;

        EXPECT_FALSE (browser->isFileSuitable (juce::File ("/sounds/notes.txt")));
        shown->forgetCalls();

        tryEveryInput (shown);
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), dialog);
        // The dialog is the front one of two modal components; the attempts above must not have
        // added a third.
        EXPECT_EQ (juce::Component::getNumCurrentlyModalComponents(), 2);
        expectNoInputTaken (shown);

        // The name has to be set before the modal state ends, because JUCE reads the chosen file
        // from the browser at that point when the result is not 0.
        if (c.chosen.exists())
            findDescendant<juce::FileBrowserComponent> (*dialog)->setFileName (c.chosen.getFullPathName());

        dialog->exitModalState (c.chosen.exists() ? 1 : 0);

        ASSERT_TRUE (runMessageLoopUntil ([&] { return juce::Component::getNumCurrentlyModalComponents() == 0; }));
        EXPECT_TRUE (runMessageLoopUntil ([&] { return shown.keyboardHasFocus(); }, 2000));
        // Gives a late change of the label time to show, so the cancelled case does not pass just
        // by looking too early.
        runMessageLoop (50);
        EXPECT_EQ (shown->infoLabel->getText(),
                   c.chosen.exists() ? c.chosen.getFullPathName() : juce::translate ("Sine Wave"));
    }
}
} // namespace

//==============================================================================
TEST (SoundFileDialog, ThePlatformDialogAsksForAnAudioFileInTheHomeFolder)
{
    // Declared before the panel, so the PATH is set before the panel exists and the script's
    // folder outlasts it.
    FakeZenity zenity;
    ShownPanel shown;
    ASSERT_TRUE (shown.started());

    shown.click (*shown->loadButton);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return zenity.started(); }));

    const auto arguments = zenity.lines ("arguments");
    EXPECT_TRUE (arguments.contains ("--file-selection"));
    EXPECT_TRUE (arguments.contains ("--title=" + juce::translate ("Open an audio file...")));
    // Pins the translation itself; without this the title check would also pass with the
    // untranslated text on both sides.
    EXPECT_EQ (juce::translate ("Open an audio file..."),
               juce::String (juce::CharPointer_UTF8 ("打开一个音频文件...")));
    EXPECT_FALSE (arguments.contains ("--multiple"));
    EXPECT_FALSE (arguments.contains ("--save"));

    juce::StringArray patterns;

    for (const auto& argument : arguments)
        if (argument.startsWith ("--file-filter="))
            patterns.addTokens (argument.fromFirstOccurrenceOf ("=", false, false), " ", {});

    patterns.removeEmptyStrings();
    juce::StringArray offered;
    offered.addTokens (shown->samplerSource->getFilePatterns(), "; ", {});
    offered.removeEmptyStrings();
    EXPECT_EQ (patterns, offered);
    // The comparison above takes both lists from the running program, so this pins the actual
    // formats. The space at the end demands at least one more pattern after *.wm, as the joined
    // text does not end in one.
    EXPECT_TRUE (patterns.joinIntoString (" ").startsWith (
        "*.wav *.mp3 *.ogg *.aif *.aiff *.wma *.flac *.bwf *.asf *.m4a *.wmv *.wm "));

    // Named as a folder, which zenity opens in; the program's working folder is left alone.
    EXPECT_TRUE (arguments.contains (
        "--filename=" + juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName() + "/"));

    const auto tone = fixture ("tone.wav");
    zenity.answer (tone.getFullPathName());

    EXPECT_TRUE (runMessageLoopUntil ([&] { return shown->infoLabel->getText() == tone.getFullPathName(); }));
    EXPECT_EQ (juce::Component::getNumCurrentlyModalComponents(), 0);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return shown.keyboardHasFocus(); }, 2000));
}

TEST (SoundFileDialog, WhileThePlatformDialogIsOpenTheWindowTakesNoInput)
{
    FakeZenity zenity;
    ShownPanel shown;
    ASSERT_TRUE (shown.started());

    shown.click (*shown->loadButton);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return zenity.started(); }));
    shown->forgetCalls();

    tryEveryInput (shown);

    EXPECT_EQ (zenity.numStarts(), 1);
    expectNoInputTaken (shown);

    // Cancelled: nothing changes, and the window takes input again, the keys first.
    zenity.answer ({});
    ASSERT_TRUE (runMessageLoopUntil ([&] { return juce::Component::getNumCurrentlyModalComponents() == 0; }));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return shown.keyboardHasFocus(); }, 2000));
    EXPECT_EQ (shown->infoLabel->getText(), juce::translate ("Sine Wave"));

    // Shows that the button works once the dialog is gone, so its silence earlier came from the
    // open dialog.
    shown.click (*shown->setupButton);
    EXPECT_TRUE (shown->setupButton->getToggleState());
}

TEST (SoundFileDialog, ThePlatformDialogEndsWithTheWindowOrItsModalState)
{
    struct Case
    {
        const char* name;
        std::function<void (ShownPanel&)> end;
    };

    const Case cases[] = {
        { "the window closes", [] (ShownPanel& shown) { shown.close(); } },
        { "the modal state is ended",
          [] (ShownPanel&) { juce::ModalComponentManager::getInstance()->cancelAllModalComponents(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeZenity zenity;
        ShownPanel shown;
        ASSERT_TRUE (shown.started());
        shown.click (*shown->loadButton);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return zenity.started(); }));
        // Without this, a script that had already ended by itself would pass the check below.
        ASSERT_TRUE (zenity.firstIsRunning());

        c.end (shown);

        EXPECT_TRUE (runMessageLoopUntil ([&] { return !zenity.firstIsRunning(); }, 2000));
        // An ended zenity must not be taken for one that could not start, which would bring up
        // JUCE's own dialog.
        EXPECT_EQ (juce::Component::getNumCurrentlyModalComponents(), 0);
        zenity.answer (fixture ("tone.wav").getFullPathName());
        runMessageLoop (300);
        EXPECT_EQ (zenity.numStarts(), 1);
    }
}

TEST (SoundFileDialog, JucesOwnDialogWhereThePlatformsIsMissingOrCannotStart)
{
    struct Platform
    {
        const char* name;
        std::function<std::shared_ptr<void>()> make;
    };

    const Platform platforms[] = {
        { "no dialog program on the PATH",
          [] { return std::make_shared<ScopedEnvironmentVariable> ("PATH", "/nonexistent"); } },
        { "a zenity that cannot start",
          [] { return std::make_shared<FakeZenity> (FakeZenity::Kind::failingToStart); } },
    };

    for (const auto& platform : platforms)
    {
        SCOPED_TRACE (platform.name);
        // Held until the end of the iteration, so the PATH stays changed while the dialog is
        // tested. A shared_ptr to void still runs the destructor of the type it was made with, so
        // one type serves both setups.
        const auto scope = platform.make();
        expectJucesOwnDialog();
    }
}
