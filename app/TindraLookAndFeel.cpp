#include "app/TindraLookAndFeel.h"

#include "app/FontFileTypeface.h"

#include <climits>
#include <cstdlib>
#include <fontconfig/fontconfig.h>
#include <memory>

namespace
{
constexpr int regularStyle = 0;
constexpr int boldStyle = 1;
constexpr int italicStyle = 2;

TindraLookAndFeel::FaceFile& faceFileOf (TindraLookAndFeel::Family& family, int style)
{
    switch (style)
    {
    case boldStyle:
        return family.bold;
    case italicStyle:
        return family.italic;
    case boldStyle | italicStyle:
        return family.boldItalic;
    default:
        return family.regular;
    }
}

juce::Typeface::Ptr openFace (const TindraLookAndFeel::FaceFile& face, const juce::String& family, bool slanted = false)
{
    return FontFileTypeface::open (face.file, face.index, family, slanted);
}

int numberIn (FcPattern* pattern, const char* object, int fallback)
{
    int number = 0;
    double real = 0.0;

    if (FcPatternGetInteger (pattern, object, 0, &number) == FcResultMatch)
        return number;

    if (FcPatternGetDouble (pattern, object, 0, &real) == FcResultMatch)
        return juce::roundToInt (real);

    return fallback;
}

/** fontconfig's configuration and its lists of the installed fonts, read from its cache files
    without opening any font. Ours, not the library's shared one: it is freed once the faces are
    found rather than kept for the program's whole run. */
using FontconfigConfig = std::unique_ptr<FcConfig, decltype (&FcConfigDestroy)>;

FontconfigConfig loadFontconfig() { return { FcInitLoadConfigAndFonts(), &FcConfigDestroy }; }

/** Where fontconfig has the faces of the family. */
TindraLookAndFeel::Family familyIn (FcConfig* config, const juce::String& name)
{
    TindraLookAndFeel::Family found;
    found.name = name;

    if (config == nullptr || name.isEmpty())
        return found;

    auto* pattern = FcPatternBuild (nullptr,
                                    FC_FAMILY,
                                    FcTypeString,
                                    reinterpret_cast<const FcChar8*> (name.toRawUTF8()),
                                    FC_OUTLINE,
                                    FcTypeBool,
                                    FcTrue,
                                    nullptr);
    auto* objects = FcObjectSetBuild (FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr);
    auto* fonts = pattern != nullptr && objects != nullptr ? FcFontList (config, pattern, objects) : nullptr;

    int bestScore[4] = { INT_MAX, INT_MAX, INT_MAX, INT_MAX };

    for (int i = 0; fonts != nullptr && i < fonts->nfont; ++i)
    {
        auto* font = fonts->fonts[i];
        FcChar8* file = nullptr;

        if (FcPatternGetString (font, FC_FILE, 0, &file) != FcResultMatch)
            continue;

        const auto weight = numberIn (font, FC_WEIGHT, FC_WEIGHT_REGULAR);
        const auto bold = weight >= FC_WEIGHT_DEMIBOLD;
        const auto italic = numberIn (font, FC_SLANT, FC_SLANT_ROMAN) != FC_SLANT_ROMAN;
        const auto style = (bold ? boldStyle : 0) | (italic ? italicStyle : 0);

        // Of several faces of a style, the one nearest to normal width, then to the usual weight.
        const auto score = std::abs (numberIn (font, FC_WIDTH, FC_WIDTH_NORMAL) - FC_WIDTH_NORMAL) * 1000 +
                           std::abs (weight - (bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR));

        if (score < bestScore[style])
        {
            bestScore[style] = score;
            faceFileOf (found, style) = { juce::File (juce::String::fromUTF8 (reinterpret_cast<const char*> (file))),
                                          numberIn (font, FC_INDEX, 0) };
        }
    }

    if (fonts != nullptr)
        FcFontSetDestroy (fonts);
    if (objects != nullptr)
        FcObjectSetDestroy (objects);
    if (pattern != nullptr)
        FcPatternDestroy (pattern);

    return found;
}

/** Debian's CJK families that are installed, best first. */
juce::Array<TindraLookAndFeel::Family> fallbacksIn (FcConfig* config)
{
    juce::Array<TindraLookAndFeel::Family> families;

    for (auto* name : { "Noto Sans CJK SC", "WenQuanYi Micro Hei", "WenQuanYi Zen Hei" })
    {
        auto found = familyIn (config, name);

        if (found.regular.file.existsAsFile())
            families.add (found);
    }

    return families;
}
} // namespace

void TindraLookAndFeel::chooseDefaultSansSerifTypeface (const juce::String& preferredName)
{
    if (pendingChoice.valid())
        pendingChoice = {}; // waits for it, and drops it

    adoptAndForgetCachedFonts (chooseInstalled (preferredName));
}

void TindraLookAndFeel::chooseDefaultSansSerifTypeface (const juce::String& preferredName,
                                                        const juce::Array<Family>& fallbacks)
{
    if (pendingChoice.valid())
        pendingChoice = {};

    juce::Array<Family> candidates;
    candidates.add (findInstalled (preferredName));
    candidates.addArray (fallbacks);
    adoptAndForgetCachedFonts (firstUsable (candidates));
}

void TindraLookAndFeel::startChoosingDefaultSansSerifTypeface (const juce::String& preferredName)
{
    // fontconfig reads its configuration and FreeType opens the face meanwhile: the window and
    // the audio device come before the first text.
    pendingChoice = std::async (std::launch::async, [preferredName] { return chooseInstalled (preferredName); });
}

TindraLookAndFeel::Choice TindraLookAndFeel::chooseInstalled (const juce::String& preferredName)
{
    juce::Array<Family> candidates;
    {
        const auto config = loadFontconfig();
        candidates.add (familyIn (config.get(), preferredName));
        candidates.addArray (fallbacksIn (config.get()));
    }
    return firstUsable (candidates);
}

TindraLookAndFeel::Choice TindraLookAndFeel::firstUsable (const juce::Array<Family>& candidates)
{
    for (const auto& candidate : candidates)
        if (auto face = openFace (candidate.regular, candidate.name))
            return { candidate, face };

    return {};
}

void TindraLookAndFeel::adoptAndForgetCachedFonts (const Choice& choice)
{
    if (choice.regular == nullptr)
        return;

    adopt (choice);
    // Fonts and glyphs that JUCE has cached were drawn with the faces chosen before.
    juce::Typeface::clearTypefaceCache();
}

void TindraLookAndFeel::adopt (const Choice& choice)
{
    if (choice.regular == nullptr)
        return;

    family = choice.family;

    for (int style = 0; style < 4; ++style)
    {
        faces[style] = style == regularStyle ? choice.regular : nullptr;
        opened[style] = style == regularStyle;
    }
}

juce::Typeface::Ptr TindraLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // Every font comes here before JUCE caches it, so no font was drawn before the choice. (JUCE
    // calls this holding its typeface cache's lock: clearing the cache here would break it.)
    if (pendingChoice.valid())
        adopt (pendingChoice.get());

    if (faces[regularStyle] == nullptr)
        return LookAndFeel_V3::getTypefaceForFont (font);

    return faceFor ((font.isBold() ? boldStyle : 0) | (font.isItalic() ? italicStyle : 0));
}

juce::Typeface::Ptr TindraLookAndFeel::faceFor (int style)
{
    if (!opened[style])
    {
        opened[style] = true;
        faces[style] = openFace (faceFileOf (family, style), family.name);

        // No italic face: slant the upright one, as renderers do.
        const auto upright = style & ~italicStyle;

        if (faces[style] == nullptr && style != upright)
            faces[style] = openFace (faceFileOf (family, upright), family.name, true);

        // Where this JUCE cannot slant a face, the upright face of the weight stands in as it is.
        if (faces[style] == nullptr && style != upright && !FontFileTypeface::canSlant)
            faces[style] = faceFor (upright);

        // Bold without a bold face is drawn in the regular weight.
        if (faces[style] == nullptr)
            faces[style] = faceFor ((style & boldStyle) != 0 ? style & ~boldStyle : regularStyle);
    }

    return faces[style];
}

juce::Array<TindraLookAndFeel::Family> TindraLookAndFeel::fallbackFamilies()
{
    const auto config = loadFontconfig();
    return fallbacksIn (config.get());
}

TindraLookAndFeel::Family TindraLookAndFeel::findInstalled (const juce::String& name)
{
    const auto config = loadFontconfig();
    return familyIn (config.get(), name);
}
