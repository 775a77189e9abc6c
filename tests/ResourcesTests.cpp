/*
 * Decodes the recordings and pictures compiled into the binary and checks what the rest of the
 * program takes for granted about them. The sounds go from memory through the FFmpeg reader into a
 * float buffer, whose length, onset and peak are then measured. The pictures go through JUCE's
 * image cache, and their decoded sizes are compared with fixed ones.
 */
#include "engine/FFmpegAudioFormat.h"

#include <BinaryData.h>
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

TEST (Resources, TheRecordingsAreShortMonoNotesThatStartAtOnce)
{
    struct Case
    {
        const char* name;
        const char* data;
        int size;
        double seconds;
    };

    const Case cases[] = {
        { "piano", BinaryData::piano_mp3, BinaryData::piano_mp3Size, 1.8 },
        { "viola", BinaryData::violin_mp3, BinaryData::violin_mp3Size, 3.0 },
        { "taiko", BinaryData::taiko_mp3, BinaryData::taiko_mp3Size, 0.9 },
    };

    // The reader that the program reads them with.
    juce::AudioFormatManager formats;
    // The manager owns the format from here. It is the one format registered, so no other decoder
    // can step in when FFmpeg fails.
    formats.registerFormat (new FFmpegAudioFormat(), true);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // False leaves the bytes uncopied: the stream reads the embedded array itself, which
        // outlives the reader.
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (
            std::make_unique<juce::MemoryInputStream> (c.data, static_cast<size_t> (c.size), false)));
        ASSERT_NE (reader, nullptr);
        EXPECT_TRUE (reader->getFormatName().startsWith ("FFmpeg mp3 ")) << reader->getFormatName();
        EXPECT_EQ (reader->sampleRate, 44100.0);
        EXPECT_EQ (reader->numChannels, 1u);
        // The tolerance is in seconds: the piano passes from 1.65 to 1.95 s, 72765 to 85995
        // samples at 44.1 kHz.
        EXPECT_NEAR (static_cast<double> (reader->lengthInSamples) / reader->sampleRate, c.seconds, 0.15);

        juce::AudioBuffer<float> audio (1, static_cast<int> (reader->lengthInSamples));
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, false);

        // The encoder's and the decoder's delays are left out: a note starts at once, within 5 ms.
        const auto threshold = juce::Decibels::decibelsToGain (-40.0f);
        int onset = 0;
        // The bounds test comes first, so a wholly silent recording stops at its end, and that
        // late onset then fails the check below. At 44.1 kHz an onset of 220 samples passes and
        // 221 fails.
        while (onset < audio.getNumSamples() && std::abs (audio.getSample (0, onset)) <= threshold)
            ++onset;
        EXPECT_LE (onset / reader->sampleRate, 0.005) << onset << " samples";

        // Loud enough to play, without clipping.
        const auto peak = audio.getMagnitude (0, 0, audio.getNumSamples());
        EXPECT_GT (peak, 0.5f);
        EXPECT_LT (peak, 1.0f);
    }
}

TEST (Resources, ThePicturesDecodeAtTheirSizes)
{
    // A picture that does not decode comes back as a null image of width and height 0, so it fails
    // these checks rather than crashing.
    const auto background = juce::ImageCache::getFromMemory (BinaryData::bg_jpg, BinaryData::bg_jpgSize);
    EXPECT_EQ (background.getWidth(), 660);
    EXPECT_EQ (background.getHeight(), 424);

    struct Icon
    {
        const char* data;
        int size, pixels;
    };

    for (const auto& icon : { Icon { BinaryData::tindra16_png, BinaryData::tindra16_pngSize, 16 },
                              Icon { BinaryData::tindra32_png, BinaryData::tindra32_pngSize, 32 },
                              Icon { BinaryData::tindra48_png, BinaryData::tindra48_pngSize, 48 },
                              Icon { BinaryData::tindra256_png, BinaryData::tindra256_pngSize, 256 } })
    {
        const auto image = juce::ImageCache::getFromMemory (icon.data, icon.size);
        EXPECT_EQ (image.getWidth(), icon.pixels);
        EXPECT_EQ (image.getHeight(), icon.pixels);
        EXPECT_TRUE (image.hasAlphaChannel());
    }
}
