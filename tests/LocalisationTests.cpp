/*
 * Checks the embedded Chinese translation at three levels. First the raw bytes are tested for
 * their encoding and line ends, then the same data is split into rows whose keys, order and
 * grouping are compared with a fixed list. Next it is loaded into a juce::LocalisedStrings and
 * queried directly, without a panel. The Language tests instead build a TestPanel and read what
 * its controls, device selector and message box show, clicking the language button to switch
 * between Chinese and English.
 */
#include "tests/TestSupport.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

using namespace tindra::test;

namespace
{
// The explicit size takes in the whole resource. The byte order mark and the CR LF line ends stay
// in the text, so callers that want plain rows have to strip them.
juce::String translationText() { return juce::String::fromUTF8 (BinaryData::trans_cn, BinaryData::trans_cnSize); }

/** The rows of the translation, split at its CR LF line ends, the header skipped. */
juce::StringArray translationLines()
{
    // The header stays in the result as entries 0 to 2, which the row test counts on. Without a
    // byte order mark fromFirstOccurrenceOf returns an empty text, and so no lines come back. The
    // last CR LF is cut off first, since splitting there would add an empty entry at the end.
    // Blank lines in between are kept as empty strings, because they separate the groups, and the
    // empty quote set makes quotation marks ordinary characters.
    auto text = translationText();
    juce::StringArray lines;
    lines.addTokens (
        text.fromFirstOccurrenceOf ("\xef\xbb\xbf", false, false).upToLastOccurrenceOf ("\r\n", false, false),
        "\n",
        {});
    // Splitting at the line feed alone leaves a carriage return at the end of each line but the
    // last, whose line end is already gone.
    for (auto& line : lines)
        line = line.trimCharactersAtEnd ("\r");
    return lines;
}

/** Collects the texts of every label inside a component, however deep. */
void collectLabelTexts (juce::Component& component, juce::StringArray& texts)
{
    // A match does not end the search: a label's own children are visited as well. All levels of
    // the recursion append to the same array, a parent's text before those of its children.
    if (auto* label = dynamic_cast<juce::Label*> (&component))
        texts.add (label->getText());

    for (auto* child : component.getChildren())
        collectLabelTexts (*child, texts);
}
} // namespace

//==============================================================================
TEST (Translation, IsUtf8WithBomAndCrLfOnEveryLine)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (BinaryData::trans_cn);
    const auto size = static_cast<size_t> (BinaryData::trans_cnSize);

    // An ASSERT, as the reads below index the first three and the last two bytes and would leave
    // the array if it were shorter.
    ASSERT_GE (size, 3u);
    EXPECT_EQ (bytes[0], 0xef);
    EXPECT_EQ (bytes[1], 0xbb);
    EXPECT_EQ (bytes[2], 0xbf);
    EXPECT_EQ (bytes[size - 2], '\r');
    EXPECT_EQ (bytes[size - 1], '\n');

    for (size_t i = 0; i < size; ++i)
    {
        if (bytes[i] == '\n')
        {
            // The test for i > 0 comes first so that a line feed at byte 0 fails the check instead
            // of reading the byte before the array.
            EXPECT_TRUE (i > 0 && bytes[i - 1] == '\r') << "bare line feed at byte " << i;
        }
    }

    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (BinaryData::trans_cn, static_cast<int> (size)));
}

TEST (Translation, HasTheHeaderAndTwentySevenRowsInThreeGroups)
{
    const auto lines = translationLines();

    ASSERT_GE (lines.size(), 3);
    EXPECT_EQ (lines[0], "language: Chinese");
    EXPECT_EQ (lines[1], "countries: cn");
    EXPECT_EQ (lines[2], "");

    // Rows 1-6, a blank line, rows 7-15, a blank line, rows 16-27.
    const auto body = juce::StringArray (lines.strings.data() + 3, lines.size() - 3);
    // 6 + 1 + 9 + 1 + 12 = 29 lines, which puts the blank ones at index 6 and at 6 + 1 + 9 = 16.
    ASSERT_EQ (body.size(), 29);
    EXPECT_EQ (body[6], "");
    EXPECT_EQ (body[16], "");

    // Listed in the order of the file, as row i is compared with entry i. A null entry skips only
    // the comparison of the key; that row must still be well formed and have a value.
    const char* expectedKeys[] = { "Help",
                                   "About",
                                   "Switch languge: ",
                                   "Show About info: ",
                                   BaseComp::creditLine,
                                   nullptr, // the rights notice
                                   "Preset: ",
                                   "Root: ",
                                   "Setup",
                                   "Load...",
                                   "Reset",
                                   "Languge",
                                   "Open an audio file...",
                                   "Sorry",
                                   "I can't digest this food...",
                                   "ok",
                                   "Quit",
                                   "audio device type:",
                                   "output:",
                                   "input:",
                                   "active output channels:",
                                   "sample rate:",
                                   "audio buffer size:",
                                   "active midi inputs:",
                                   "Midi Output:",
                                   "<< none >>",
                                   "Test" };

    juce::StringArray rows (body);
    rows.removeEmptyStrings();
    // Has to stop the test on a mismatch, because the loop below uses the row number as index into
    // the 27 expected keys.
    ASSERT_EQ (rows.size(), 27);

    for (int i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE ("row " + juce::String (i + 1) + ": " + rows[i]);
        const auto& row = rows[i];
        ASSERT_TRUE (row.startsWithChar ('"') && row.endsWithChar ('"') && row.contains ("\" = \""));

        // For a row "Root: " = "根音：" the opening quote is dropped and the key runs up to the
        // separator, giving Root: with its trailing blank, which is part of the key. The value is
        // what follows the separator, less the closing quote.
        const auto key = row.substring (1).upToFirstOccurrenceOf ("\" = \"", false, false);
        const auto value = row.fromFirstOccurrenceOf ("\" = \"", false, false).dropLastCharacters (1);

        if (expectedKeys[i] != nullptr)
        {
            EXPECT_EQ (key, juce::String::fromUTF8 (expectedKeys[i]));
        }

        EXPECT_TRUE (value.isNotEmpty());

        // Keys ending in a colon, with or without a blank, get a full-width colon and no blank.
        if (key.trimEnd().endsWithChar (':'))
        {
            EXPECT_TRUE (value.endsWith (juce::String::fromUTF8 ("\xef\xbc\x9a"))) << value;
        }
    }
}

TEST (Translation, ResolvesEveryTextTheProgramAndJuceLookUp)
{
    // The second argument makes the lookup ignore case. The rows have keys such as "ok" and
    // "output:", while JUCE asks for "OK" and "Output:", which would otherwise come back
    // untranslated.
    juce::LocalisedStrings chinese (translationText(), true);

    struct Case
    {
        const char* text;
        const char* chinese;
    };

    const Case cases[] = {
        // The program's own texts.
        { "Preset: ", "预置：" },
        { "Root: ", "根音：" },
        { "Setup", "设置" },
        { "Load...", "加载..." },
        { "Reset", "重置" },
        { "About", "关于" },
        { "Languge", "语言" },
        { "Open an audio file...", "打开一个音频文件..." },
        { "Sorry", "抱歉" },
        { "I can't digest this food...", "我无法消化此美味..." },
        { BaseComp::creditLine, "作者：Tindra 开发者" },
        // JUCE's capitalised texts, matched without regard to case.
        { "OK", "确定" },
        { "Audio device type:", "音频驱动：" },
        { "Output:", "音频输出：" },
        { "Input:", "音频输入：" },
        { "Active output channels:", "选择输出通道：" },
        { "Sample rate:", "采样率：" },
        { "Audio buffer size:", "缓冲大小：" },
        { "Active MIDI inputs:", "选择MIDI输入：" },
        { "Test", "测试" },
    };

    // The expected texts need fromUTF8, since juce::String's constructor from a plain char pointer
    // is meant for ASCII only.
    for (const auto& c : cases)
        EXPECT_EQ (chinese.translate (c.text), juce::String::fromUTF8 (c.chinese)) << c.text;

    // Texts without a row stay as written.
    for (auto* english : { "Tindra", "Sine Wave", "Grand Piano", "Solo Viola", "Drum Taiko", "Drum TaiKo" })
        EXPECT_EQ (chinese.translate (english), english);
}

//==============================================================================
TEST (Language, StartsInChineseAndTheButtonSwitchesBothWays)
{
    TestPanel panel;
    runMessageLoop (50);

    // Reads the captions afresh on each call, so the same comparison serves before and after every
    // click. The order must match that of the two lists below.
    const auto texts = [&]
    {
        return juce::StringArray { panel.presetLabel->getText(),         panel.rootLabel->getText(),
                                   panel.setupButton->getButtonText(),   panel.loadButton->getButtonText(),
                                   panel.resetButton->getButtonText(),   panel.aboutButton->getButtonText(),
                                   panel.languageButton->getButtonText() };
    };

    const juce::StringArray chinese {
        juce::String (juce::CharPointer_UTF8 ("预置：")), juce::String (juce::CharPointer_UTF8 ("根音：")),
        juce::String (juce::CharPointer_UTF8 ("设置")),   juce::String (juce::CharPointer_UTF8 ("加载...")),
        juce::String (juce::CharPointer_UTF8 ("重置")),   juce::String (juce::CharPointer_UTF8 ("关于")),
        juce::String (juce::CharPointer_UTF8 ("语言"))
    };
    const juce::StringArray english { "Preset: ", "Root: ", "Setup", "Load...", "Reset", "About", "Languge" };

    // Joined into one string, so that a failure prints both whole lists and not just the first
    // difference.
    EXPECT_EQ (texts().joinIntoString ("|"), chinese.joinIntoString ("|"));
    EXPECT_TRUE (panel.languageButton->getToggleState());

    click (*panel.languageButton);
    EXPECT_FALSE (panel.languageButton->getToggleState());
    EXPECT_EQ (texts().joinIntoString ("|"), english.joinIntoString ("|"));
    // juce::translate uses the mappings in force for the whole process, so this shows that the
    // switch also reaches texts looked up later, not just the captions already on screen.
    EXPECT_EQ (juce::translate ("Sorry"), "Sorry");

    click (*panel.languageButton);
    EXPECT_TRUE (panel.languageButton->getToggleState());
    EXPECT_EQ (texts().joinIntoString ("|"), chinese.joinIntoString ("|"));

    // Captions keep to the left of their boxes whatever the language.
    EXPECT_EQ (panel.presetLabel->getRight(), panel.presetBox->getX());
}

TEST (Language, PresetNamesAndTheInfoLabelStayEnglish)
{
    TestPanel panel;
    runMessageLoop (100);

    // The first pass sees the starting language, the second the one after a click. The click that
    // ends the second pass is followed by no further check.
    for (int lang = 0; lang < 2; ++lang)
    {
        EXPECT_EQ (panel.presetBox->getItemText (0), "Sine Wave");
        EXPECT_EQ (panel.presetBox->getItemText (3), "Drum Taiko");
        EXPECT_EQ (panel.infoLabel->getText(), "Sine Wave");
        click (*panel.languageButton);
    }
}

TEST (Language, TheDeviceSelectorSpeaksChinese)
{
    TestPanel panel;
    juce::StringArray texts;
    collectLabelTexts (*panel.deviceSelector, texts);

    // Shown whatever devices there are: the list of MIDI inputs always has its caption.
    EXPECT_TRUE (texts.contains (juce::CharPointer_UTF8 ("选择MIDI输入："))) << texts.joinIntoString (" | ");

    // Shown where more than one kind of audio device exists (ALSA and JACK here).
    if (panel.deviceManager.getAvailableDeviceTypes().size() > 1)
    {
        // The full list of texts is printed on failure, to show which captions were found instead.
        EXPECT_TRUE (texts.contains (juce::CharPointer_UTF8 ("音频驱动："))) << texts.joinIntoString (" | ");
    }
}

TEST (Language, TheFailureBoxSpeaksChinese)
{
    TestPanel panel;
    runMessageLoop (50);
    // Drops boxes recorded earlier, so that the count of one below belongs to this load alone.
    lookAndFeel().messageBoxes.clear();
    ModalDismisser dismisser;

    // No message loop runs between this call and the checks, so the box must have been recorded by
    // the time the load returns. The dismisser is created beforehand to be in place when the box
    // appears.
    panel.samplerSource->loadSoundFile (fixturesFolder().getChildFile ("notes.txt"));

    ASSERT_EQ (lookAndFeel().messageBoxes.size(), 1u);
    const auto& box = lookAndFeel().messageBoxes[0];
    EXPECT_EQ (box.title, juce::String (juce::CharPointer_UTF8 ("抱歉")));
    EXPECT_EQ (box.message, juce::String (juce::CharPointer_UTF8 ("我无法消化此美味...")));
    EXPECT_EQ (box.button, juce::String (juce::CharPointer_UTF8 ("确定")));
}
