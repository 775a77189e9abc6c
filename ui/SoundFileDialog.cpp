#include "ui/SoundFileDialog.h"

// Mirrors how JUCE's Linux file chooser runs and ends the platform's dialog in JUCE 7.0.5: look again
// before building with another JUCE.
static_assert (JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
               "written against JUCE 7.0.5");

const char* const SoundFileDialog::patterns =
    "*.wav; *.mp3; *.ogg;*.aif; *.aiff; *.wma; *.flac; *.bwf; *.asf; *.m4a; *.wmv; *.wm; *.oga; *.opus";

SoundFileDialog::~SoundFileDialog()
{
    // Deleting the chooser ends the platform dialog's process, or closes JUCE's dialog.
    chooser = nullptr;
}

bool SoundFileDialog::isOpen() const { return modalState.isCurrentlyModal (false); }

void SoundFileDialog::open (std::function<void (const juce::File&)> onClosed)
{
    if (isOpen())
        return;

    chooser = std::make_unique<juce::FileChooser> (TRANS ("Open an audio file..."),
                                                   juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                                   patterns,
                                                   true,
                                                   false);
    waitingForAnswer = true;

    const juce::Component::SafePointer<juce::Component> alive (&modalState);

    modalState.enterModalState (false,
                                juce::ModalCallbackFunction::create (
                                    [this, alive] (int)
                                    {
                                        if (alive != nullptr)
                                            closeUnanswered();
                                    }),
                                false);

    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this, alive, onClosed = std::move (onClosed)] (const juce::FileChooser& answered)
                          {
                              if (alive == nullptr || !waitingForAnswer)
                                  return;

                              waitingForAnswer = false;
                              modalState.exitModalState (0);

                              // Loading the file may show a message box and run its modal loop: from the
                              // message loop, not from inside the chooser, which is finishing.
                              juce::MessageManager::callAsync (
                                  [alive, onClosed, file = answered.getResult()]
                                  {
                                      if (alive != nullptr)
                                          onClosed (file);
                                  });
                          });
}

void SoundFileDialog::closeUnanswered()
{
    // The modal state ended while the dialog was still open: it closes with it.
    if (waitingForAnswer)
    {
        waitingForAnswer = false;
        chooser = nullptr;
    }
}
