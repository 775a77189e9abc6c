/*
 * Opens faces one by one in a FreeType library that lives for a single call, checking the family
 * name before the costlier glyph load.
 */
#include "app/FontFileFaces.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace
{
bool isOfFamily (FT_Face face, const juce::String& family)
{
    return face->family_name != nullptr && family.equalsIgnoreCase (juce::String::fromUTF8 (face->family_name));
}

bool isUsable (FT_Face face)
{
    if (!FT_IS_SCALABLE (face) || FT_Select_Charmap (face, FT_ENCODING_UNICODE) != 0)
        return false;

    const auto glyph = FT_Get_Char_Index (face, 'A');
    // Index 0 is FreeType's missing glyph, so a face without 'A' fails before any outline is
    // loaded.
    return glyph != 0 &&
           FT_Load_Glyph (face,
                          glyph,
                          FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM) == 0 &&
           face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face->glyph->outline.n_contours > 0;
}
} // namespace

int FontFileFaces::findUsable (const juce::File& file, int index, const juce::String& family)
{
    if (!file.existsAsFile())
        return -1;

    FT_Library library = nullptr;

    if (FT_Init_FreeType (&library) != 0)
        return -1;

    const auto path = file.getFullPathName();
    int found = -1;

    // Index 2 gives one pass, over face 2. Index -1 starts at face 0 with a limit of 1, which the
    // first opened face raises to the file's real count.
    for (FT_Long i = juce::jmax (index, 0), numFaces = i + 1; i < numFaces; ++i)
    {
        FT_Face face = nullptr;

        if (FT_New_Face (library, path.toRawUTF8(), i, &face) != 0)
            break;

        if (index < 0)
            numFaces = face->num_faces;

        // The family's first face decides.
        const auto ofFamily = isOfFamily (face, family);
        // Worked out before the face is released, since both tests read it.
        const auto usable = ofFamily && isUsable (face);
        FT_Done_Face (face);

        if (ofFamily)
        {
            found = usable ? static_cast<int> (i) : -1;
            break;
        }
    }

    FT_Done_FreeType (library);
    return found;
}
