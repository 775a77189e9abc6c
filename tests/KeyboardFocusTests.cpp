#include "app/MainAppWindow.h"
#include "app/TindraApplication.h"
#include "tests/OtherProgramWindow.h"
#include "tests/ShownPanel.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tindra::test;

namespace
{
/** What a click on a control visibly did, which shows that the click arrived. */
enum class Effect
{
    handlerCalled, // the panel's button handler ran
    listShown,     // a combo box opened its list
    none
};
} // namespace

TEST (KeyboardFocus, TheKeyboardHasItFromTheMomentTheWindowShows)
{
    ShownPanel shown;
    EXPECT_TRUE (shown.started());
}

TEST (KeyboardFocus, TheMainWindowRegainingTheDisplaysFocusLeavesItWithTheKeyboard)
{
    TindraApplication application;
    MainAppWindow window;
    auto* keyboard = findDescendant<juce::MidiKeyboardComponent> (window);
    ASSERT_NE (keyboard, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return keyboard->hasKeyboardFocus (false); }));

    // As when the display's notice that the window has its focus again arrives, which can be as late as in
    // the same batch of events as the next key press: JUCE's focus must already be where that key goes.
    window.getPeer()->handleFocusGain();

    EXPECT_TRUE (keyboard->hasKeyboardFocus (false));
}

TEST (KeyboardFocus, ClickingAnyControlLeavesItWithTheKeyboard)
{
    ShownPanel shown;
    ASSERT_TRUE (shown.started());
    auto& panel = *shown;

    struct Case
    {
        const char* name;
        std::function<juce::Component*()> control;
        Effect effect;
    };

    // In order: the set-up's own controls exist once Setup has been clicked.
    const Case cases[] = {
        { "setup", [&] { return panel.setupButton.get(); }, Effect::handlerCalled },
        { "a list in the set-up",
          [&] { return findDescendant<juce::ComboBox> (*panel.deviceSelector); },
          Effect::listShown },
        { "setup again", [&] { return panel.setupButton.get(); }, Effect::handlerCalled },
        { "preset box", [&] { return panel.presetBox.get(); }, Effect::listShown },
        { "root box, greyed out", [&] { return panel.rootBox.get(); }, Effect::none },
        { "reset", [&] { return panel.resetButton.get(); }, Effect::handlerCalled },
        { "about", [&] { return panel.aboutButton.get(); }, Effect::handlerCalled },
        { "language", [&] { return panel.languageButton.get(); }, Effect::handlerCalled },
        { "language again", [&] { return panel.languageButton.get(); }, Effect::handlerCalled },
        { "info label", [&] { return panel.infoLabel.get(); }, Effect::none },
        { "the picture", [&] { return &panel; }, Effect::none },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto* control = c.control();
        ASSERT_NE (control, nullptr);
        panel.forgetCalls();

        shown.click (*control);

        if (c.effect == Effect::handlerCalled)
        {
            EXPECT_EQ (panel.buttonCalls.size(), 1u);
        }

        const auto listShown = juce::PopupMenu::dismissAllActiveMenus();
        EXPECT_EQ (listShown, c.effect == Effect::listShown);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return shown.keyboardHasFocus(); }, 2000));
    }
}

TEST (KeyboardFocus, AControlThatTakesTypedTextKeepsIt)
{
    ShownPanel shown;
    ASSERT_TRUE (shown.started());

    juce::TextEditor editor;
    juce::ComboBox editableBox;
    editableBox.setEditableText (true);

    for (auto* control : { (juce::Component*)&editor, (juce::Component*)&editableBox })
    {
        SCOPED_TRACE (control == &editor ? "text editor" : "combo box with editable text");
        shown->addAndMakeVisible (*control);
        control->setBounds (600, 100, 200, 25);

        shown.click (*control);
        // The focus moves once the display has answered, later on a busy machine; then it must stay.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return control->hasKeyboardFocus (true); }, 2000));
        runMessageLoop (200);

        EXPECT_TRUE (control->hasKeyboardFocus (true));
        EXPECT_TRUE (KeyboardFocusKeeper::takesTypedInput (*juce::Component::getCurrentlyFocusedComponent()));
        shown->removeChildComponent (control);
    }
}

TEST (KeyboardFocus, TheWindowTakesItBackWhenAMessageBoxCloses)
{
    ShownPanel shown;
    ASSERT_TRUE (shown.started());
    lookAndFeel().messageBoxes.clear();
    ModalDismisser dismisser;

    // An unreadable file brings the box, which takes the focus; the dismisser then closes it. The display's
    // focus falls back to the root window, as with no window manager.
    shown.drop ({ fixturesFolder().getChildFile ("notes.txt").getFullPathName() });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return dismisser.numDismissed() >= 1; }));
    ASSERT_EQ (lookAndFeel().messageBoxes.size(), 1u);

    EXPECT_TRUE (runMessageLoopUntil ([&] { return shown.keyboardHasFocus(); }, 2000));
}

TEST (KeyboardFocus, AnotherProgramKeepsItOnceTaken)
{
    ShownPanel shown;
    ASSERT_TRUE (shown.started());

    OtherProgramWindow other;
    other.takeFocus();
    runMessageLoop (300);

    EXPECT_TRUE (other.hasFocus());
    EXPECT_FALSE (shown->getPeer()->isFocused());

    // A click on a control brings it back to the keyboard.
    shown.click (*shown->aboutButton);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return shown.keyboardHasFocus(); }, 2000));
}
