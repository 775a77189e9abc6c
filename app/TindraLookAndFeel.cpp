#include "app/TindraLookAndFeel.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace
{
constexpr int ttcHeaderSize = 12;

juce::uint32 readBigEndian32 (const juce::MemoryBlock& data, size_t offset)
{
    return juce::ByteOrder::bigEndianInt (static_cast<const char*> (data.getData()) + offset);
}

/** Index of the face of the given family inside a font file held in memory, or -1. */
int findFaceIndex (const juce::MemoryBlock& data, const juce::String& family)
{
    FT_Library library = nullptr;

    if (FT_Init_FreeType (&library) != 0)
        return -1;

    int found = -1;
    FT_Long numFaces = 1;

    for (FT_Long i = 0; i < numFaces && found < 0; ++i)
    {
        FT_Face face = nullptr;

        if (FT_New_Memory_Face (library,
                                static_cast<const FT_Byte*> (data.getData()),
                                static_cast<FT_Long> (data.getSize()),
                                i,
                                &face) != 0)
            break;

        numFaces = face->num_faces;

        if (face->family_name != nullptr && family == juce::String::fromUTF8 (face->family_name))
            found = static_cast<int> (i);

        FT_Done_Face (face);
    }

    FT_Done_FreeType (library);
    return found;
}

/** JUCE loads only the first face of data in memory: in a collection, point the first entry of
    the offset table at the wanted face instead. */
bool makeFaceFirst (juce::MemoryBlock& data, int faceIndex)
{
    if (faceIndex == 0)
        return true;

    if (data.getSize() < ttcHeaderSize || std::memcmp (data.getData(), "ttcf", 4) != 0)
        return false;

    const auto numFonts = readBigEndian32 (data, 8);
    const auto entry = static_cast<size_t> (ttcHeaderSize + 4 * faceIndex);

    if (static_cast<juce::uint32> (faceIndex) >= numFonts || entry + 4 > data.getSize())
        return false;

    data.copyFrom (static_cast<const char*> (data.getData()) + entry, ttcHeaderSize, 4);
    return true;
}
} // namespace

void TindraLookAndFeel::chooseDefaultSansSerifTypeface (const juce::String& preferredName)
{
    chooseDefaultSansSerifTypeface (preferredName, fallbackFaces());
}

void TindraLookAndFeel::chooseDefaultSansSerifTypeface (const juce::String& preferredName,
                                                        const juce::Array<FaceFile>& fallbacks)
{
    if (juce::Font::findAllTypefaceNames().contains (preferredName))
    {
        setDefaultSansSerifTypefaceName (preferredName);
        return;
    }

    for (const auto& candidate : fallbacks)
    {
        if (auto face = loadFace (candidate.regular, candidate.family))
        {
            boldFile = candidate.bold;
            boldFamily = candidate.family;
            boldTypeface = nullptr;
            boldLoaded = false;
            setDefaultSansSerifTypeface (face);
            return;
        }
    }
}

juce::Typeface::Ptr TindraLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    if (font.isBold() && boldFamily.isNotEmpty() && font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
    {
        // The bold collection is as large as the regular one: read it only once it is needed.
        if (!boldLoaded)
        {
            boldLoaded = true;
            boldTypeface = loadFace (boldFile, boldFamily);
        }

        if (boldTypeface != nullptr)
            return boldTypeface;
    }

    return LookAndFeel_V3::getTypefaceForFont (font);
}

juce::Array<TindraLookAndFeel::FaceFile> TindraLookAndFeel::fallbackFaces()
{
    const juce::File noto ("/usr/share/fonts/opentype/noto");
    const juce::File wqy ("/usr/share/fonts/truetype/wqy");

    juce::Array<FaceFile> faces;
    faces.add ({ noto.getChildFile ("NotoSansCJK-Regular.ttc"),
                 noto.getChildFile ("NotoSansCJK-Bold.ttc"),
                 "Noto Sans CJK SC" });
    faces.add ({ wqy.getChildFile ("wqy-microhei.ttc"), {}, "WenQuanYi Micro Hei" });
    faces.add ({ wqy.getChildFile ("wqy-zenhei.ttc"), {}, "WenQuanYi Zen Hei" });
    return faces;
}

juce::Typeface::Ptr TindraLookAndFeel::loadFace (const juce::File& file, const juce::String& family)
{
    juce::MemoryBlock data;

    if (!file.existsAsFile() || !file.loadFileAsData (data))
        return nullptr;

    const auto index = findFaceIndex (data, family);

    if (index < 0 || !makeFaceFirst (data, index))
        return nullptr;

    juce::Typeface::Ptr face = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());

    if (face == nullptr || face->getName() != family)
        return nullptr;

    return face;
}
