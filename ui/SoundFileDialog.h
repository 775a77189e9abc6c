#pragma once

#include "ui/PlatformFileDialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The dialog in which the user picks an audio file, modal to the whole program.

    On Linux it is the desktop's own dialog where there is one (zenity or kdialog) and it starts, else JUCE's;
    elsewhere it is the system's own, through JUCE. The desktop's dialog is another program, for which JUCE
    enters no modal state: a component that is never shown holds one while the dialog is open, so that the
    program's windows take no clicks, keys or drops meanwhile. The dialog lasts no longer than that state:
    ending it, or deleting this, closes the dialog. */
class SoundFileDialog
{
public:
    SoundFileDialog() = default;
    ~SoundFileDialog();

    /** Opens the dialog, offering the patterns, unless it is open already. When the user closes it, calls
        back with the chosen file, or with a default File if none was chosen; never once the dialog was
        closed otherwise. */
    void open (const juce::String& patterns, std::function<void (const juce::File&)> onClosed);

    bool isOpen() const;

private:
    /** JUCE's chooser: the system's dialog outside Linux; on Linux JUCE's own, where the desktop's is missing
        or failed to start. */
    void openOwnDialog();
    void answer (const juce::File& file);
    void closeUnanswered();

    // Holds the modal state while the dialog is open; has no parent and is never on the desktop.
    juce::Component modalState;
    PlatformFileDialog platformDialog;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::String offeredPatterns;
    std::function<void (const juce::File&)> whenClosed;
    bool waitingForAnswer = false;

    JUCE_DECLARE_NON_COPYABLE (SoundFileDialog)
};
