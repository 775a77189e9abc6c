#include "app/TindraLookAndFeel.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
const juce::File noto ("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
const juce::File wqy ("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");

juce::String defaultFaceName (TindraLookAndFeel& lookAndFeel)
{
    auto face = lookAndFeel.getTypefaceForFont (juce::Font (14.0f));
    return face != nullptr ? face->getName() : juce::String();
}
} // namespace

TEST (Typeface, LoadsTheWantedFaceOutOfACollection)
{
    const auto text = tindra::test::fixturesFolder().getChildFile ("notes.txt");

    struct Case
    {
        juce::File file;
        const char* family;
        bool loads;
    };

    const Case cases[] = {
        { noto, "Noto Sans CJK SC", true }, // not the collection's first face
        { noto, "Noto Sans CJK JP", true }, // its first face
        { wqy, "WenQuanYi Micro Hei", true },
        { wqy, "No Such Family", false },
        { juce::File ("/nonexistent/font.ttc"), "WenQuanYi Micro Hei", false },
        { text, "WenQuanYi Micro Hei", false },
        { juce::File(), "WenQuanYi Micro Hei", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFullPathName() + " / " + c.family);

        if (c.loads && !c.file.existsAsFile())
            continue; // that font package is not installed here

        const auto face = TindraLookAndFeel::loadFace (c.file, c.family);
        EXPECT_EQ (face != nullptr, c.loads);

        if (face != nullptr)
        {
            EXPECT_EQ (face->getName(), c.family);
        }
    }
}

TEST (Typeface, NamesTheWantedFaceWhereItIsInstalled)
{
    TindraLookAndFeel lookAndFeel;
    lookAndFeel.chooseDefaultSansSerifTypeface ("DejaVu Sans", {});

    EXPECT_EQ (defaultFaceName (lookAndFeel), "DejaVu Sans");
}

TEST (Typeface, FallsBackToTheFirstUsableCjkCollection)
{
    if (!wqy.existsAsFile())
        GTEST_SKIP() << "WenQuanYi Micro Hei is not installed";

    TindraLookAndFeel lookAndFeel;
    juce::Array<TindraLookAndFeel::FaceFile> fallbacks;
    fallbacks.add ({ juce::File ("/nonexistent/a.ttc"), {}, "Missing" });
    fallbacks.add ({ wqy, {}, "WenQuanYi Micro Hei" });
    lookAndFeel.chooseDefaultSansSerifTypeface ("Microsoft YaHei Not Installed", fallbacks);

    EXPECT_EQ (defaultFaceName (lookAndFeel), "WenQuanYi Micro Hei");
    // Without a bold collection, bold text uses the same face rather than none.
    EXPECT_EQ (lookAndFeel.getTypefaceForFont (juce::Font (14.0f, juce::Font::bold))->getName(), "WenQuanYi Micro Hei");
}

TEST (Typeface, KeepsJucesOwnFaceWhenNoCjkFaceExists)
{
    TindraLookAndFeel lookAndFeel;
    juce::Array<TindraLookAndFeel::FaceFile> fallbacks;
    fallbacks.add ({ juce::File ("/nonexistent/a.ttc"), {}, "Missing" });
    lookAndFeel.chooseDefaultSansSerifTypeface ("Microsoft YaHei Not Installed", fallbacks);

    // Naming a missing face would make JUCE draw no text at all.
    const auto name = defaultFaceName (lookAndFeel);
    EXPECT_TRUE (name.isNotEmpty());
    EXPECT_NE (name, "Microsoft YaHei Not Installed");
    EXPECT_NE (name, "Missing");
}
