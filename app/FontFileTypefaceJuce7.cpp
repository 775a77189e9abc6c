#include "app/FontFileFaces.h"
#include "app/FontFileTypeface.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H

// Mirrors the metrics and kerning of JUCE's own FreeType typeface in JUCE 7.0.5, whose typefaces are
// classes to derive from: JUCE 8 has FontFileTypefaceJuce8.cpp.
static_assert (JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
               "written against JUCE 7.0.5");

namespace
{
// Outlines and advances in font units, as drawn at any size: no hinting, no bitmaps.
constexpr FT_Int32 loadFlags = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM;

juce::String styleOf (FT_Face face)
{
    return face->style_name != nullptr ? juce::String::fromUTF8 (face->style_name) : juce::String ("Regular");
}

/** Builds a path from a FreeType outline, flipped to JUCE's downward y and scaled to height 1. */
struct PathBuilder
{
    juce::Path& path;
    float scale;
    bool open = false;

    juce::Point<float> at (const FT_Vector* v) const
    {
        return { static_cast<float> (v->x) * scale, static_cast<float> (-v->y) * scale };
    }

    static PathBuilder& of (void* user) { return *static_cast<PathBuilder*> (user); }

    static int moveTo (const FT_Vector* to, void* user)
    {
        auto& b = of (user);

        if (b.open)
            b.path.closeSubPath();

        b.path.startNewSubPath (b.at (to));
        b.open = true;
        return 0;
    }

    static int lineTo (const FT_Vector* to, void* user)
    {
        of (user).path.lineTo (of (user).at (to));
        return 0;
    }

    static int conicTo (const FT_Vector* control, const FT_Vector* to, void* user)
    {
        auto& b = of (user);
        b.path.quadraticTo (b.at (control), b.at (to));
        return 0;
    }

    static int cubicTo (const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to, void* user)
    {
        auto& b = of (user);
        b.path.cubicTo (b.at (control1), b.at (control2), b.at (to));
        return 0;
    }
};

/** A face read by FreeType from its mapped file; glyph numbers are the face's own glyph indices, and a
    character the face lacks is drawn as its missing-glyph box. */
class MappedFaceTypeface : public juce::Typeface
{
public:
    MappedFaceTypeface (FT_Library library, FT_Face face, bool slanted);
    ~MappedFaceTypeface() override;

    bool isSlanted() const noexcept { return slanted; }

    float getAscent() const override;
    float getDescent() const override;
    float getHeightToPointsFactor() const override;
    float getStringWidth (const juce::String& text) override;
    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph (int glyphNumber, juce::Path& path) override;
    juce::EdgeTable* getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float) override;

private:
    /** The glyph index of each character, and its advance (at height 1) with the kerning
        between it and the next one. */
    void layOut (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& advances);

    FT_Library library;
    FT_Face face;
    const bool slanted;
    float unitsToHeight = 1.0f, ascent = 0.8f;
    juce::CriticalSection lock; // a FreeType face serves one thread at a time

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MappedFaceTypeface)
};
} // namespace

const bool FontFileTypeface::canSlant = true;

juce::Typeface::Ptr FontFileTypeface::open (const juce::File& file, int index, const juce::String& family, bool slanted)
{
    const auto found = FontFileFaces::findUsable (file, index, family);
    FT_Library library = nullptr;

    if (found < 0 || FT_Init_FreeType (&library) != 0)
        return nullptr;

    // FreeType maps the file and reads from it as glyphs are asked for.
    FT_Face face = nullptr;

    if (FT_New_Face (library, file.getFullPathName().toRawUTF8(), found, &face) == 0 &&
        FT_Select_Charmap (face, FT_ENCODING_UNICODE) == 0)
        return new MappedFaceTypeface (library, face, slanted);

    if (face != nullptr)
        FT_Done_Face (face);

    FT_Done_FreeType (library);
    return nullptr;
}

bool FontFileTypeface::isSlanted (const juce::Typeface& face)
{
    const auto* mapped = dynamic_cast<const MappedFaceTypeface*> (&face);
    return mapped != nullptr && mapped->isSlanted();
}

MappedFaceTypeface::MappedFaceTypeface (FT_Library lib, FT_Face ftFace, bool isSlanted)
    : Typeface (juce::String::fromUTF8 (ftFace->family_name), styleOf (ftFace))
    , library (lib)
    , face (ftFace)
    , slanted (isSlanted)
{
    // As JUCE's own FreeType typeface: height 1 spans the ascender to the descender.
    const auto height = static_cast<float> (face->ascender - face->descender);
    const auto span = height > 0.0f ? height : static_cast<float> (juce::jmax<FT_UShort> (face->units_per_EM, 1));
    unitsToHeight = 1.0f / span;
    ascent = height > 0.0f ? static_cast<float> (face->ascender) * unitsToHeight : 0.8f;
}

MappedFaceTypeface::~MappedFaceTypeface()
{
    FT_Done_Face (face);
    FT_Done_FreeType (library);
}

float MappedFaceTypeface::getAscent() const { return ascent; }

float MappedFaceTypeface::getDescent() const { return 1.0f - ascent; }

float MappedFaceTypeface::getHeightToPointsFactor() const { return ascent; }

void MappedFaceTypeface::layOut (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& advances)
{
    const juce::ScopedLock sl (lock);

    for (auto t = text.getCharPointer(); !t.isEmpty();)
    {
        const auto glyph = FT_Get_Char_Index (face, static_cast<FT_ULong> (t.getAndAdvance()));
        FT_Fixed advance = 0;

        if (FT_Get_Advance (face, glyph, loadFlags, &advance) != 0)
            advance = 0;

        glyphs.add (static_cast<int> (glyph));
        advances.add (static_cast<float> (advance) * unitsToHeight);
    }

    if (!FT_HAS_KERNING (face))
        return;

    for (int i = 0; i + 1 < glyphs.size(); ++i)
    {
        FT_Vector kerning {};

        if (FT_Get_Kerning (face,
                            static_cast<FT_UInt> (glyphs[i]),
                            static_cast<FT_UInt> (glyphs[i + 1]),
                            FT_KERNING_UNSCALED,
                            &kerning) == 0)
            advances.getReference (i) += static_cast<float> (kerning.x) * unitsToHeight;
    }
}

float MappedFaceTypeface::getStringWidth (const juce::String& text)
{
    juce::Array<int> glyphs;
    juce::Array<float> advances;
    layOut (text, glyphs, advances);

    float width = 0.0f;

    for (auto advance : advances)
        width += advance;

    return width;
}

void MappedFaceTypeface::getGlyphPositions (const juce::String& text,
                                            juce::Array<int>& glyphs,
                                            juce::Array<float>& xOffsets)
{
    juce::Array<float> advances;
    layOut (text, glyphs, advances);

    float x = 0.0f;
    xOffsets.add (x);

    for (auto advance : advances)
        xOffsets.add (x += advance);
}

bool MappedFaceTypeface::getOutlineForGlyph (int glyphNumber, juce::Path& path)
{
    path.clear();

    {
        const juce::ScopedLock sl (lock);

        if (glyphNumber < 0 || FT_Load_Glyph (face, static_cast<FT_UInt> (glyphNumber), loadFlags) != 0 ||
            face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
            return false;

        PathBuilder builder { path, unitsToHeight };
        const FT_Outline_Funcs funcs {
            PathBuilder::moveTo, PathBuilder::lineTo, PathBuilder::conicTo, PathBuilder::cubicTo, 0, 0
        };

        if (FT_Outline_Decompose (&face->glyph->outline, &funcs, &builder) != 0)
        {
            path.clear();
            return false;
        }

        if (builder.open)
            path.closeSubPath();
    }

    // Leaning right above the baseline, left below it; advances stay as they are.
    if (slanted)
        path.applyTransform (juce::AffineTransform::shear (-FontFileTypeface::slant, 0.0f));

    return true;
}

juce::EdgeTable*
MappedFaceTypeface::getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float)
{
    // Drawn as JUCE draws the outlines of its own FreeType faces: without vertical hinting.
    juce::Path path;

    if (!getOutlineForGlyph (glyphNumber, path) || path.isEmpty())
        return nullptr;

    return new juce::EdgeTable (
        path.getBoundsTransformed (transform).getSmallestIntegerContainer().expanded (1, 0), path, transform);
}
