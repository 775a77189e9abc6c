#include "app/TindraLookAndFeel.h"

// Windows draws text through GDI, which finds the named family itself and, where it is not installed,
// substitutes the face that the system's font mapper chooses: JUCE's own typefaces serve.

void TindraLookAndFeel::chooseDefaultSansSerifTypeface (const juce::String& preferredName)
{
    setDefaultSansSerifTypefaceName (preferredName);
    juce::Typeface::clearTypefaceCache();
}

void TindraLookAndFeel::chooseDefaultSansSerifTypeface (const juce::String& preferredName, const juce::Array<Family>&)
{
    chooseDefaultSansSerifTypeface (preferredName);
}

void TindraLookAndFeel::startChoosingDefaultSansSerifTypeface (const juce::String& preferredName)
{
    // Naming the family opens nothing: there is nothing to do on another thread.
    setDefaultSansSerifTypefaceName (preferredName);
}

juce::Typeface::Ptr TindraLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    return LookAndFeel_V3::getTypefaceForFont (font);
}
