#include "tests/TestSupport.h"

#include <gtest/gtest.h>

using namespace tindra::test;

namespace
{
/** What the panel itself paints, without its children. */
juce::Image paintOf (BaseComp& panel)
{
    juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    juce::Graphics g (image);
    panel.paint (g);
    return image;
}

int alphaAt (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getAlpha(); }

bool isBrown (juce::Colour c)
{
    return c.getAlpha() == 255 && c.getRed() >= 130 && c.getGreen() <= 90 && c.getBlue() <= 90;
}

int countBrown (const juce::Image& image, int top, int bottom)
{
    int count = 0;
    for (int y = std::max (0, top); y < std::min (image.getHeight(), bottom); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += isBrown (image.getPixelAt (x, y)) ? 1 : 0;
    return count;
}

/** The horizontal centre of the brown pixels in rows [top, bottom), or -1 where there are none. */
double brownCentre (const juce::Image& image, int top, int bottom)
{
    double sum = 0.0;
    int count = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (isBrown (image.getPixelAt (x, y)))
            {
                sum += x;
                ++count;
            }
    return count > 0 ? sum / count : -1.0;
}

/** How far right the top third of a brown line's ink lies from its bottom third, in pixels per
    pixel of height between them. */
double leanOf (const juce::Image& image, int top, int bottom)
{
    int inkTop = bottom, inkBottom = top;
    for (int y = top; y < bottom; ++y)
        if (countBrown (image, y, y + 1) > 0)
        {
            inkTop = std::min (inkTop, y);
            inkBottom = y + 1;
        }

    const auto third = (inkBottom - inkTop) / 3;
    if (third < 5)
        return 0.0;

    return (brownCentre (image, inkTop, inkTop + third) - brownCentre (image, inkBottom - third, inkBottom)) /
           (inkBottom - inkTop - third);
}

/** Ink of a text drawn in black on transparency: the sum of its alpha. */
juce::int64 inkOf (const juce::String& text, const juce::Font& font, juce::Image* out = nullptr)
{
    juce::Image image (juce::Image::ARGB, 400, 80, true);
    {
        juce::Graphics g (image);
        g.setColour (juce::Colours::black);
        g.setFont (font);
        g.drawText (text, 0, 0, 400, 80, juce::Justification::centred, false);
    }

    juce::int64 ink = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ink += image.getPixelAt (x, y).getAlpha();

    if (out != nullptr)
        *out = image;
    return ink;
}

enum class View
{
    plain,
    setup,
    about
};

void show (TestPanel& panel, View view)
{
    if (view == View::setup)
        click (*panel.setupButton);
    else if (view == View::about)
        click (*panel.aboutButton);
}
} // namespace

//==============================================================================
TEST (Painting, ThePictureFillsTheMiddleAndTheBandsStayClear)
{
    for (auto size : { juce::Point<int> (900, 600), juce::Point<int> (700, 500), juce::Point<int> (665, 485) })
    {
        SCOPED_TRACE (size.toString());
        TestPanel panel;
        panel.setSize (size.x, size.y);
        const auto w = size.x, h = size.y;
        const auto image = paintOf (panel);

        // The picture is stretched over (0, 30) to (w, h - 78), corner to corner (its outermost
        // pixels are a little translucent from the resampling).
        for (auto [x, y] : { std::pair { 1, 31 }, { w - 2, 31 }, { 1, h - 80 }, { w - 2, h - 80 }, { w / 2, h / 2 } })
            EXPECT_EQ (alphaAt (image, x, y), 255) << x << "," << y;
        for (auto [x, y] : { std::pair { 0, 30 }, { w - 1, 30 }, { 0, h - 79 }, { w - 1, h - 79 } })
            EXPECT_GT (alphaAt (image, x, y), 200) << x << "," << y;

        // The top band and the strip above the keyboard show the window behind the panel.
        for (auto [x, y] :
             { std::pair { w / 2, 15 }, { w / 2, 29 }, { w / 2, h - 78 }, { w / 2, h - 76 }, { 5, h - 1 } })
            EXPECT_EQ (alphaAt (image, x, y), 0) << x << "," << y;

        EXPECT_EQ (countBrown (image, 0, h), 0);
    }
}

TEST (Painting, TheSetupAndAboutViewsVeilThePictureDownToTheKeyboard)
{
    for (auto view : { View::setup, View::about })
    {
        TestPanel panel;
        const auto plain = paintOf (panel);
        show (panel, view);
        const auto veiled = paintOf (panel);
        const auto h = panel.getHeight();

        // Over the strip with no picture the veil is the translucent light grey itself...
        const auto strip = veiled.getPixelAt (450, h - 76);
        EXPECT_EQ (strip.getAlpha(), 191);
        EXPECT_NEAR (strip.getRed(), 211, 2); // premultiplied storage rounds a little
        EXPECT_EQ (strip.getRed(), strip.getGreen());
        EXPECT_EQ (strip.getRed(), strip.getBlue());

        // ...and it ends at the keyboard's top edge, leaving the top band clear.
        EXPECT_EQ (alphaAt (veiled, 450, h - 75), 0);
        EXPECT_EQ (alphaAt (veiled, 450, 29), 0);

        // Over the picture (away from the About text) it blends three quarters of light grey into it.
        for (auto [x, y] : { std::pair { 10, 40 }, { 450, 480 }, { 880, 500 } })
        {
            const auto below = plain.getPixelAt (x, y);
            const auto seen = veiled.getPixelAt (x, y);
            EXPECT_NEAR (seen.getRed(), below.getRed() * 0.25 + 211 * 0.75, 3.0) << x << "," << y;
            EXPECT_NEAR (seen.getBlue(), below.getBlue() * 0.25 + 211 * 0.75, 3.0) << x << "," << y;
        }
    }
}

TEST (Painting, OnlyTheAboutViewWritesItsThreeBrownLines)
{
    TestPanel panel;
    show (panel, View::setup);
    EXPECT_EQ (countBrown (paintOf (panel), 0, panel.getHeight()), 0);

    show (panel, View::about);
    const auto image = paintOf (panel);
    const auto top = (panel.getHeight() - 350) / 2;

    // Title, credit and address are centred 90, 170 and 220 pixels below the selector's top.
    for (auto centre : { top + 90, top + 170, top + 220 })
    {
        EXPECT_GT (countBrown (image, centre - 12, centre + 12), 100) << "line at " << centre;

        // Horizontally centred: as much brown left of the middle as right of it, roughly.
        int left = 0, right = 0;
        for (int y = centre - 12; y < centre + 12; ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                (x < image.getWidth() / 2 ? left : right) += isBrown (image.getPixelAt (x, y)) ? 1 : 0;
        EXPECT_NEAR (left, right, (left + right) * 0.25) << "line at " << centre;
    }

    // Nothing brown far from the lines.
    EXPECT_EQ (countBrown (image, 30, top + 40), 0);
}

TEST (Painting, TheCreditLineFollowsTheLanguage)
{
    TestPanel panel;
    show (panel, View::about);
    const auto top = (panel.getHeight() - 350) / 2;
    const auto chinese = paintOf (panel);

    click (*panel.languageButton);
    const auto english = paintOf (panel);

    int changed = 0;
    for (int y = top + 155; y < top + 185; ++y)
        for (int x = 0; x < chinese.getWidth(); ++x)
            changed += chinese.getPixelAt (x, y) != english.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (changed, 100);

    // The title and the address are the same in both languages.
    for (int y : { top + 90, top + 220 })
        for (int x = 0; x < chinese.getWidth(); x += 3)
            ASSERT_EQ (chinese.getPixelAt (x, y), english.getPixelAt (x, y)) << x << "," << y;
}

TEST (Painting, TheAboutTitleLeansAsBoldItalicInBothLanguages)
{
    TestPanel panel;
    show (panel, View::about);
    const auto w = panel.getWidth();
    const auto top = (panel.getHeight() - 350) / 2;
    // The title's line, clear of the credit line below it.
    const auto titleTop = top + 40, titleBottom = top + 140;

    // The same title drawn bold and upright, where the About view draws it.
    juce::Image upright (juce::Image::ARGB, w, panel.getHeight(), true);
    {
        juce::Graphics g (upright);
        g.setColour (juce::Colours::brown);
        g.setFont (juce::Font (65.0f, juce::Font::bold));
        g.drawText (TRANS ("Tindra"), 20, top - 60, w - 40, 300, juce::Justification::centred, false);
    }
    const auto uprightLean = leanOf (upright, titleTop, titleBottom);

    for (auto language : { "Chinese", "English" })
    {
        SCOPED_TRACE (language);
        const auto lean = leanOf (paintOf (panel), titleTop, titleBottom);

        // Glyph strokes lean right, by about 12 degrees (a fifth of a pixel per pixel of height;
        // how the letters' ink spreads over the rows moves the measure a little).
        EXPECT_GT (lean - uprightLean, 0.1);
        EXPECT_LT (lean - uprightLean, 0.4);

        click (*panel.languageButton);
    }
}

//==============================================================================
TEST (Glyphs, ChineseTextIsDrawnAsDistinctGlyphs)
{
    const juce::Font font (20.0f);
    juce::Image first, second;
    const auto inkFirst = inkOf (juce::CharPointer_UTF8 ("预置："), font, &first);
    const auto inkSecond = inkOf (juce::CharPointer_UTF8 ("根音："), font, &second);

    EXPECT_GT (inkFirst, 255 * 40);
    EXPECT_GT (inkSecond, 255 * 40);

    // Missing glyphs would draw the same boxes (or nothing) for both.
    int differing = 0;
    for (int y = 0; y < first.getHeight(); ++y)
        for (int x = 0; x < first.getWidth(); ++x)
            differing += std::abs (first.getPixelAt (x, y).getAlpha() - second.getPixelAt (x, y).getAlpha()) > 64;
    EXPECT_GT (differing, 40);

    // Latin text is drawn by the same face.
    EXPECT_GT (inkOf ("Sine Wave", font), 255 * 40);
}

TEST (Glyphs, BoldTextIsBolderWhereTheFaceHasABoldStyle)
{
    const auto families = TindraLookAndFeel::fallbackFamilies();

    if (!families.getFirst().bold.file.existsAsFile())
        GTEST_SKIP() << "no bold CJK face installed";

    const auto text = juce::String (juce::CharPointer_UTF8 ("作者：Tindra"));
    const auto plain = inkOf (text, juce::Font (35.0f));
    const auto bold = inkOf (text, juce::Font (35.0f, juce::Font::bold));

    EXPECT_GT (static_cast<double> (bold), static_cast<double> (plain) * 1.15);
}
