#pragma once

#include <juce_core/juce_core.h>

/** Finds a face in a font file or collection with FreeType, which maps the file and reads only the
    headers it needs: no list of every installed font. */
class FontFileFaces
{
public:
    /** The index of the face at the given index of the file, or where index is negative of the first
        face of that family in the file; -1 where the file cannot be read, holds no such face, or the
        face has no outline for a Latin capital (a damaged or cut-short file can open and still have no
        glyphs to draw). */
    static int findUsable (const juce::File& file, int index, const juce::String& family);

    FontFileFaces() = delete;
};
