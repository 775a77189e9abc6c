#pragma once

#include <juce_graphics/juce_graphics.h>

struct FT_LibraryRec_;
struct FT_FaceRec_;

/** A typeface read by FreeType straight from its font file, which FreeType maps rather than
    copies: only the parts of a large CJK collection that are drawn come into memory.

    It measures and draws text as JUCE's own FreeType typeface does (the same metrics, outlines
    and 'kern' table kerning), without JUCE's list of every installed font. Glyph numbers are the
    face's own glyph indices; a character the face lacks is drawn as its missing-glyph box.
    A slanted one draws the upright outlines sheared about the baseline, as renderers draw a
    family that has no italic face.
*/
class FontFileTypeface : public juce::Typeface
{
public:
    /** The face at the given index of a font file or collection, or where index is negative the
        first face of that family in the file. Null where the file cannot be read, holds no such
        face, or the face has no outline for a Latin capital. */
    static juce::Typeface::Ptr
    open (const juce::File& file, int index, const juce::String& family, bool slanted = false);

    ~FontFileTypeface() override;

    /** Whether this draws the upright outlines slanted, standing in for a missing italic face. */
    bool isSlanted() const noexcept { return slanted; }

    /** How far a slanted face leans: horizontal offset per unit of height (about 12 degrees). */
    static constexpr float slant = 0.2126f;

    float getAscent() const override;
    float getDescent() const override;
    float getHeightToPointsFactor() const override;
    float getStringWidth (const juce::String& text) override;
    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph (int glyphNumber, juce::Path& path) override;
    juce::EdgeTable* getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float) override;

private:
    FontFileTypeface (FT_LibraryRec_* library, FT_FaceRec_* face, bool slanted);

    /** The glyph index of each character, and its advance (at height 1) with the kerning
        between it and the next one. */
    void layOut (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& advances);

    FT_LibraryRec_* library;
    FT_FaceRec_* face;
    const bool slanted;
    float unitsToHeight = 1.0f, ascent = 0.8f;
    juce::CriticalSection lock; // a FreeType face serves one thread at a time

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FontFileTypeface)
};
