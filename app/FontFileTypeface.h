#pragma once

#include <juce_graphics/juce_graphics.h>

/** Typefaces read straight from their font files, without JUCE's list of every installed font, and
    out of the .ttc collections that carry Debian's CJK fonts, which that list leaves out. The face is
    found with FreeType, which maps the file rather than reading it.

    With JUCE 7 (FontFileTypefaceJuce7.cpp) the typeface is our own: FreeType reads glyphs from the
    mapped file as they are drawn, measured as JUCE's own FreeType typeface measures them (the same
    metrics, outlines and 'kern' table kerning); a slanted one draws the upright outlines sheared about
    the baseline, as renderers draw a family that has no italic face.

    JUCE 8 shapes text with HarfBuzz inside typefaces of its own, which no other class can derive from,
    and makes them from a font's bytes alone (FontFileTypefaceJuce8.cpp): the file's bytes, with the
    wanted face of a collection put first. JUCE keeps a copy of them, and lists the installed fonts once
    when it makes its first typeface. It cannot slant a face made so: there is no slanted stand-in.
*/
class FontFileTypeface
{
public:
    /** The face at the given index of a font file or collection, or where index is negative the
        first face of that family in the file. Null where the file cannot be read, holds no such
        face, or the face has no outline for a Latin capital; and for a slanted face where this
        JUCE cannot draw one. */
    static juce::Typeface::Ptr
    open (const juce::File& file, int index, const juce::String& family, bool slanted = false);

    /** Whether the face draws upright outlines slanted, standing in for a missing italic face. */
    static bool isSlanted (const juce::Typeface& face);

    /** Whether this JUCE draws slanted stand-ins at all. */
    static const bool canSlant;

    /** How far a slanted face leans: horizontal offset per unit of height (about 12 degrees). */
    static constexpr float slant = 0.2126f;

    FontFileTypeface() = delete;
};
