#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The program's default look: JUCE's light V3 look, drawing its default sans-serif text in a face
    that has both Chinese and Latin glyphs.

    JUCE on Linux draws no text at all when the named default face is missing, has no per-glyph
    fallback, and does not index the .ttc collections that carry Debian's CJK fonts. So where the
    named face is not installed, a known CJK collection is loaded into memory instead.
*/
class TindraLookAndFeel : public juce::LookAndFeel_V3
{
public:
    /** A CJK collection on disk, and the family inside it to use. */
    struct FaceFile
    {
        juce::File regular;
        juce::File bold; // may be a non-existent file: then bold text uses the regular face
        juce::String family;
    };

    TindraLookAndFeel() = default;

    /** Names the given face where it is installed; otherwise loads the first usable face of
        fallbackFaces(). Where none is usable, JUCE's own default face stays. */
    void chooseDefaultSansSerifTypeface (const juce::String& preferredName);

    /** Same, with the fallback collections given (for tests). */
    void chooseDefaultSansSerifTypeface (const juce::String& preferredName, const juce::Array<FaceFile>& fallbacks);

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    /** Debian's CJK collections, best first. */
    static juce::Array<FaceFile> fallbackFaces();

    /** Loads the face of the given family from a font file or collection, or returns null. */
    static juce::Typeface::Ptr loadFace (const juce::File& file, const juce::String& family);

private:
    juce::File boldFile;
    juce::String boldFamily;
    juce::Typeface::Ptr boldTypeface;
    bool boldLoaded = false;

    JUCE_DECLARE_NON_COPYABLE (TindraLookAndFeel)
};
