#include "plugin/TindraEditor.h"

TindraEditor::TindraEditor (TindraProcessor& processor)
    : AudioProcessorEditor (processor)
    , tindra (processor)
    , panel (processor.getEngine(), processor.getKeyboardState(), processor.isChinese())
{
    // Read first: setting the limits resizes the editor, which notes down its size.
    const auto size = tindra.editorSize;

    addAndMakeVisible (panel);
    panel.onLanguageChanged = [this] (bool chinese) { tindra.setChinese (chinese); };
    showProcessorState();

    // The limits of the program's window; the corner serves hosts that cannot resize their windows.
    setResizable (true, true);
    setResizeLimits (665, 485, 4096, 4096);
    setSize (size.x, size.y);
}

void TindraEditor::resized()
{
    panel.setBounds (getLocalBounds());
    tindra.editorSize = { getWidth(), getHeight() };
}

void TindraEditor::showProcessorState()
{
    panel.showLanguage (tindra.isChinese());
    panel.showSound();

    if (const auto message = tindra.takeRestoreMessage(); message.isNotEmpty())
        panel.infoLabel->setText (message, juce::dontSendNotification);
}
