/*
 * Asks the user for one audio file and holds an invisible component modal until the answer comes.
 * On Linux it tries the desktop's dialog first and falls back to JUCE's chooser if that fails;
 * elsewhere it goes straight to the chooser. Both routes end in answer, while a modal state ended
 * from elsewhere leads to closeUnanswered. The flag waitingForAnswer lets just the first of these
 * take effect.
 */
#include "ui/SoundFileDialog.h"

namespace
{
juce::String title() { return TRANS ("Open an audio file..."); }

juce::File startingFolder() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }
} // namespace

SoundFileDialog::~SoundFileDialog()
{
    // Ends the platform dialog's process, or closes JUCE's dialog.
    platformDialog.close();
    chooser = nullptr;
}

// With false, this still holds while another modal component, such as JUCE's own dialog, is in
// front.
bool SoundFileDialog::isOpen() const { return modalState.isCurrentlyModal (false); }

void SoundFileDialog::open (const juce::String& patterns, std::function<void (const juce::File&)> onClosed)
{
    if (isOpen())
        return;

    // Kept for openOwnDialog, which may run long after open has returned.
    offeredPatterns = patterns;
    whenClosed = std::move (onClosed);
    waitingForAnswer = true;

    // A member component stands in for this object's lifetime: the pointer turns null when the
    // object is deleted, and callbacks arriving later then leave it alone.
    const juce::Component::SafePointer<juce::Component> alive (&modalState);

    modalState.enterModalState (false,
                                juce::ModalCallbackFunction::create (
                                    [this, alive] (int)
                                    {
                                        if (alive != nullptr)
                                            closeUnanswered();
                                    }),
                                false);

#if JUCE_LINUX
    // May call back before it returns, so the flag, patterns and modal state are set by now.
    platformDialog.open (title(),
                         startingFolder(),
                         patterns,
                         [this] (PlatformFileDialog::Outcome outcome, const juce::File& file)
                         {
                             if (outcome == PlatformFileDialog::Outcome::failed)
                                 openOwnDialog();
                             else
                                 answer (file);
                         });
#else
    openOwnDialog();
#endif
}

void SoundFileDialog::openOwnDialog()
{
    if (!waitingForAnswer)
        return;

#if JUCE_LINUX
    constexpr bool systemDialog = false;
#else
    // Elsewhere, JUCE's chooser opens the system's own dialog.
    constexpr bool systemDialog = true;
#endif
    chooser = std::make_unique<juce::FileChooser> (title(), startingFolder(), offeredPatterns, systemDialog, false);

    const juce::Component::SafePointer<juce::Component> alive (&modalState);

    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this, alive] (const juce::FileChooser& answered)
                          {
                              if (alive != nullptr)
                                  answer (answered.getResult());
                          });
}

void SoundFileDialog::answer (const juce::File& file)
{
    if (!waitingForAnswer)
        return;

    // Cleared before the modal state ends, as that end leads to closeUnanswered, which would
    // otherwise drop the chooser.
    waitingForAnswer = false;
    modalState.exitModalState (0);

    // Loading the file may show a message box and run its modal loop: from the message loop, not from
    // inside the dialog, which is finishing.
    const juce::Component::SafePointer<juce::Component> alive (&modalState);
    // Captures copies, so a later open can replace whenClosed without changing this call.
    juce::MessageManager::callAsync (
        [alive, onClosed = whenClosed, file]
        {
            if (alive != nullptr && onClosed != nullptr)
                onClosed (file);
        });
}

void SoundFileDialog::closeUnanswered()
{
    // The modal state ended while the dialog was still open: it closes with it.
    if (waitingForAnswer)
    {
        waitingForAnswer = false;
        platformDialog.close();
        chooser = nullptr;
    }
}
