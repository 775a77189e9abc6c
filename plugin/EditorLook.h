#pragma once

#include "app/TindraLookAndFeel.h"

/** The program's look for every Tindra editor in the process, shared by them through a
    juce::SharedResourcePointer. JUCE takes the faces of all text from the default look, so this one is
    the default while any editor is open: it draws the Chinese texts. The plugin's copy of JUCE is its
    own, so other plugins in the host keep theirs. Message thread. */
class EditorLook
{
public:
    EditorLook();
    ~EditorLook();

private:
    TindraLookAndFeel lookAndFeel;
    juce::WeakReference<juce::LookAndFeel> previousDefault;

    JUCE_DECLARE_NON_COPYABLE (EditorLook)
};
