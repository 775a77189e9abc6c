#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The dialog in which the user picks an audio file, modal to the whole program.

    It is the platform's own dialog where there is one (zenity or kdialog), else JUCE's. The platform's dialog
    is another program, for which JUCE enters no modal state: a component that is never shown holds one while
    the dialog is open, so that the program's windows take no clicks, keys or drops meanwhile. The dialog lasts
    no longer than that state: ending it, or deleting this, closes the dialog. */
class SoundFileDialog
{
public:
    SoundFileDialog() = default;
    ~SoundFileDialog();

    /** Opens the dialog unless it is open already. When the user closes it, calls back with the chosen file,
        or with a default File if none was chosen; never once the dialog was closed otherwise. */
    void open (std::function<void (const juce::File&)> onClosed);

    bool isOpen() const;

    /** The file patterns that the dialog offers. */
    static const char* const patterns;

private:
    void closeUnanswered();

    // Holds the modal state while the dialog is open; has no parent and is never on the desktop.
    juce::Component modalState;
    std::unique_ptr<juce::FileChooser> chooser;
    bool waitingForAnswer = false;

    JUCE_DECLARE_NON_COPYABLE (SoundFileDialog)
};
