// Files of every kind through the reader on FFmpeg, at the engine's level (no panel): each format plays
// the tone that it was made from; encoders' delays are left out; lengths are the recordings' own; what
// is not audio, or only names audio elsewhere, is refused without anything else being opened.

#include "engine/FFmpegAudioFormat.h"
#include "engine/FFmpegAudioFormatReader.h"
#include "engine/FFmpegLibrary.h"
#include "engine/RegularFileStream.h"
#include "engine/SamplerSource.h"
#include "tests/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace
{
using namespace tindra::test;

constexpr double rate = 44100.0;
constexpr int blockSize = 512;
constexpr double toneHz = 440.0;
constexpr float tonePeak = 0.5f; // the fixtures' tone is at -6 dB

std::unique_ptr<FFmpegAudioFormatReader> readerFor (std::unique_ptr<juce::InputStream> stream)
{
    FFmpegAudioFormat format;
    return std::unique_ptr<FFmpegAudioFormatReader> (
        dynamic_cast<FFmpegAudioFormatReader*> (format.createReaderFor (stream.release(), true)));
}

std::unique_ptr<FFmpegAudioFormatReader> readerFor (const juce::File& file)
{
    return readerFor (file.createInputStream());
}

/** The first numSamples of the reader's first channel. */
std::vector<float> firstSamples (juce::AudioFormatReader& reader, int numSamples, juce::int64 from = 0)
{
    juce::AudioBuffer<float> buffer (1, numSamples);
    reader.read (&buffer, 0, numSamples, from, true, false);
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + numSamples };
}

} // namespace

TEST (FFmpegAudioFormat, EveryFormatPlaysTheTonesPitchAndLevelAtTheRootAndAnOctaveUp)
{
    // One tone in every format, each as another program writes it (tests/make-fixtures): every name of the
    // file dialog's list, Opus, and the first sound of two videos.
    const char* const files[] = {
        "tone.wav", "tone.bwf",       "tone.aif",       "tone.aiff",     "tone.flac",
        "tone.ogg", "tone-flac.oga",  "tone.mp3",       "tone.m4a",      "tone.wma",
        "tone.asf", "tone.wm",        "tone.opus",      "tone-opus.ogg", "tone.webm",
        "tone.mka", "tone-video.mp4", "tone-video.wmv", "tone-48k.wav",  "six-channels.m4a",
    };

    constexpr int skip = 2 * blockSize, num = 8192;

    for (const auto* name : files)
    {
        SCOPED_TRACE (name);
        EngineUnderTest engine;
        ASSERT_TRUE (engine.source.openSample (fixture (name)));
        engine.source.setupSound (72);
        ASSERT_FALSE (engine.playsSine());

        const auto atRoot = engine.play (72, skip + num);
        const auto octaveUp = engine.play (84, skip + num);
        const auto played72 = peakFrequency (atRoot.getReadPointer (0, skip), num, rate, 400.0, 480.0);
        const auto played84 = peakFrequency (octaveUp.getReadPointer (0, skip), num, rate, 800.0, 960.0);
        EXPECT_NEAR (cents (played72, toneHz), 0.0, 3.0) << played72 << " Hz";
        EXPECT_NEAR (cents (played84, 2.0 * toneHz), 0.0, 3.0) << played84 << " Hz";
        EXPECT_NEAR (peakLevel (atRoot, 0, skip, num), tonePeak, 0.05f);
        EXPECT_NEAR (peakLevel (atRoot, 1, skip, num), tonePeak, 0.05f);
    }
}

TEST (FFmpegAudioFormat, OfMoreChannelsTheFirstTwoReachTheSound)
{
    // 440, 660, 880, 990, 1100 and 1320 Hz, one to a channel.
    for (const auto* name : { "six-channels.wav", "six-channels.m4a" })
    {
        SCOPED_TRACE (name);
        EngineUnderTest engine;
        ASSERT_TRUE (engine.source.openSample (fixture (name)));
        engine.source.setupSound (72);

        const auto* sound = dynamic_cast<SampledSound*> (engine.source.getSynth().getSound (0).get());
        ASSERT_NE (sound, nullptr);
        ASSERT_EQ (sound->getSamples().getNumChannels(), 2);

        constexpr int skip = 2 * blockSize, num = 8192;
        const auto played = engine.play (72, skip + num);
        EXPECT_NEAR (peakFrequency (played.getReadPointer (0, skip), num, rate, 300.0, 1500.0), 440.0, 0.5);
        EXPECT_NEAR (peakFrequency (played.getReadPointer (1, skip), num, rate, 300.0, 1500.0), 660.0, 0.5);
    }
}

TEST (FFmpegAudioFormat, LengthIsTheRecordingsOwnWithoutTheEncodersDelayAndPadding)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        juce::int64 length;
        // Samples by which the length may differ: ASF and Matroska record no padding to leave out (only
        // an end in whole milliseconds), and FFmpeg's Vorbis decoder ends a short block early.
        int within;
    };

    // The tone is one second long; ASF and Matroska state their duration in whole milliseconds, which
    // the length does not follow.
    const Case cases[] = {
        { "tone.wav", 44100, 44100, 0 },
        { "tone.aiff", 44100, 44100, 0 },
        { "tone.flac", 44100, 44100, 0 },
        { "tone.ogg", 44100, 44100, 128 },
        { "tone-flac.oga", 44100, 44100, 0 },
        { "tone.mp3", 44100, 44100, 0 },
        { "tone.m4a", 44100, 44100, 0 },
        { "tone-video.mp4", 44100, 44100, 0 },
        { "tone.opus", 48000, 48000, 0 },
        { "tone-opus.ogg", 48000, 48000, 0 },
        { "tone-48k.wav", 48000, 96000, 0 },
        { "tone.wma", 44100, 44100, 2048 },
        { "tone.webm", 48000, 48000, 0 },
        { "tone.mka", 44100, 44100, 256 },
        // Two links at different rates: the sound ends where the rate changes.
        { "chained-rates.ogg", 44100, 44100, 128 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto reader = readerFor (fixture (c.name));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, c.sampleRate);
        EXPECT_NEAR (static_cast<double> (reader->lengthInSamples), static_cast<double> (c.length), c.within);
    }
}

TEST (FFmpegAudioFormat, AMinuteInEveryContainerKeepsItsLastSecond)
{
    struct Case
    {
        const char* name;
        // Samples by which the length may differ (see above); lossless codecs give the original's samples.
        int within;
        bool lossless;
    };

    const Case cases[] = {
        { "minute.wav", 0, true },      { "minute.aiff", 0, true },     { "minute.flac", 0, true },
        { "minute.ogg", 0, false },     { "minute.mp3", 0, false },     { "minute.m4a", 0, false },
        { "minute-alac.m4a", 0, true }, { "minute.wma", 2048, false },  { "minute.opus", 0, false },
        { "minute.webm", 0, false },    { "minute-pcm.mka", 0, true },  { "minute-vorbis.mka", 0, false },
        { "minute-flac.mka", 0, true }, { "minute-flac.oga", 0, true }, { "minute.wv", 0, true },
        { "minute.caf", 0, true },
    };

    juce::AudioFormatManager juceFormats;
    juceFormats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> originalReader (juceFormats.createReaderFor (fixture ("minute.wav")));
    ASSERT_NE (originalReader, nullptr);
    const auto originalLength = static_cast<int> (originalReader->lengthInSamples);
    ASSERT_EQ (originalLength, 60 * 44100);
    const auto original = firstSamples (*originalReader, originalLength);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto reader = readerFor (fixture (c.name));
        ASSERT_NE (reader, nullptr);
        const auto rate = reader->sampleRate;
        const auto expectedLength = static_cast<juce::int64> (60 * rate);
        ::testing::Test::RecordProperty (c.name, std::to_string (reader->lengthInSamples));
        EXPECT_NEAR (static_cast<double> (reader->lengthInSamples), static_cast<double> (expectedLength), c.within);

        // The last second, whole: its tone, up to its last 10 ms. (FFmpeg's WMA encoder leaves the last
        // part-frame out of the file: its own tool decodes no more of it either.)
        const auto lastSecond = static_cast<int> (rate);
        const auto end = std::min (expectedLength, reader->lengthInSamples);
        const auto got = firstSamples (*reader, lastSecond, end - lastSecond);
        const auto tail = static_cast<int> (0.01 * rate);
        EXPECT_NEAR (peakFrequency (got.data() + lastSecond / 2, 4096, rate, 600.0, 1000.0), 880.0, 2.0);
        // The loudest sample of each 10 ms: none of them near silence.
        float quietest = 1.0f;

        for (int block = 0; block + tail <= lastSecond - tail; block += tail)
        {
            float loudest = 0.0f;

            for (int i = block; i < block + tail; ++i)
                loudest = std::max (loudest, std::abs (got[static_cast<size_t> (i)]));

            quietest = std::min (quietest, loudest);
        }

        EXPECT_GT (quietest, 0.3f) << "a stretch of the last second is silent";

        if (c.lossless)
        {
            for (int i = 0; i < lastSecond; ++i)
                ASSERT_EQ (got[static_cast<size_t> (i)],
                           original[static_cast<size_t> (originalLength - lastSecond + i)])
                    << "sample " << originalLength - lastSecond + i;
        }
    }
}

TEST (FFmpegAudioFormat, AFileClaimingHoursIsAsLongAsWhatItHolds)
{
    // Each file holds a second of tone and its header claims hours: the length and the sound's memory
    // follow what decodes.
    const auto patched = [] (const char* name, auto&& patch)
    {
        juce::MemoryBlock data;
        EXPECT_TRUE (fixture (name).loadFileAsData (data));
        patch (static_cast<juce::uint8*> (data.getData()), data.getSize());
        return data;
    };

    const auto find = [] (const juce::uint8* data, size_t size, const char* tag) -> juce::int64
    {
        const auto length = std::strlen (tag);

        for (size_t i = 0; i + length <= size; ++i)
            if (std::memcmp (data + i, tag, length) == 0)
                return static_cast<juce::int64> (i);

        return -1;
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
    };

    Case cases[] = {
        // The data chunk's size: two billion bytes.
        { "tone.wav",
          patched ("tone.wav",
                   [&] (juce::uint8* d, size_t n)
                   {
                       const auto at = find (d, n, "data");
                       ASSERT_GE (at, 0);
                       const juce::uint32 claimed = 0x7ffffff0;
                       std::memcpy (d + at + 4, &claimed, 4);
                   }) },
        // STREAMINFO's total samples: 2^36 - 1.
        { "tone.flac",
          patched ("tone.flac",
                   [] (juce::uint8* d, size_t)
                   {
                       d[21] |= 0x0f;
                       std::memset (d + 22, 0xff, 4);
                   }) },
        // The LAME tag's frame count.
        { "tone.mp3",
          patched ("tone.mp3",
                   [&] (juce::uint8* d, size_t n)
                   {
                       auto at = find (d, n, "Info");
                       at = at >= 0 ? at : find (d, n, "Xing");
                       ASSERT_GE (at, 0);
                       ASSERT_TRUE ((d[at + 7] & 1) != 0);
                       std::memset (d + at + 8, 0x0f, 1);
                       std::memset (d + at + 9, 0xff, 3);
                   }) },
        // The media header's duration.
        { "tone.m4a",
          patched ("tone.m4a",
                   [&] (juce::uint8* d, size_t n)
                   {
                       const auto at = find (d, n, "mdhd");
                       ASSERT_GE (at, 0);
                       ASSERT_EQ (d[at + 4], 0) << "a version 0 header";
                       std::memset (d + at + 20, 0x7f, 1);
                       std::memset (d + at + 21, 0xff, 3);
                   }) },
        // The segment's duration, in milliseconds, as a double.
        { "tone.mka",
          patched ("tone.mka",
                   [&] (juce::uint8* d, size_t n)
                   {
                       const auto at = find (d, n, "\x44\x89\x88");
                       ASSERT_GE (at, 0);
                       const auto claimed =
                           juce::ByteOrder::swapIfLittleEndian (juce::uint64 (0x4271000000000000)); // ~1.2e12 ms
                       std::memcpy (d + at + 3, &claimed, 8);
                   }) },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto reader = readerFor (std::make_unique<juce::MemoryInputStream> (c.data, false));
        ASSERT_NE (reader, nullptr);
        // The padding of the last frame stays where the header that said how much of it to leave out is
        // the one that now claims hours.
        EXPECT_GE (reader->lengthInSamples, 44100 - 128);
        EXPECT_LE (reader->lengthInSamples, 44100 + 2048);

        EngineUnderTest engine;
        ASSERT_TRUE (engine.source.openSampleStream (std::make_unique<juce::MemoryInputStream> (c.data, true)));
        engine.source.setupSound (72);
        const auto* sound = dynamic_cast<SampledSound*> (engine.source.getSynth().getSound (0).get());
        ASSERT_NE (sound, nullptr);
        EXPECT_LE (sound->getSamples().getNumSamples(), 44100 + 2048) << "frames held for a second of sound";
    }
}

TEST (FFmpegAudioFormat, TheSoundHoldsEveryFrameThatDecodesAndNoMore)
{
    // The sound keeps the samples as they decoded, in room reserved for the length that the header
    // states: a header that states too much or too little must neither shift, lose nor add a sample.
    // Built at opening, and again for a new root note (the same samples), against JUCE's own WAV reader.
    const auto flac = [] (juce::uint64 statedFrames)
    {
        juce::MemoryBlock data;
        EXPECT_TRUE (fixture ("tone.flac").loadFileAsData (data));
        auto* d = static_cast<juce::uint8*> (data.getData());
        // STREAMINFO's 36-bit count of frames.
        d[21] = static_cast<juce::uint8> ((d[21] & 0xf0) | ((statedFrames >> 32) & 0x0f));
        for (int i = 0; i < 4; ++i)
            d[22 + i] = static_cast<juce::uint8> (statedFrames >> (24 - 8 * i));
        return data;
    };

    const auto file = [] (const char* name)
    {
        juce::MemoryBlock data;
        EXPECT_TRUE (fixture (name).loadFileAsData (data));
        return data;
    };

    struct Case
    {
        const char* description;
        juce::MemoryBlock data;
        const char* original;
    };

    const Case cases[] = {
        { "stereo WAV", file ("stereo.wav"), "stereo.wav" },
        { "six-channel WAV", file ("six-channels.wav"), "six-channels.wav" },
        { "FLAC", file ("tone.flac"), "tone.wav" },
        { "FLAC stating a tenth of its length", flac (4096), "tone.wav" },
        { "FLAC stating hours", flac (0xfffffffffull), "tone.wav" },
    };

    juce::WavAudioFormat wav;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        std::unique_ptr<juce::AudioFormatReader> original (
            wav.createReaderFor (fixture (c.original).createInputStream().release(), true));
        ASSERT_NE (original, nullptr);
        const auto length = static_cast<int> (original->lengthInSamples);
        juce::AudioBuffer<float> expected (static_cast<int> (std::min (2u, original->numChannels)), length);
        original->read (&expected, 0, length, 0, true, true);

        EngineUnderTest engine;
        ASSERT_TRUE (engine.source.openSampleStream (std::make_unique<juce::MemoryInputStream> (c.data, false)));

        for (const auto rootNote : { 72, 60 })
        {
            SCOPED_TRACE (rootNote);
            engine.source.setupSound (rootNote);
            const auto* sound = dynamic_cast<SampledSound*> (engine.source.getSynth().getSound (0).get());
            ASSERT_NE (sound, nullptr);
            const auto* audio = &sound->getSamples();
            ASSERT_EQ (audio->getNumChannels(), expected.getNumChannels());
            ASSERT_EQ (audio->getNumSamples(), length);
            EXPECT_EQ (sound->getLength(), length);
            EXPECT_EQ (engine.source.getSoundState().numFrames, length);

            for (int channel = 0; channel < expected.getNumChannels(); ++channel)
                for (int i = 0; i < length; ++i)
                    ASSERT_NEAR (audio->getSample (channel, i), expected.getSample (channel, i), 1.0e-6f)
                        << "channel " << channel << ", frame " << i;
        }
    }
}

TEST (FFmpegAudioFormat, EncodedFilesStartOnTheRecordingsFirstSample)
{
    // A sweep that starts loud: an encoder's delay left in puts near-silence first and makes the decoded
    // sound lag behind the original, by 1105 samples for LAME's MP3 and 1024 or more for AAC.
    juce::AudioFormatManager juceFormats;
    juceFormats.registerBasicFormats();
    constexpr int compared = 4096, maxLag = 1500;

    const std::pair<const char*, const char*> cases[] = {
        { "onset.mp3", "onset.wav" },
        { "onset.m4a", "onset.wav" },
        { "onset.ogg", "onset.wav" },
        { "onset.opus", "onset-48k.wav" },
    };

    for (const auto& [encoded, original] : cases)
    {
        SCOPED_TRACE (encoded);
        std::unique_ptr<juce::AudioFormatReader> originalReader (juceFormats.createReaderFor (fixture (original)));
        ASSERT_NE (originalReader, nullptr);
        const auto reference = firstSamples (*originalReader, compared + maxLag);
        ASSERT_GT (reference[0], 0.4f) << "the sweep starts loud";

        const auto reader = readerFor (fixture (encoded));
        ASSERT_NE (reader, nullptr);
        const auto decoded = firstSamples (*reader, compared + maxLag);
        EXPECT_GT (decoded[0], 0.3f) << "the first sample is the sweep's, not silence";

        // The lag at which the decoded sound matches the original best.
        const auto similarity = [&] (int lag)
        {
            double both = 0.0, ofDecoded = 0.0, ofReference = 0.0;

            for (int i = 0; i < compared; ++i)
            {
                const double d = decoded[static_cast<size_t> (std::max (0, lag) + i)];
                const double r = reference[static_cast<size_t> (std::max (0, -lag) + i)];
                both += d * r;
                ofDecoded += d * d;
                ofReference += r * r;
            }

            return both / std::sqrt (ofDecoded * ofReference + 1.0e-30);
        };

        int bestLag = -maxLag;
        auto best = similarity (bestLag);

        for (int lag = -maxLag + 1; lag <= maxLag; ++lag)
            if (const auto value = similarity (lag); value > best)
            {
                best = value;
                bestLag = lag;
            }

        EXPECT_EQ (bestLag, 0) << "samples by which the decoded sound lags behind the original";
        EXPECT_GT (similarity (0), 0.98);
    }
}

TEST (FFmpegAudioFormat, ReadsFromAnyStartAsFromTheBeginning)
{
    for (const auto* name : { "tone.mp3", "tone.m4a", "tone.opus", "tone.flac" })
    {
        SCOPED_TRACE (name);
        const auto whole = readerFor (fixture (name));
        ASSERT_NE (whole, nullptr);
        const auto length = static_cast<int> (whole->lengthInSamples);
        const auto expected = firstSamples (*whole, length + 100);

        // Forward over a gap, back to an earlier stretch, and across the end.
        const auto reader = readerFor (fixture (name));
        ASSERT_NE (reader, nullptr);

        for (const auto& [start, count] : { std::pair { 0, 1000 },
                                            std::pair { 5000, 3000 },
                                            std::pair { 1200, 700 },
                                            std::pair { 1900, 5000 },
                                            std::pair { length - 50, 150 } })
        {
            const auto got = firstSamples (*reader, count, start);

            for (int i = 0; i < count; ++i)
                ASSERT_EQ (got[static_cast<size_t> (i)], expected[static_cast<size_t> (start + i)])
                    << "sample " << start + i << " read from " << start;
        }
    }
}

TEST (FFmpegAudioFormat, AnMp3ReadInOnePieceGivesTheSamplesReadPieceByPiece)
{
    juce::MemoryBlock intact;
    ASSERT_TRUE (fixture ("sweeps-20s.mp3").loadFileAsData (intact));

    // A stretch of the first half overwritten: frames there fail, and the rest must still fall where
    // they belong however the file is read.
    auto damaged = intact;
    std::memset (static_cast<char*> (damaged.getData()) + damaged.getSize() / 4, 0x55, 3000);

    const auto readAll = [] (FFmpegAudioFormatReader& reader, int piece)
    {
        const auto length = static_cast<int> (reader.lengthInSamples);
        juce::AudioBuffer<float> all (2, length);

        for (int start = 0; start < length; start += piece)
            reader.read (&all, start, std::min (piece, length - start), start, true, true);

        return all;
    };

    for (const auto* bytes : { &intact, &damaged })
    {
        SCOPED_TRACE (bytes == &intact ? "intact" : "damaged");
        const auto piecewise = readerFor (std::make_unique<juce::MemoryInputStream> (*bytes, false));
        ASSERT_NE (piecewise, nullptr);
        if (bytes == &intact)
        {
            EXPECT_EQ (piecewise->lengthInSamples, 20 * 44100);
        }

        const auto expected = readAll (*piecewise, 4096);

        // In one piece, as the sampler reads: from the samples decoded at opening, then once more,
        // decoded afresh; and from a dropped file's stream.
        const auto whole = readerFor (std::make_unique<juce::MemoryInputStream> (*bytes, false));
        ASSERT_NE (whole, nullptr);
        const auto length = static_cast<int> (whole->lengthInSamples);
        juce::TemporaryFile file (".mp3");
        ASSERT_TRUE (file.getFile().replaceWithData (bytes->getData(), bytes->getSize()));
        const auto fromFile = readerFor (RegularFileStream::open (file.getFile()));
        ASSERT_NE (fromFile, nullptr);

        for (const auto& got : { readAll (*whole, length), readAll (*whole, length), readAll (*fromFile, length) })
        {
            ASSERT_EQ (got.getNumSamples(), expected.getNumSamples());

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < got.getNumSamples(); ++i)
                    ASSERT_EQ (got.getSample (channel, i), expected.getSample (channel, i))
                        << "channel " << channel << ", sample " << i;
        }
    }
}

TEST (FFmpegAudioFormat, ReadsTheStreamFromWhereItIsAndNothingBefore)
{
    juce::MemoryBlock tone;
    ASSERT_TRUE (fixture ("tone.wav").loadFileAsData (tone));

    // Another file's bytes first, which FFmpeg would otherwise take for the file.
    juce::MemoryBlock data;
    juce::MemoryBlock before;
    ASSERT_TRUE (fixture ("tone.mp3").loadFileAsData (before));
    data.append (before.getData(), before.getSize());
    data.append (tone.getData(), tone.getSize());

    auto stream = std::make_unique<juce::MemoryInputStream> (data, false);
    stream->setPosition (static_cast<juce::int64> (before.getSize()));
    const auto embedded = readerFor (std::move (stream));
    const auto plain = readerFor (std::make_unique<juce::MemoryInputStream> (tone, false));
    ASSERT_NE (embedded, nullptr);
    ASSERT_NE (plain, nullptr);

    EXPECT_EQ (embedded->getFormatName(), plain->getFormatName());
    EXPECT_EQ (embedded->lengthInSamples, 44100);
    EXPECT_EQ (firstSamples (*embedded, 44100), firstSamples (*plain, 44100));
}

TEST (FFmpegAudioFormat, RefusesWhatIsNotAudioAndOpensNothingThatItNames)
{
    const char* const files[] = {
        // Pictures, text and subtitles.
        "picture.png",
        "picture.jpg",
        "notes.txt",
        "subtitles.srt",
        // Videos without sound.
        "no-sound.mp4",
        "no-sound.wmv",
        // Playlists and scripts that name a playable file, whatever their own name.
        "playlist.ffconcat",
        "playlist-named.wav",
        "playlist.m3u8",
        "playlist.m3u",
        // Containers cut off before their first sound.
        "truncated-tone.wav",
        "truncated-tone.aiff",
        "truncated-tone.flac",
        "truncated-tone.ogg",
        "truncated-tone.mp3",
        "truncated-tone.m4a",
        "truncated-tone.wma",
        "truncated-tone.opus",
        "truncated-tone.webm",
        "zero-bytes.wav",
        "random-bytes.mp3",
    };

    // Only the playlists name the file in named/; no other test opens it.
    const auto named = fixture ("named");
    ASSERT_TRUE (named.getChildFile ("named-by-a-playlist.wav").existsAsFile());
    OpenWatcher watcher ({ named });
    ASSERT_TRUE (watcher.isWatching()) << std::strerror (errno);

    for (const auto* name : files)
    {
        SCOPED_TRACE (name);
        const auto file = fixture (name);
        ASSERT_TRUE (file.existsAsFile());

        EngineUnderTest engine;
        EXPECT_FALSE (engine.source.openSample (file));
        engine.source.setupSound (72);
        EXPECT_TRUE (engine.playsSine());

        // The same bytes from memory, where no file name can help.
        juce::MemoryBlock data;
        ASSERT_TRUE (file.loadFileAsData (data));
        EXPECT_EQ (readerFor (std::make_unique<juce::MemoryInputStream> (data, false)), nullptr);

        EXPECT_EQ (watcher.opened(), std::set<juce::String>()) << "files opened while reading it";
    }
}

TEST (FFmpegAudioFormat, WithoutTheLibrariesEveryFileIsRefused)
{
    // A library that is not there: the others load, and stay.
    auto names = FFmpegLibrary::systemLibraries;
    names.avformat = "libavformat-that-is-not-installed.so.59";
    const FFmpegLibrary missing (names);
    ASSERT_FALSE (missing.isLoaded());

    struct CountedStream : juce::MemoryInputStream
    {
        CountedStream (const juce::MemoryBlock& data, int& deletedCount)
            : juce::MemoryInputStream (data, false)
            , deleted (deletedCount)
        {
        }

        ~CountedStream() override { ++deleted; }

        int& deleted;
    };

    juce::MemoryBlock tone;
    ASSERT_TRUE (fixture ("tone.m4a").loadFileAsData (tone));

    FFmpegAudioFormat format ([&missing] { return missing.isLoaded() ? &missing : nullptr; });
    int deleted = 0;

    auto* kept = new CountedStream (tone, deleted);
    EXPECT_EQ (format.createReaderFor (kept, false), nullptr);
    EXPECT_EQ (deleted, 0) << "a refused stream stays the caller's when asked";
    EXPECT_EQ (format.createReaderFor (kept, true), nullptr);
    EXPECT_EQ (deleted, 1) << "and is deleted when asked";

    // The system's libraries read the same bytes.
    EXPECT_NE (readerFor (std::make_unique<juce::MemoryInputStream> (tone, false)), nullptr);
}
