/*
 * Drives a TestPanel from the outside and checks where its children sit, what state its controls
 * start in, and how presets, root notes, reset, file loads, drops and the set-up and about views
 * change it. Combo box notifications arrive asynchronously, so most behaviour tests act, run the
 * message loop, and only then read the info label, the boxes and the name of the synthesiser's
 * sound. The layout and start tests build a bare panel, some of them looking before the loop has
 * run at all. The StartedPanel tests first let the two start-up notifications through and forget
 * them, so that the recorded calls are those the test itself caused.
 */
#include "engine/Instrument.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tindra::test;

namespace
{
/** A started panel: the two start-up notifications delivered, the sine preset in place. */
struct StartedPanel : public ::testing::Test
{
    // Waits for both start-up notifications, runs the loop a little longer for anything still
    // queued, then forgets the calls. Tests that count comboCalls rely on starting from zero.
    void SetUp() override
    {
        // The recorded message boxes belong to the look and feel, not to the panel, so those of an
        // earlier test would still be there and upset the tests that expect none or exactly one.
        lookAndFeel().messageBoxes.clear();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with a
        // half-started panel.
        ASSERT_TRUE (runMessageLoopUntil ([this] { return panel.comboCalls.size() >= 2; }));
        runMessageLoop (50);
        panel.forgetCalls();
    }

    /** Selects an item as a user's choice would, and lets its notification arrive. */
    void choose (juce::ComboBox& box, int id)
    {
        // JUCE sends a notification only if the id or the text changes. Choosing the item that is
        // already selected therefore records no call and loads nothing.
        box.setSelectedId (id, juce::sendNotificationAsync);
        runMessageLoop (50);
    }

    // GoogleTest builds a new fixture object for each test, so no panel state passes from one test
    // to the next.
    TestPanel panel;
};

} // namespace

//==============================================================================
TEST (BaseCompLayout, ChildrenSitWhereTheRowOfControlsPutsThemAt900By600)
{
    // The message loop is not run here: the children must already be in place when the constructor
    // returns.
    TestPanel panel;

    struct Case
    {
        const char* name;
        juce::Component* child;
        juce::Rectangle<int> bounds;
    };

    // The row runs from left to right with gaps of 5: load starts at 337 and is 65 wide, so reset
    // starts at 337 + 65 + 5 = 407. Two wider gaps hold the captions: 57 to 112 before the preset
    // box and 232 to 282 before the root box. The info label takes what is left, 900 - 592 = 308,
    // and the keyboard the lowest 75, from 600 - 75 = 525.
    const Case cases[] = {
        { "keyboard", panel.keyboardComponent.get(), { 0, 525, 900, 75 } },
        { "setup", panel.setupButton.get(), { 2, 2, 55, 25 } },
        { "preset box", panel.presetBox.get(), { 112, 2, 120, 25 } },
        { "root box", panel.rootBox.get(), { 282, 2, 50, 25 } },
        { "load", panel.loadButton.get(), { 337, 2, 65, 25 } },
        { "reset", panel.resetButton.get(), { 407, 2, 55, 25 } },
        { "about", panel.aboutButton.get(), { 467, 2, 55, 25 } },
        { "language", panel.languageButton.get(), { 527, 2, 60, 25 } },
        { "info", panel.infoLabel.get(), { 592, 2, 308, 25 } },
    };

    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 900, 600));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.child->getBounds(), c.bounds);
    }

    // The selector is placed in a 500 x 500 box; JUCE 7's selector then trims its height to its
    // content, so only its place and width are fixed.
    EXPECT_EQ (panel.deviceSelector->getPosition(), juce::Point<int> (200, 125));
    EXPECT_EQ (panel.deviceSelector->getWidth(), 500);
    EXPECT_LE (panel.deviceSelector->getHeight(), 500);
}

TEST (BaseCompLayout, CaptionsStandLeftOfTheirBoxesInTheGapsLeftForThem)
{
    TestPanel panel;

    for (auto [label, box] : { std::pair { panel.presetLabel.get(), panel.presetBox.get() },
                               std::pair { panel.rootLabel.get(), panel.rootBox.get() } })
    {
        // The caption must touch its box: its right edge is the box's left edge, with no gap and
        // no overlap.
        EXPECT_EQ (label->getRight(), box->getX());
        EXPECT_EQ (label->getY(), box->getY());
        EXPECT_EQ (label->getHeight(), box->getHeight());
        EXPECT_GT (label->getWidth(), 0);
        EXPECT_GE (label->getX(), 0);
    }

    // The set-up button ends at 2 + 55 = 57 and the preset box starts at 112, so this caption has
    // at most 55 of width before it would cover the button.
    EXPECT_GE (panel.presetLabel->getX(), panel.setupButton->getRight());
}

TEST (BaseCompLayout, ChildrenAreStackedInCreationOrderWithTheSelectorOnTop)
{
    TestPanel panel;

    // JUCE paints children from index 0 upwards and offers a click to the topmost first. The
    // selector overlaps other children, so it has to be the last entry to be seen and used.
    const juce::Component* expected[] = {
        panel.keyboardComponent.get(), panel.presetBox.get(),      panel.presetLabel.get(), panel.rootBox.get(),
        panel.rootLabel.get(),         panel.setupButton.get(),    panel.loadButton.get(),  panel.resetButton.get(),
        panel.aboutButton.get(),       panel.languageButton.get(), panel.infoLabel.get(),   panel.deviceSelector.get(),
    };

    // Fatal, because the loop below indexes the array by child number and would read past its end
    // if the panel had more children.
    ASSERT_EQ (panel.getNumChildComponents(), static_cast<int> (std::size (expected)));

    for (int i = 0; i < panel.getNumChildComponents(); ++i)
        EXPECT_EQ (panel.getChildComponent (i), expected[i]) << "child " << i;
}

TEST (BaseCompLayout, ResizingMovesOnlyTheKeyboardTheInfoWidthAndTheSelector)
{
    struct Case
    {
        // The info label starts at x = 592, so its width is the panel's width less 592: 700 gives
        // 108 and 1200 gives 608. At 500 the difference is -92, which becomes 0.
        int width, height, infoWidth, selectorX, selectorY;
    };

    // The selector's place fits (width - 500) / 2 and (height - 350) / 2, rounded down. For 665 x
    // 485 that is 82.5 and 67.5, so 82 and 67; the odd differences are there to pin the rounding.
    const Case cases[] = {
        { 700, 500, 108, 100, 75 }, { 1200, 900, 608, 350, 275 }, { 665, 485, 73, 82, 67 },
        { 592, 485, 0, 46, 67 },    { 500, 400, 0, 0, 25 }, // a negative info width is applied as zero
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        // Each size gets a new panel, so a case cannot pass or fail because of the size set before
        // it.
        TestPanel panel;
        // The last button of the row and the preset box stand for the part of the row that must
        // stay put.
        const auto rowBefore = panel.languageButton->getBounds();
        const auto presetBefore = panel.presetBox->getBounds();

        panel.setSize (c.width, c.height);

        EXPECT_EQ (panel.keyboardComponent->getBounds(), juce::Rectangle<int> (0, c.height - 75, c.width, 75));
        EXPECT_EQ (panel.infoLabel->getBounds(), juce::Rectangle<int> (592, 2, c.infoWidth, 25));
        EXPECT_EQ (panel.deviceSelector->getPosition(), juce::Point<int> (c.selectorX, c.selectorY));
        EXPECT_EQ (panel.deviceSelector->getWidth(), 500);
        EXPECT_EQ (panel.languageButton->getBounds(), rowBefore);
        EXPECT_EQ (panel.presetBox->getBounds(), presetBefore);
    }
}

//==============================================================================
TEST (BaseCompStart, ControlsStartAsTheInstrumentExpects)
{
    // Looks at what the constructor alone leaves behind. Preset 1 and root item 10 are already
    // selected, but their notifications are still queued, which is why the info label is empty
    // although a preset is chosen.
    TestPanel panel;

    EXPECT_TRUE (panel.isVisible());
    EXPECT_FALSE (panel.rootBox->isEnabled());
    // Item 10 is C4, note 72. The root box is disabled as long as the sine preset is the one in
    // use.
    EXPECT_EQ (panel.rootBox->getSelectedId(), 10);
    EXPECT_EQ (panel.rootBox->getText(), "C4");
    EXPECT_TRUE (panel.presetBox->isEnabled());
    EXPECT_EQ (panel.presetBox->getSelectedId(), 1);
    EXPECT_FALSE (panel.setupButton->getToggleState());
    EXPECT_FALSE (panel.aboutButton->getToggleState());
    EXPECT_TRUE (panel.languageButton->getToggleState());
    EXPECT_TRUE (panel.buttonCalls.empty());
    EXPECT_FALSE (panel.deviceSelector->isVisible());
    EXPECT_TRUE (panel.infoLabel->getText().isEmpty());
    // A default juce::Colour is fully transparent, so the label shows the panel behind it.
    EXPECT_EQ (panel.infoLabel->findColour (juce::Label::backgroundColourId), juce::Colour());

    // The casts give both list elements one type; from two unlike pointer types the element type
    // could not be deduced.
    for (auto* child : { (juce::Component*)panel.keyboardComponent.get(), (juce::Component*)panel.presetBox.get() })
        EXPECT_TRUE (child->isVisible());

    // Until the message loop runs, the synthesiser holds no sound.
    EXPECT_EQ (panel.samplerSource->getSynth().getNumSounds(), 0);
}

TEST (BaseCompStart, ColoursAreTheLightOnes)
{
    TestPanel panel;

    EXPECT_EQ (panel.presetBox->findColour (juce::ComboBox::backgroundColourId), juce::Colours::lightblue);
    EXPECT_EQ (panel.rootBox->findColour (juce::ComboBox::backgroundColourId), juce::Colours::lightblue);

    for (auto* button : { panel.setupButton.get(),
                          panel.loadButton.get(),
                          panel.resetButton.get(),
                          panel.aboutButton.get(),
                          panel.languageButton.get() })
    {
        EXPECT_EQ (button->findColour (juce::TextButton::buttonColourId), juce::Colours::lightgrey);
        // Compared as a whole, so the top and bottom flags must be clear as well as the two side
        // flags set.
        EXPECT_EQ (button->getConnectedEdgeFlags(), juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    }

    for (auto* toggle : { panel.setupButton.get(), panel.aboutButton.get(), panel.languageButton.get() })
    {
        // With this set, JUCE flips the button's state on a click by itself. Load and reset,
        // below, are plain push buttons with no state to keep.
        EXPECT_TRUE (toggle->getClickingTogglesState());
        EXPECT_EQ (toggle->findColour (juce::TextButton::buttonOnColourId), juce::Colours::lightgreen);
    }

    for (auto* push : { panel.loadButton.get(), panel.resetButton.get() })
        EXPECT_FALSE (push->getClickingTogglesState());
}

TEST (BaseCompStart, RootItemsAreTheNaturalNotesFromA2ToE5)
{
    TestPanel panel;
    const char* texts[] = { "A2", "B2", "C3", "D3", "E3", "F3", "G3", "A3", "B3", "C4",
                            "D4", "E4", "F4", "G4", "A4", "B4", "C5", "D5", "E5" };
    // The names put note 60 at C3, so C4 is 72 and A2, three semitones below C3, is 57. With
    // natural notes only, the steps are 2 semitones, but 1 from B to C and from E to F.
    const int notes[] = { 57, 59, 60, 62, 64, 65, 67, 69, 71, 72, 74, 76, 77, 79, 81, 83, 84, 86, 88 };

    ASSERT_EQ (panel.rootBox->getNumItems(), 19);

    for (int i = 0; i < 19; ++i)
    {
        // Ids start at 1 because JUCE keeps 0 for "nothing selected".
        EXPECT_EQ (panel.rootBox->getItemId (i), i + 1);
        EXPECT_EQ (panel.rootBox->getItemText (i), texts[i]);
        EXPECT_EQ (tindra::rootNoteForItem (i + 1), notes[i]);
    }

    // An id outside 1 to 19 gives C4's note, 72. That includes 0, which the box reports when
    // nothing is selected.
    for (int other : { 0, -1, 20, 99 })
        EXPECT_EQ (tindra::rootNoteForItem (other), 72);
}

TEST (BaseCompStart, TheMessageLoopDeliversExactlyThePresetThenTheRootNotification)
{
    TestPanel panel;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel.comboCalls.size() >= 2; }));
    // Runs on after the second call so that a surplus third one would arrive and be counted.
    runMessageLoop (200);

    ASSERT_EQ (panel.comboCalls.size(), 2u);
    EXPECT_EQ (panel.comboCalls[0].box, panel.presetBox.get());
    EXPECT_EQ (panel.comboCalls[0].selectedId, 1);
    EXPECT_EQ (panel.comboCalls[1].box, panel.rootBox.get());
    EXPECT_EQ (panel.comboCalls[1].selectedId, 10);

    // The root notification came last and still left the sine in place, with the root box
    // disabled.
    EXPECT_EQ (soundName (panel.samplerSource->getSynth()), "sine");
    EXPECT_EQ (panel.infoLabel->getText(), juce::translate ("Sine Wave"));
    EXPECT_FALSE (panel.rootBox->isEnabled());
}

//==============================================================================
TEST_F (StartedPanel, ChoosingAPresetLoadsItAndNamesIt)
{
    struct Case
    {
        int id;
        const char* info;
        const char* sound;
        bool rootEnabled;
    };

    // The sine stands last because it is already selected at the start: chosen first, it would
    // change nothing and send no notification. After the drum it is a real change, and it shows
    // that the root box is disabled again.
    const Case cases[] = {
        { 2, "Grand Piano", "sampleSound", true },
        { 3, "Solo Viola", "sampleSound", true },
        { 4, "Drum TaiKo", "sampleSound", true },
        { 1, "Sine Wave", "sine", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.info);
        choose (*panel.presetBox, c.id);

        EXPECT_EQ (panel.infoLabel->getText(), c.info);
        EXPECT_EQ (soundName (panel.samplerSource->getSynth()), c.sound);
        EXPECT_EQ (panel.rootBox->isEnabled(), c.rootEnabled);
        // None of the cases touches the root box, so it must stay on C4 whatever the preset.
        EXPECT_EQ (panel.rootBox->getSelectedId(), 10);
    }
}

TEST_F (StartedPanel, APresetIdOutsideTheListEmptiesTheInfoAndKeepsTheSound)
{
    // Moves away from the sine first, so that a fallback to the start-up sound would be noticed.
    choose (*panel.presetBox, 3);
    // No item has id 0, so the box is cleared. The id does change, from 3 to 0, so the
    // notification is still sent.
    panel.presetBox->setSelectedId (0, juce::sendNotificationAsync);
    runMessageLoop (50);

    EXPECT_TRUE (panel.infoLabel->getText().isEmpty());
    EXPECT_EQ (soundName (panel.samplerSource->getSynth()), "sampleSound");
}

TEST_F (StartedPanel, ResetFromASampledPresetOnAnotherRootKeepsTheSineTone)
{
    choose (*panel.presetBox, 2);
    panel.rootBox->setEnabled (true);
    // Item 3 is C3. The root has to differ from item 10, or the reset would leave this box
    // unchanged and only one notification would follow.
    choose (*panel.rootBox, 3);
    ASSERT_EQ (soundName (panel.samplerSource->getSynth()), "sampleSound");
    panel.forgetCalls();

    click (*panel.resetButton);
    runMessageLoop (100);

    // Both boxes changed, so both notifications follow, the preset box's first.
    ASSERT_EQ (panel.comboCalls.size(), 2u);
    EXPECT_EQ (panel.comboCalls[0].box, panel.presetBox.get());
    EXPECT_EQ (panel.comboCalls[1].box, panel.rootBox.get());
    EXPECT_EQ (panel.comboCalls[1].selectedId, 10);

    // The late root notification must not bring back the piano.
    EXPECT_EQ (soundName (panel.samplerSource->getSynth()), "sine");
    EXPECT_EQ (panel.infoLabel->getText(), "Sine Wave");
    EXPECT_TRUE (panel.presetBox->isEnabled());
    EXPECT_EQ (panel.presetBox->getSelectedId(), 1);
    EXPECT_FALSE (panel.rootBox->isEnabled());
    EXPECT_EQ (panel.rootBox->getSelectedId(), 10);
}

TEST_F (StartedPanel, ResetWithNothingToChangeQueuesNothing)
{
    // Both boxes already hold what a reset selects, preset 1 and root item 10, so setting them
    // again sends nothing.
    click (*panel.resetButton);
    runMessageLoop (100);

    EXPECT_TRUE (panel.comboCalls.empty());
    EXPECT_EQ (soundName (panel.samplerSource->getSynth()), "sine");
    EXPECT_EQ (panel.infoLabel->getText(), "Sine Wave");
}

TEST_F (StartedPanel, ResetAfterAFileBringsBackThePresets)
{
    // Loading a file locks the preset box and frees the root box, and the reset has to undo both.
    panel.samplerSource->loadSoundFile (fixture ("tone.wav"));
    runMessageLoop (50);
    ASSERT_FALSE (panel.presetBox->isEnabled());

    click (*panel.resetButton);
    runMessageLoop (100);

    EXPECT_TRUE (panel.presetBox->isEnabled());
    EXPECT_EQ (panel.presetBox->getSelectedId(), 1);
    EXPECT_FALSE (panel.rootBox->isEnabled());
    EXPECT_EQ (panel.rootBox->getSelectedId(), 10);
    // The preset box stood on 1 before the file and stands on it now, so no preset notification
    // can be counted on to bring this name back.
    EXPECT_EQ (panel.infoLabel->getText(), "Sine Wave");
    EXPECT_EQ (soundName (panel.samplerSource->getSynth()), "sine");
}

TEST_F (StartedPanel, LoadingAFileWithAnotherRootSelectedGoesBackToC4)
{
    choose (*panel.presetBox, 2);
    // Item 5 is E3, note 64. Any item but 10 would do: the load must have something to move back.
    choose (*panel.rootBox, 5);
    panel.forgetCalls();

    const auto file = fixture ("tone.wav");
    panel.samplerSource->loadSoundFile (file);
    runMessageLoop (100);

    // Only the root box moved, from 5 to 10. The preset box is disabled but keeps its selection,
    // so it sends nothing.
    ASSERT_EQ (panel.comboCalls.size(), 1u);
    EXPECT_EQ (panel.comboCalls[0].box, panel.rootBox.get());
    EXPECT_EQ (panel.comboCalls[0].selectedId, 10);
    EXPECT_EQ (panel.infoLabel->getText(), file.getFullPathName());
    EXPECT_FALSE (panel.presetBox->isEnabled());
    EXPECT_TRUE (panel.rootBox->isEnabled());

    // Rebuilt for note 72: key 72 plays the file's own 440 Hz.
    panel.samplerSource->prepareToPlay (512, 44100.0);
    pressKey (panel.keyboardState, 72);
    const auto out = render (*panel.samplerSource, 16384);
    // Leaves out the first 4096 samples, where the note starts, and measures the next 8192, which
    // end at 12288 of the 16384 rendered. Five cents at 440 Hz is about 1.3 Hz.
    EXPECT_NEAR (cents (peakFrequency (out.getReadPointer (0, 4096), 8192, 44100.0, 300.0, 600.0), 440.0), 0.0, 5.0);
}

TEST_F (StartedPanel, ChoosingARootNoteRebuildsTheSampleForIt)
{
    choose (*panel.presetBox, 2);
    panel.samplerSource->prepareToPlay (512, 44100.0);

    // Plays one key alone and returns its pitch, measured past the first 2048 samples. It leaves
    // the synthesiser silent for the next call.
    const auto pitchOfKey = [this] (int key)
    {
        pressKey (panel.keyboardState, key);
        const auto out = render (*panel.samplerSource, 16384);
        panel.keyboardState.allNotesOff (1);
        // Rendered and thrown away: the released note fades only as audio is rendered, and its
        // tail must not mix with the next key.
        render (*panel.samplerSource, 8192);
        return peakFrequency (out.getReadPointer (0, 2048), 8192, 44100.0, 400.0, 650.0);
    };

    // With root C4, key 72 plays the sample at its own pitch; with root C3, key 60 must do the
    // same. A sample still mapped to note 72 would sound an octave, or 1200 cents, too low on key
    // 60.
    const auto atC4 = pitchOfKey (72);
    choose (*panel.rootBox, 3); // C3, note 60
    EXPECT_NEAR (cents (pitchOfKey (60), atC4), 0.0, 10.0);
}

//==============================================================================
namespace
{
struct ViewCase
{
    // Also becomes the end of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    std::vector<const char*> clicks;
    bool setupOn, aboutOn, selectorVisible;
};

// GoogleTest prints a failing parameter with this operator; without it the report would show raw
// bytes.
std::ostream& operator<< (std::ostream& os, const ViewCase& c) { return os << c.name; }

class ViewModes : public ::testing::TestWithParam<ViewCase>
{
};

// Returns null for a name other than these five. The test dereferences the result, so the case
// table must keep to them.
juce::Button* buttonNamed (TestPanel& panel, const juce::String& name)
{
    if (name == "setup")
        return panel.setupButton.get();
    if (name == "about")
        return panel.aboutButton.get();
    if (name == "reset")
        return panel.resetButton.get();
    if (name == "language")
        return panel.languageButton.get();
    if (name == "load")
        return panel.loadButton.get();
    return nullptr;
}
} // namespace

TEST_P (ViewModes, SetupAndAboutExcludeEachOtherAndOtherButtonsKeepTheMode)
{
    // JUCE's own file dialog, which the dismisser cancels, rather than an outside program.
    const ScopedEnvironmentVariable noPrograms ("PATH", "/nonexistent");
    // Has to exist before the first click, since the load cases open a modal dialog that nobody
    // else would close.
    ModalDismisser dismisser;

    TestPanel panel;
    runMessageLoop (50);
    panel.forgetCalls();

    // The buttons in the order of the clicks, which is also the exact list of handler calls
    // expected at the end.
    std::vector<juce::Button*> clicked;

    for (auto* name : GetParam().clicks)
    {
        clicked.push_back (buttonNamed (panel, name));
        click (*clicked.back());
    }

    EXPECT_EQ (panel.setupButton->getToggleState(), GetParam().setupOn);
    EXPECT_EQ (panel.aboutButton->getToggleState(), GetParam().aboutOn);
    EXPECT_EQ (panel.deviceSelector->isVisible(), GetParam().selectorVisible);
    // Turning the other view off never calls the handler again.
    EXPECT_EQ (panel.buttonCalls, clicked);
}

// A second click on the same button closes its view, the other view's button replaces it, and
// reset, language and a cancelled load leave it alone. In every row the selector is visible
// exactly when the set-up button is on.
INSTANTIATE_TEST_SUITE_P (
    BaseComp,
    ViewModes,
    ::testing::Values (ViewCase { "setup", { "setup" }, true, false, true },
                       ViewCase { "about", { "about" }, false, true, false },
                       ViewCase { "setup_twice", { "setup", "setup" }, false, false, false },
                       ViewCase { "about_twice", { "about", "about" }, false, false, false },
                       ViewCase { "about_then_setup", { "about", "setup" }, true, false, true },
                       ViewCase { "setup_then_about", { "setup", "about" }, false, true, false },
                       ViewCase { "setup_then_reset", { "setup", "reset" }, true, false, true },
                       ViewCase { "about_then_reset", { "about", "reset" }, false, true, false },
                       ViewCase { "setup_then_language", { "setup", "language" }, true, false, true },
                       ViewCase { "about_then_load_cancelled", { "about", "load" }, false, true, false },
                       ViewCase { "setup_then_load_cancelled", { "setup", "load" }, true, false, true }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (StartedPanel, CancellingTheFileDialogChangesNothing)
{
    const ScopedEnvironmentVariable noPrograms ("PATH", "/nonexistent");
    // Starts from the viola, so that a cancel which fell back to the sine would show.
    choose (*panel.presetBox, 3);
    ModalDismisser dismisser;

    click (*panel.loadButton);

    // The dialog of Tindra's own opens once the desktop's has failed to start, which takes a while on a busy machine.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return dismisser.numDismissed() >= 1; }, 10000)) << "no dialog opened";
    EXPECT_TRUE (lookAndFeel().messageBoxes.empty());
    EXPECT_EQ (panel.infoLabel->getText(), "Solo Viola");
    EXPECT_EQ (soundName (panel.samplerSource->getSynth()), "sampleSound");
    EXPECT_TRUE (panel.presetBox->isEnabled());
}

//==============================================================================
TEST_F (StartedPanel, EveryDragIsWelcome)
{
    // An empty list, a text file and a mixed list are all welcome, so the answer does not depend
    // on the names. A file that cannot be read is turned down only when it is loaded.
    for (const auto& files :
         { juce::StringArray(), juce::StringArray ("/tmp/notes.txt"), juce::StringArray ("/a.wav", "/b.flac", "/c") })
        EXPECT_TRUE (panel.isInterestedInFileDrag (files));
}

TEST_F (StartedPanel, ADropLoadsOnlyTheFirstFileWhereverItLands)
{
    const auto first = fixture ("tone.wav");
    // The point 850, 590 lies on the keyboard, which starts at y = 525, so the drop must work over
    // a child too.
    panel.filesDropped (juce::StringArray (first.getFullPathName(),
                                           fixture ("stereo.wav").getFullPathName(),
                                           fixture ("tone.mp3").getFullPathName()),
                        850,
                        590);
    runMessageLoop (50);

    EXPECT_TRUE (lookAndFeel().messageBoxes.empty());
    EXPECT_EQ (panel.infoLabel->getText(), first.getFullPathName());
    EXPECT_EQ (soundName (panel.samplerSource->getSynth()), "sampleSound");

    auto* sound = dynamic_cast<SampledSound*> (panel.samplerSource->getSynth().getSound (0).get());
    ASSERT_NE (sound, nullptr);
    EXPECT_EQ (sound->getSamples().getNumChannels(), 1); // tone.wav is mono, stereo.wav is not
}

TEST_F (StartedPanel, AFileOfEveryKindThatTheFileDialogOffersLoadsWhenDropped)
{
    // The dialog's patterns, the established ones first.
    const auto patterns = panel.samplerSource->getFilePatterns();
    // New patterns may only be added behind these twelve. The text is compared character by
    // character, including the missing space after *.ogg.
    EXPECT_TRUE (patterns.startsWith ("*.wav; *.mp3; *.ogg;*.aif; *.aiff; *.wma; *.flac; *.bwf; *.asf; *.m4a; "
                                      "*.wmv; *.wm; "));

    juce::StringArray extensions;
    // Turns "*.wav; *.mp3" into ".wav" and ".mp3": the stars go first, then the text is split at
    // semicolons alone, and trim takes off the spaces left over.
    extensions.addTokens (patterns.removeCharacters ("*"), ";", {});
    extensions.trim();
    // More than the twelve kinds checked above. It also keeps the loop below from passing on a
    // list that was not split.
    EXPECT_GT (extensions.size(), 12);

    // tests/make-fixtures makes a tone of each kind, as other programs write them.
    for (const auto& extension : extensions)
    {
        SCOPED_TRACE (extension.toStdString());
        const auto file = fixture (("tone" + extension).toRawUTF8());
        ASSERT_TRUE (file.existsAsFile());

        choose (*panel.presetBox, 1);
        panel.filesDropped ({ file.getFullPathName() }, 450, 300);
        runMessageLoop (20);

        EXPECT_TRUE (lookAndFeel().messageBoxes.empty());
        // The path differs from kind to kind, so a result left over from the previous turn of the
        // loop would not match.
        EXPECT_EQ (panel.infoLabel->getText(), file.getFullPathName());
        EXPECT_EQ (soundName (panel.samplerSource->getSynth()), "sampleSound");
    }
}

TEST_F (StartedPanel, AnEmptyDropTakesTheFailurePath)
{
    choose (*panel.presetBox, 2);
    // The message box is modal and is closed inside the call below, so the dismisser must already
    // be waiting.
    ModalDismisser dismisser;

    panel.filesDropped ({}, 0, 0);

    // The sound, the preset and the root box must be back by the time the call returns; only the
    // label has to wait for the notification.
    ASSERT_EQ (lookAndFeel().messageBoxes.size(), 1u);
    EXPECT_EQ (lookAndFeel().messageBoxes[0].title, juce::translate ("Sorry"));
    EXPECT_EQ (soundName (panel.samplerSource->getSynth()), "sine");
    EXPECT_EQ (panel.presetBox->getSelectedId(), 1);
    EXPECT_FALSE (panel.rootBox->isEnabled());

    // The preset box moved from piano to sine: its notification names the sine again.
    runMessageLoop (100);
    EXPECT_EQ (panel.infoLabel->getText(), "Sine Wave");
}

TEST_F (StartedPanel, AnUnreadableFileIsReportedAndTheControlsGoBackToTheSineTone)
{
    // A sampled preset, then a file on another root: every control has something to undo.
    choose (*panel.presetBox, tindra::pianoPreset);
    panel.samplerSource->loadSoundFile (fixture ("tone.wav"));
    choose (*panel.rootBox, tindra::rootItemNamed ("C3"));
    ASSERT_FALSE (panel.presetBox->isEnabled());
    // Loading a file locks the preset box without changing its selection, so the piano is still
    // selected here and the failure has a preset to undo.
    ASSERT_EQ (panel.presetBox->getSelectedId(), tindra::pianoPreset);
    ASSERT_TRUE (panel.rootBox->isEnabled());
    ASSERT_FALSE (panel.infoLabel->getText().isEmpty());
    panel.forgetCalls();
    lookAndFeel().messageBoxes.clear();

    {
        ModalDismisser dismisser;
        panel.samplerSource->loadSoundFile (fixture ("notes.txt"));
        // The box opens and closes inside loadSoundFile, so the count is final as soon as that
        // call returns.
        EXPECT_EQ (dismisser.numDismissed(), 1) << "one modal box, closed by the user";
    }

    // JUCE expects plain ASCII when a String is built straight from a char pointer, so these texts
    // must be marked as UTF-8.
    const auto utf8 = [] (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); };
    ASSERT_EQ (lookAndFeel().messageBoxes.size(), 1u);
    EXPECT_EQ (lookAndFeel().messageBoxes[0].title, utf8 ("抱歉"));
    EXPECT_EQ (lookAndFeel().messageBoxes[0].message, utf8 ("我无法消化此美味..."));
    EXPECT_EQ (lookAndFeel().messageBoxes[0].button, utf8 ("确定"));

    EXPECT_EQ (soundName (panel.samplerSource->getSynth()), "sine");
    EXPECT_TRUE (panel.presetBox->isEnabled());
    EXPECT_EQ (panel.presetBox->getSelectedId(), tindra::sinePreset);
    EXPECT_FALSE (panel.rootBox->isEnabled());
    EXPECT_EQ (panel.rootBox->getSelectedId(), tindra::defaultRootItem);
    // The failure empties the label, and the preset notification that fills it again has not been
    // handled yet.
    EXPECT_EQ (panel.infoLabel->getText(), juce::String());

    // Both boxes moved: the preset box's notification comes first and names the sine again.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return panel.comboCalls.size() >= 2; }));
    EXPECT_EQ (panel.comboCalls[0].box, panel.presetBox.get());
    EXPECT_EQ (panel.comboCalls[1].box, panel.rootBox.get());
    EXPECT_EQ (panel.infoLabel->getText(), "Sine Wave");
    // The root notification was the last to arrive and must not have put a sampled sound in place
    // of the sine.
    EXPECT_EQ (soundName (panel.samplerSource->getSynth()), "sine");
}
