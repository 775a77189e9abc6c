#include "app/FontFileTypeface.h"
#include "app/TindraLookAndFeel.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fontconfig/fontconfig.h>
#include <optional>
#include <sys/inotify.h>
#include <unistd.h>

namespace
{
using Family = TindraLookAndFeel::Family;

const juce::File noto ("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
const juce::File notoBold ("/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc");
const juce::File wqy ("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
const juce::File dejaVu ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");

const Family notoFamily { "Noto Sans CJK SC", { noto, -1 }, { notoBold, -1 }, {}, {} };
const Family wqyFamily { "WenQuanYi Micro Hei", { wqy, -1 }, {}, {}, {} };

/** The file of the family's face of that weight and slant at normal width, as fontconfig lists it,
    or none: which faces there are depends on the font packages installed. */
juce::File listedFace (const char* family, int weight, std::initializer_list<int> slants)
{
    juce::File found;
    auto* config = FcInitLoadConfigAndFonts();
    auto* objects = FcObjectSetBuild (FC_FILE, nullptr);

    for (auto slant : slants)
    {
        auto* pattern = FcPatternBuild (nullptr,
                                        FC_FAMILY,
                                        FcTypeString,
                                        reinterpret_cast<const FcChar8*> (family),
                                        FC_WEIGHT,
                                        FcTypeInteger,
                                        weight,
                                        FC_SLANT,
                                        FcTypeInteger,
                                        slant,
                                        FC_WIDTH,
                                        FcTypeInteger,
                                        FC_WIDTH_NORMAL,
                                        nullptr);
        auto* fonts = FcFontList (config, pattern, objects);
        FcChar8* file = nullptr;

        if (fonts != nullptr && fonts->nfont > 0 &&
            FcPatternGetString (fonts->fonts[0], FC_FILE, 0, &file) == FcResultMatch)
            found = juce::File (juce::String::fromUTF8 (reinterpret_cast<const char*> (file)));

        if (fonts != nullptr)
            FcFontSetDestroy (fonts);
        FcPatternDestroy (pattern);

        if (found != juce::File())
            break;
    }

    FcObjectSetDestroy (objects);
    FcConfigDestroy (config);
    return found;
}

juce::File listedFace (const char* family, int weight) { return listedFace (family, weight, { FC_SLANT_ROMAN }); }

juce::File listedItalicFace (const char* family)
{
    return listedFace (family, FC_WEIGHT_REGULAR, { FC_SLANT_ITALIC, FC_SLANT_OBLIQUE });
}

juce::File fixture (const char* name) { return tindra::test::fixturesFolder().getChildFile (name); }

Family damagedFamily (const char* file) { return { "WenQuanYi Micro Hei", { fixture (file), -1 }, {}, {}, {} }; }

juce::Typeface::Ptr faceOf (TindraLookAndFeel& lookAndFeel, int styleFlags = juce::Font::plain)
{
    return lookAndFeel.getTypefaceForFont (juce::Font (14.0f, styleFlags));
}

juce::String defaultFaceName (TindraLookAndFeel& lookAndFeel)
{
    auto face = faceOf (lookAndFeel);
    return face != nullptr ? face->getName() : juce::String();
}

bool isSlanted (const juce::Typeface::Ptr& face) { return face != nullptr && FontFileTypeface::isSlanted (*face); }

// JUCE 8 measures a face in either of two kinds of metrics: the legacy kind is JUCE 7's, whose height 1
// spans the face's ascender to its descender.
#if JUCE_MAJOR_VERSION >= 8
void glyphPositions (juce::Typeface& face,
                     const juce::String& text,
                     juce::Array<int>& glyphs,
                     juce::Array<float>& offsets)
{
    face.getGlyphPositions (juce::TypefaceMetricsKind::legacy, text, glyphs, offsets);
}

bool outlineOf (juce::Typeface& face, int glyph, juce::Path& outline)
{
    face.getOutlineForGlyph (juce::TypefaceMetricsKind::legacy, glyph, outline);
    return true; // JUCE 8 has no failure to report: a glyph without an outline has an empty path
}

float ascentOf (juce::Typeface& face) { return face.getMetrics (juce::TypefaceMetricsKind::legacy).ascent; }
#else
void glyphPositions (juce::Typeface& face,
                     const juce::String& text,
                     juce::Array<int>& glyphs,
                     juce::Array<float>& offsets)
{
    face.getGlyphPositions (text, glyphs, offsets);
}

bool outlineOf (juce::Typeface& face, int glyph, juce::Path& outline)
{
    return face.getOutlineForGlyph (glyph, outline);
}

float ascentOf (juce::Typeface& face) { return face.getAscent(); }
#endif

int glyphOf (juce::Typeface& face, juce::juce_wchar character)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    glyphPositions (face, juce::String::charToString (character), glyphs, offsets);
    return glyphs.isEmpty() ? -1 : glyphs[0];
}

juce::Rectangle<float> outlineBounds (juce::Typeface& face, juce::juce_wchar character)
{
    juce::Path outline;
    outlineOf (face, glyphOf (face, character), outline);
    return outline.getBounds();
}
} // namespace

//==============================================================================
TEST (Typeface, LoadsTheWantedFaceOutOfACollection)
{
    struct Case
    {
        juce::File file;
        int index;
        const char* family;
        bool loads;
    };

    const Case cases[] = {
        { noto, -1, "Noto Sans CJK SC", true }, // not the collection's first face
        { noto, -1, "Noto Sans CJK JP", true }, // its first face
        { noto, 2, "Noto Sans CJK SC", true },  // where fontconfig says it is
        { noto, 0, "Noto Sans CJK SC", false }, // an index that holds another family
        { noto, 99, "Noto Sans CJK SC", false },
        { wqy, -1, "WenQuanYi Micro Hei", true },
        { wqy, -1, "No Such Family", false },
        { juce::File ("/nonexistent/font.ttc"), -1, "WenQuanYi Micro Hei", false },
        { juce::File(), -1, "WenQuanYi Micro Hei", false },
        { fixture ("notes.txt"), -1, "WenQuanYi Micro Hei", false },
        { fixture ("zero-bytes.wav"), -1, "WenQuanYi Micro Hei", false },
        { fixture ("cut-short.ttc"), -1, "WenQuanYi Micro Hei", false },
        { fixture ("wiped-outlines.ttc"), -1, "WenQuanYi Micro Hei", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFullPathName() + " #" + juce::String (c.index) + " / " + c.family);

        if (c.loads && !c.file.existsAsFile())
            continue; // that font package is not installed here

        const auto face = FontFileTypeface::open (c.file, c.index, c.family);
        EXPECT_EQ (face != nullptr, c.loads);

        if (face != nullptr)
        {
            EXPECT_EQ (face->getName(), c.family);
        }
    }
}

TEST (Typeface, EachFaceOfACollectionHasItsOwnGlyphs)
{
    if (!noto.existsAsFile())
        GTEST_SKIP() << "Noto Sans CJK (fonts-noto-cjk) is not installed";

    // The faces of the collection share their outlines and map characters to them each in their own
    // way: the Simplified Chinese face draws U+76F4 with another glyph than the Japanese one.
    const auto japanese = FontFileTypeface::open (noto, -1, "Noto Sans CJK JP");
    const auto chinese = FontFileTypeface::open (noto, -1, "Noto Sans CJK SC");
    const auto chineseByIndex = FontFileTypeface::open (noto, 2, "Noto Sans CJK SC");
    ASSERT_NE (japanese, nullptr);
    ASSERT_NE (chinese, nullptr);
    ASSERT_NE (chineseByIndex, nullptr);

    EXPECT_NE (glyphOf (*chinese, 0x76f4), glyphOf (*japanese, 0x76f4));
    EXPECT_EQ (glyphOf (*chinese, 0x76f4), glyphOf (*chineseByIndex, 0x76f4));
    EXPECT_EQ (glyphOf (*chinese, 'A'), glyphOf (*japanese, 'A'));
}

// JUCE 8's typefaces are JUCE's own: the face read from the file is JUCE's, with nothing to compare.
#if JUCE_MAJOR_VERSION < 8
TEST (Typeface, MeasuresAndDrawsAsJucesOwnFreeTypeFace)
{
    if (!dejaVu.existsAsFile())
        GTEST_SKIP() << "DejaVu Sans (fonts-dejavu-core) is not installed";

    juce::MemoryBlock data;
    ASSERT_TRUE (dejaVu.loadFileAsData (data));
    const auto jucesOwn = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    const auto ours = FontFileTypeface::open (dejaVu, 0, "DejaVu Sans");
    ASSERT_NE (jucesOwn, nullptr);
    ASSERT_NE (ours, nullptr);

    EXPECT_FLOAT_EQ (ours->getAscent(), jucesOwn->getAscent());
    EXPECT_FLOAT_EQ (ours->getDescent(), jucesOwn->getDescent());
    EXPECT_FLOAT_EQ (ours->getHeightToPointsFactor(), jucesOwn->getHeightToPointsFactor());

    // DejaVu kerns "AV", "Ta" and "ra" in its 'kern' table.
    for (const juce::String text : { "AVATAR Tindra", "Wave 0.5", "" })
    {
        SCOPED_TRACE (text);
        EXPECT_NEAR (ours->getStringWidth (text), jucesOwn->getStringWidth (text), 1e-5);

        juce::Array<int> glyphs, jucesGlyphs;
        juce::Array<float> offsets, jucesOffsets;
        ours->getGlyphPositions (text, glyphs, offsets);
        jucesOwn->getGlyphPositions (text, jucesGlyphs, jucesOffsets);
        ASSERT_EQ (offsets.size(), jucesOffsets.size());
        EXPECT_EQ (glyphs.size(), text.length());

        for (int i = 0; i < offsets.size(); ++i)
            EXPECT_NEAR (offsets[i], jucesOffsets[i], 1e-5) << "glyph " << i;
    }
    EXPECT_NE (ours->getStringWidth ("AV"), ours->getStringWidth ("A") + ours->getStringWidth ("V"));

    for (auto character : { 'T', 'g', '@' })
    {
        // JUCE's own face numbers its glyphs by character.
        juce::Path jucesOutline;
        ASSERT_TRUE (jucesOwn->getOutlineForGlyph (character, jucesOutline));
        const auto expected = jucesOutline.getBounds();
        const auto bounds = outlineBounds (*ours, character);

        EXPECT_FALSE (bounds.isEmpty()) << character;
        EXPECT_NEAR (bounds.getX(), expected.getX(), 1e-4) << character;
        EXPECT_NEAR (bounds.getY(), expected.getY(), 1e-4) << character;
        EXPECT_NEAR (bounds.getRight(), expected.getRight(), 1e-4) << character;
        EXPECT_NEAR (bounds.getBottom(), expected.getBottom(), 1e-4) << character;
    }
}
#endif

TEST (Typeface, ChineseCharactersHaveTheirOwnOutlines)
{
    if (!noto.existsAsFile())
        GTEST_SKIP() << "Noto Sans CJK (fonts-noto-cjk) is not installed";

    const auto face = FontFileTypeface::open (noto, -1, "Noto Sans CJK SC");
    ASSERT_NE (face, nullptr);

    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    glyphPositions (*face, juce::CharPointer_UTF8 ("预置 A"), glyphs, offsets);
    ASSERT_EQ (glyphs.size(), 4);
    EXPECT_NE (glyphs[0], glyphs[1]);
    EXPECT_NEAR (offsets[1], offsets[2] - offsets[1], 1e-6); // the ideographs are as wide as each other

    for (auto glyph : { glyphs[0], glyphs[1] })
    {
        juce::Path outline;
        ASSERT_TRUE (outlineOf (*face, glyph, outline));
        const auto bounds = outline.getBounds();
        // Ink above the baseline, within the ascent, most of an em wide.
        EXPECT_GT (bounds.getWidth(), 0.5f);
        EXPECT_LT (bounds.getY(), -0.5f);
        EXPECT_GT (bounds.getY(), -ascentOf (*face));
    }

    // The space has an advance and nothing to draw.
    juce::Path space;
    EXPECT_TRUE (outlineOf (*face, glyphs[2], space));
    EXPECT_TRUE (space.isEmpty());
    EXPECT_GT (offsets[3] - offsets[2], 0.1f);
}

TEST (Typeface, ASlantedFaceLeansItsOutlinesAndKeepsItsAdvances)
{
    if (!wqy.existsAsFile())
        GTEST_SKIP() << "WenQuanYi Micro Hei (fonts-wqy-microhei) is not installed";

    const auto upright = FontFileTypeface::open (wqy, -1, "WenQuanYi Micro Hei");
    const auto slanted = FontFileTypeface::open (wqy, -1, "WenQuanYi Micro Hei", true);
    ASSERT_NE (upright, nullptr);

    // JUCE 8 slants no face made from a font's bytes: none is made.
    if (!FontFileTypeface::canSlant)
    {
        EXPECT_EQ (slanted, nullptr);
        return;
    }

    ASSERT_NE (slanted, nullptr);

    for (auto character : { 'I', 'H' })
    {
        SCOPED_TRACE (character);
        const auto straight = outlineBounds (*upright, character);
        const auto leaning = outlineBounds (*slanted, character);

        // Each point moves right by the slant times its height above the baseline.
        EXPECT_NEAR (leaning.getRight(), straight.getRight() - FontFileTypeface::slant * straight.getY(), 1e-3);
        EXPECT_NEAR (leaning.getX(), straight.getX() - FontFileTypeface::slant * straight.getBottom(), 1e-3);
        EXPECT_FLOAT_EQ (leaning.getY(), straight.getY());
    }

    juce::Array<int> glyphs;
    juce::Array<float> uprightOffsets, slantedOffsets;
    glyphPositions (*upright, "Tindra", glyphs, uprightOffsets);
    glyphPositions (*slanted, "Tindra", glyphs, slantedOffsets);
    EXPECT_EQ (slantedOffsets, uprightOffsets);
}

//==============================================================================
TEST (FaceChoice, FontconfigFindsEachStyleOfAFamily)
{
    struct Case
    {
        const char* family;
        juce::File regular, bold, italic;
    };

    const Case cases[] = {
        { "Noto Sans CJK SC", noto, notoBold, {} },
        { "WenQuanYi Micro Hei", wqy, {}, {} },
        // Of DejaVu's condensed, light and book faces, the book one; its oblique is a real italic
        // (where fonts-dejavu-extra is installed: fonts-dejavu-core has none).
        { "DejaVu Sans",
          listedFace ("DejaVu Sans", FC_WEIGHT_REGULAR),
          listedFace ("DejaVu Sans", FC_WEIGHT_BOLD),
          listedItalicFace ("DejaVu Sans") },
        { "No Such Family", {}, {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.family);

        if (c.regular != juce::File() && !c.regular.existsAsFile())
            continue; // that font package is not installed here

        const auto found = TindraLookAndFeel::findInstalled (c.family);
        EXPECT_EQ (found.regular.file, c.regular);
        EXPECT_EQ (found.bold.file, c.bold);
        EXPECT_EQ (found.italic.file, c.italic);

        // fontconfig's index names the family's face, and FreeType agrees.
        if (c.regular.existsAsFile())
        {
            const auto face = FontFileTypeface::open (found.regular.file, found.regular.index, c.family);
            ASSERT_NE (face, nullptr);
            EXPECT_EQ (face->getName(), c.family);
        }
    }

    if (noto.existsAsFile())
    {
        const auto families = TindraLookAndFeel::fallbackFamilies();
        ASSERT_FALSE (families.isEmpty());
        EXPECT_EQ (families.getFirst().name, "Noto Sans CJK SC");
        EXPECT_EQ (families.getFirst().regular.index, 2); // its place in the collection
    }
}

TEST (FaceChoice, NamesTheWantedFaceWhereItIsInstalled)
{
    TindraLookAndFeel lookAndFeel;
    lookAndFeel.chooseDefaultSansSerifTypeface ("DejaVu Sans", {});

    EXPECT_EQ (defaultFaceName (lookAndFeel), "DejaVu Sans");
}

TEST (FaceChoice, TakesTheFirstUsableFamilyInOrder)
{
    if (!wqy.existsAsFile() || !noto.existsAsFile())
        GTEST_SKIP() << "needs both Noto Sans CJK and WenQuanYi Micro Hei";

    const Family missing { "Missing", { juce::File ("/nonexistent/a.ttc"), -1 }, {}, {}, {} };

    struct Case
    {
        const char* preferred;
        juce::Array<Family> fallbacks;
        const char* chosen;
    };

    const Case cases[] = {
        { "Microsoft YaHei Not Installed", { notoFamily, wqyFamily }, "Noto Sans CJK SC" },
        { "Microsoft YaHei Not Installed", { wqyFamily, notoFamily }, "WenQuanYi Micro Hei" },
        { "Microsoft YaHei Not Installed", { missing, wqyFamily }, "WenQuanYi Micro Hei" },
        { "Microsoft YaHei Not Installed", { damagedFamily ("cut-short.ttc"), notoFamily }, "Noto Sans CJK SC" },
        { "Microsoft YaHei Not Installed", { damagedFamily ("wiped-outlines.ttc"), wqyFamily }, "WenQuanYi Micro Hei" },
        { "Microsoft YaHei Not Installed", { damagedFamily ("notes.txt"), notoFamily }, "Noto Sans CJK SC" },
        // An installed preferred family comes before every fallback.
        { "WenQuanYi Micro Hei", { notoFamily }, "WenQuanYi Micro Hei" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.preferred) + " then " + c.fallbacks.getFirst().regular.file.getFileName());
        TindraLookAndFeel lookAndFeel;
        lookAndFeel.chooseDefaultSansSerifTypeface (c.preferred, c.fallbacks);
        EXPECT_EQ (defaultFaceName (lookAndFeel), c.chosen);
    }
}

TEST (FaceChoice, TheFirstFontWaitsForAChoiceMadeOnAnotherThread)
{
    if (!wqy.existsAsFile())
        GTEST_SKIP() << "WenQuanYi Micro Hei (fonts-wqy-microhei) is not installed";

    {
        TindraLookAndFeel lookAndFeel;
        lookAndFeel.startChoosingDefaultSansSerifTypeface ("WenQuanYi Micro Hei");
        EXPECT_EQ (defaultFaceName (lookAndFeel), "WenQuanYi Micro Hei");
        EXPECT_EQ (faceOf (lookAndFeel, juce::Font::bold)->getName(), "WenQuanYi Micro Hei");
    }
    {
        // A choice made directly afterwards replaces the one under way.
        TindraLookAndFeel lookAndFeel;
        lookAndFeel.startChoosingDefaultSansSerifTypeface ("WenQuanYi Micro Hei");
        lookAndFeel.chooseDefaultSansSerifTypeface ("DejaVu Sans", {});
        EXPECT_EQ (defaultFaceName (lookAndFeel), "DejaVu Sans");
    }
    {
        // Destroyed before any font was asked for: it waits for the thread rather than crash.
        TindraLookAndFeel lookAndFeel;
        lookAndFeel.startChoosingDefaultSansSerifTypeface ("WenQuanYi Micro Hei");
    }
}

TEST (FaceChoice, EachStyleHasItsOwnFaceOrAStandIn)
{
    struct Case
    {
        Family family;
        int style;
        const char* faceStyle;
        bool slanted;
    };

    const auto dejaVuFamily = TindraLookAndFeel::findInstalled ("DejaVu Sans");
    const auto hasItalic = listedItalicFace ("DejaVu Sans").existsAsFile();
    const auto hasBoldItalic =
        listedFace ("DejaVu Sans", FC_WEIGHT_BOLD, { FC_SLANT_ITALIC, FC_SLANT_OBLIQUE }).existsAsFile();
    constexpr auto bold = juce::Font::bold, italic = juce::Font::italic;

    const Case cases[] = {
        { notoFamily, juce::Font::plain, "Regular", false },
        { notoFamily, bold, "Bold", false },
        { notoFamily, italic, "Regular", true },     // no italic face: the regular one slanted
        { notoFamily, bold | italic, "Bold", true }, // the bold one slanted (JUCE 8: upright)
        { wqyFamily, bold, "Regular", false },       // no bold face: the regular one
        { wqyFamily, bold | italic, "Regular", true },
        // A real italic face where fontconfig lists one, else the upright face slanted.
        { dejaVuFamily, italic, hasItalic ? "Oblique" : "Book", !hasItalic },
        { dejaVuFamily, bold | italic, hasBoldItalic ? "Bold Oblique" : "Bold", !hasBoldItalic },
        // A bold face that cannot be read leaves bold text in the regular face.
        { Family { "WenQuanYi Micro Hei", { wqy, -1 }, { fixture ("cut-short.ttc"), -1 }, {}, {} },
          bold,
          "Regular",
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.family.name + " " + juce::String (c.style));

        if (!c.family.regular.file.existsAsFile())
            continue; // that font package is not installed here

        TindraLookAndFeel lookAndFeel;
        lookAndFeel.chooseDefaultSansSerifTypeface ({}, { c.family });
        const auto face = faceOf (lookAndFeel, c.style);
        ASSERT_NE (face, nullptr);
        EXPECT_EQ (face->getName(), c.family.name);
        EXPECT_EQ (face->getStyle(), c.faceStyle);
        // JUCE 8 draws no slanted stand-in: the upright face of the weight stands in as it is.
        EXPECT_EQ (isSlanted (face), c.slanted && FontFileTypeface::canSlant);
    }
}

TEST (FaceChoice, EveryFontIsDrawnInTheChosenFamily)
{
    if (!wqy.existsAsFile())
        GTEST_SKIP() << "WenQuanYi Micro Hei (fonts-wqy-microhei) is not installed";

    TindraLookAndFeel lookAndFeel;
    lookAndFeel.chooseDefaultSansSerifTypeface ({}, { wqyFamily });

    // Whatever the font names: only this family has the Chinese glyphs.
    for (const auto& name : { juce::Font::getDefaultSansSerifFontName(),
                              juce::Font::getDefaultSerifFontName(),
                              juce::Font::getDefaultMonospacedFontName(),
                              juce::String ("DejaVu Sans") })
        EXPECT_EQ (lookAndFeel.getTypefaceForFont (juce::Font (name, 14.0f, juce::Font::plain))->getName(),
                   "WenQuanYi Micro Hei")
            << name;
}

TEST (FaceChoice, KeepsJucesOwnFaceWhenNoCjkFaceExists)
{
    TindraLookAndFeel lookAndFeel;
    juce::Array<Family> fallbacks;
    fallbacks.add ({ "Missing", { juce::File ("/nonexistent/a.ttc"), -1 }, {}, {}, {} });
    lookAndFeel.chooseDefaultSansSerifTypeface ("Microsoft YaHei Not Installed", fallbacks);

    // Naming a missing face would make JUCE draw no text at all.
    const auto name = defaultFaceName (lookAndFeel);
    EXPECT_TRUE (name.isNotEmpty());
    EXPECT_NE (name, "Microsoft YaHei Not Installed");
    EXPECT_NE (name, "Missing");
}

//==============================================================================
// JUCE 8 lists the installed fonts as it makes its first typeface, whatever it makes it from, the faces
// read from their files too: there is no listing for the program to avoid, and these tests are JUCE 7's.
#if JUCE_MAJOR_VERSION < 8
namespace
{
/** Opens of a folder and of the files in it, seen by inotify from any process. */
class FolderWatch
{
public:
    explicit FolderWatch (const juce::File& folder)
        : fd (inotify_init1 (IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd >= 0)
            inotify_add_watch (fd, folder.getFullPathName().toRawUTF8(), IN_OPEN | IN_ACCESS);
    }

    ~FolderWatch()
    {
        if (fd >= 0)
            close (fd);
    }

    bool isWatching() const { return fd >= 0; }

    /** Whether anything was opened or read since the last call. */
    bool sawActivity()
    {
        char events[4096];
        bool seen = false;

        while (read (fd, events, sizeof (events)) > 0)
            seen = true;

        return seen;
    }

private:
    int fd;
};

/** The panel in each of its views and languages, painted with its controls. */
[[noreturn]] void paintEveryViewAndQuit()
{
    {
        tindra::test::TestPanel panel;

        for (auto* button : { panel.setupButton.get(), panel.aboutButton.get(), panel.languageButton.get() })
        {
            tindra::test::click (*button);
            panel.createComponentSnapshot (panel.getLocalBounds());
        }
    }

    std::_Exit (0);
}
} // namespace

// JUCE lists the installed fonts once per process, reading every font file in the folders that
// JUCE_FONT_PATH names where it is set. Each death-test child is a new process that starts as the
// test main does (the program's look and face choice) with that variable naming a watched folder.
TEST (FaceChoiceDeathTest, JuceNeverListsTheInstalledFonts)
{
    if (TindraLookAndFeel::fallbackFamilies().isEmpty())
        GTEST_SKIP() << "no CJK family is installed: JUCE's own face is used, and JUCE lists the fonts to find it";

    GTEST_FLAG_SET (death_test_style, "threadsafe");

    // A folder of this test's own, which no other test lists while this one watches it. Each child runs this
    // test again up to its death test, and finds the parent's folder in its environment.
    constexpr auto folderVariable = "TINDRA_TEST_WATCHED_FONTS";
    const auto* inherited = std::getenv (folderVariable);
    std::optional<tindra::test::ScopedTestFolder> own;

    if (inherited == nullptr)
        own.emplace();

    const auto folder = inherited != nullptr ? juce::File (juce::CharPointer_UTF8 (inherited)) : own->folder;
    ASSERT_TRUE (folder.isDirectory());
    ASSERT_EQ (setenv (folderVariable, folder.getFullPathName().toRawUTF8(), 1), 0);
    ASSERT_EQ (setenv ("JUCE_FONT_PATH", folder.getFullPathName().toRawUTF8(), 1), 0);
    FolderWatch watch (folder);
    ASSERT_TRUE (watch.isWatching());

    EXPECT_EXIT (paintEveryViewAndQuit(), testing::ExitedWithCode (0), "");
    const auto listedByThePanel = watch.sawActivity();

    // And the watch does see a listing.
    EXPECT_EXIT (
        {
            juce::Font::findAllTypefaceNames();
            std::_Exit (0);
        },
        testing::ExitedWithCode (0),
        "");
    const auto listedWhenAsked = watch.sawActivity();

    unsetenv ("JUCE_FONT_PATH");
    unsetenv (folderVariable);
    EXPECT_FALSE (listedByThePanel);
    EXPECT_TRUE (listedWhenAsked);
}
#endif
