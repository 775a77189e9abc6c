#pragma once

#include "plugin/EditorLook.h"
#include "plugin/TindraProcessor.h"
#include "ui/BaseComp.h"

/** Tindra's panel in the host's window: everything of the program's window but the audio and MIDI
    set-up, which the host owns. Resizable within the program window's limits; its size is kept while it
    is closed. Message thread. */
class TindraEditor : public juce::AudioProcessorEditor
{
public:
    explicit TindraEditor (TindraProcessor& processor);
    ~TindraEditor() override = default;

    void resized() override;

    /** Shows the processor's sound and language, and what it says about the state it restored last. */
    void showProcessorState();

    BaseComp& getPanel() noexcept { return panel; }

private:
    TindraProcessor& tindra;
    // Before the panel: its texts take their faces from it.
    juce::SharedResourcePointer<EditorLook> look;
    BaseComp panel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TindraEditor)
};
