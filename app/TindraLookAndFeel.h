#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <future>

/** The program's default look: JUCE's light V3 look, drawing all its text in one family that has
    both Chinese and Latin glyphs.

    JUCE on Linux lists every installed font before it draws its first text, has no per-glyph
    fallback, and does not index the .ttc collections that carry Debian's CJK fonts. So the family
    is found through fontconfig and its faces are read from their files on demand, and every font
    is drawn with them: JUCE never lists the installed fonts.
*/
class TindraLookAndFeel : public juce::LookAndFeel_V3
{
public:
    /** One face in a font file or collection: at the given index, or where that is negative the
        first face of the family in the file. A file that does not exist stands for no face. */
    struct FaceFile
    {
        juce::File file;
        int index = -1;
    };

    /** A family and the files of its faces. A family with no bold face draws bold text with the
        regular one; with no italic face, it draws italic text slanted (with JUCE 8, upright). */
    struct Family
    {
        juce::String name;
        FaceFile regular, bold, italic, boldItalic;
    };

    TindraLookAndFeel() = default;

    /** Uses the given family where it is installed; otherwise the first usable family of
        fallbackFamilies(). Where none is usable, JUCE's own default face stays. */
    void chooseDefaultSansSerifTypeface (const juce::String& preferredName);

    /** Same, with the fallback families given (for tests). */
    void chooseDefaultSansSerifTypeface (const juce::String& preferredName, const juce::Array<Family>& fallbacks);

    /** Same, on another thread while the program starts: the first font asked for waits for the
        choice. */
    void startChoosingDefaultSansSerifTypeface (const juce::String& preferredName);

    /** The chosen family's face for the font's style, whatever family the font names. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    /** Debian's CJK families that are installed, best first. */
    static juce::Array<Family> fallbackFamilies();

    /** Where fontconfig has the faces of the family; a family that is not installed has no
        regular face. */
    static Family findInstalled (const juce::String& name);

private:
    struct Choice
    {
        Family family;
        juce::Typeface::Ptr regular; // null where no family is usable
    };

    /** The preferred family where it is installed, else the first usable of the installed fallbacks. */
    static Choice chooseInstalled (const juce::String& preferredName);
    static Choice firstUsable (const juce::Array<Family>& candidates);
    void adopt (const Choice& choice);
    void adoptAndForgetCachedFonts (const Choice& choice);

    /** The face for a style (bold 1, italic 2), opened on first use. */
    juce::Typeface::Ptr faceFor (int style);

    Family family;
    juce::Typeface::Ptr faces[4]; // regular, bold, italic, bold italic
    bool opened[4] = {};
    std::future<Choice> pendingChoice;

    JUCE_DECLARE_NON_COPYABLE (TindraLookAndFeel)
};
