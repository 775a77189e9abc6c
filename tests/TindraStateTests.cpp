// The plugin's saved state: what it keeps, how its audio is compressed, and every way in which a saved
// form can be damaged, cut short or too new.

#include "plugin/TindraState.h"
#include "tests/AudioTestSupport.h"
#include "tests/PluginTestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>
#include <zlib.h>

using namespace tindra::test;

namespace
{
// The reader owns the stream it is given, hence release(); the true has the stream deleted as well
// when no reader can be made for it. The rate is taken before decodeAll gets the reader, and is 0
// when there is none.
juce::AudioBuffer<float> decodeFile (const juce::File& file, double& rate)
{
    juce::WavAudioFormat wav;
    auto* reader = wav.createReaderFor (file.createInputStream().release(), true);
    rate = reader != nullptr ? reader->sampleRate : 0.0;
    return decodeAll (reader);
}

// The false makes the stream read straight from the caller's block without a copy, so the block
// must stay alive and unchanged until decodeAll has returned.
juce::AudioBuffer<float> decodeFlac (const juce::MemoryBlock& flac, double& rate)
{
    juce::FlacAudioFormat format;
    auto* reader = format.createReaderFor (new juce::MemoryInputStream (flac, false), true);
    rate = reader != nullptr ? reader->sampleRate : 0.0;
    return decodeAll (reader);
}

/** A saved state with a file and a second of its audio. */
TindraState fileState()
{
    double rate = 0.0;
    const auto audio = decodeFile (fixture ("stereo.wav"), rate);

    TindraState state;
    state.presetId = tindra::violaPreset;
    state.rootNote = 60;
    state.chinese = false;
    // The path is only text here and no such file needs to exist, but it must be absolute: a
    // relative one is refused when the state is read.
    state.filePath = "/home/someone/Samples/stereo.wav";
    // As many frames as the rate counts in a second.
    state.audio = TindraState::encodeAudio (audio, static_cast<int> (rate), rate);
    return state;
}

// The inner call, with Z_NULL, returns zlib's starting value, and the outer one runs over the data
// from there.
juce::uint32 crcOf (const void* data, size_t size)
{
    return static_cast<juce::uint32> (
        crc32 (crc32 (0L, Z_NULL, 0), static_cast<const Bytef*> (data), static_cast<uInt> (size)));
}

/** A saved form written field by field, as a version-1 writer lays it out, with a correct checksum: the
    form that a careful writer could have made with wrong values in it. */
juce::MemoryBlock
writeVersion1 (int preset, int root, int language, const std::string& path, const juce::MemoryBlock& audio)
{
    // The payload is built first because the header holds its size and checksum. It is three ints
    // (12 bytes), the path's size and bytes, then the audio's size and bytes; an empty path or
    // empty audio still writes its size, 0.
    juce::MemoryOutputStream payload;
    payload.writeInt (preset);
    payload.writeInt (root);
    payload.writeInt (language);
    // The size is in bytes, not characters, since a std::string counts bytes.
    payload.writeInt (static_cast<int> (path.size()));
    payload.write (path.data(), path.size());
    payload.writeInt (static_cast<int> (audio.getSize()));
    payload << audio;

    juce::MemoryOutputStream out;
    // The header takes 16 bytes: the tag at 0, the version at 4, the payload's size at 8 and its
    // checksum at 12. The checksum covers the payload alone, so a test can change the version and
    // leave the checksum correct.
    out.write ("TNDR", 4);
    out.writeInt (1);
    out.writeInt (static_cast<int> (payload.getDataSize()));
    out.writeInt (static_cast<int> (crcOf (payload.getData(), payload.getDataSize())));
    out << payload.getMemoryBlock();
    return out.getMemoryBlock();
}

// Copies the first bytes of the block; the size must not be larger than the block's own.
juce::MemoryBlock truncated (const juce::MemoryBlock& block, size_t size) { return { block.getData(), size }; }

// The block comes by value, so the caller's stays as it was and calls can be nested to change
// several bytes. The offset must lie inside the block.
juce::MemoryBlock withByte (juce::MemoryBlock block, size_t offset, char value)
{
    block[offset] = value;
    return block;
}
} // namespace

//==============================================================================
TEST (TindraState, SavedFormReadsBackAsTheSameState)
{
    TindraState piano;
    piano.presetId = tindra::pianoPreset;
    piano.rootNote = 60;

    TindraState english;
    english.chinese = false;

    auto pathOnly = fileState();
    // A path without audio is a valid state, while audio without a path is refused as damaged.
    pathOnly.audio.reset();

    auto unicodePath = fileState();
    // These 17 characters take 27 bytes in UTF-8, so a path size counted in characters would not
    // read back.
    unicodePath.filePath = juce::String::fromUTF8 ("/home/用户/采样/鼓.wav");

    const std::vector<std::pair<const char*, TindraState>> cases {
        { "the sine tone, as a new plugin has it", TindraState() },
        { "a preset at another root note", piano },
        { "English", english },
        { "a file with its audio", fileState() },
        { "a file whose audio could not be compressed", pathOnly },
        { "a path outside ASCII", unicodePath },
    };

    for (const auto& [name, state] : cases)
    {
        SCOPED_TRACE (name);
        const auto saved = state.toBinary();

        TindraState read;
        // None of the cases uses this preset, so a readFrom that left the preset alone would fail
        // the comparison.
        read.presetId = tindra::taikoPreset;
        ASSERT_EQ (read.readFrom (saved.getData(), saved.getSize()), TindraState::Reading::good);
        EXPECT_TRUE (read == state);
    }
}

TEST (TindraState, EveryDamagedFormIsRefusedAndLeavesTheStateAlone)
{
    const auto good = fileState();
    const auto saved = good.toBinary();
    // The cuts and offsets below need audio at those places. The path has 32 bytes, so the audio
    // starts at 16 + 12 + 4 + 32 + 4 = 68, well before both size / 2 and size - 100.
    ASSERT_GT (saved.getSize(), 1000u);

    const auto size = saved.getSize();
    const juce::MemoryBlock flac = good.audio;
    const std::string path = good.filePath.toStdString();

    // The damage that any saved state may come to, and then the damage that a file's state may come to.
    std::vector<std::pair<juce::String, juce::MemoryBlock>> cases;
    std::vector<std::pair<juce::String, juce::MemoryBlock>> newer;

    for (const auto& damaged : damagedStates (saved))
        (damaged.newer ? newer : cases).push_back ({ damaged.name, damaged.bytes });

    // Both lists must hold something, or the loops over them would pass without testing anything.
    ASSERT_FALSE (cases.empty());
    ASSERT_FALSE (newer.empty());

    for (const auto& [name, bytes] : newer)
    {
        SCOPED_TRACE (name);
        TindraState state;
        EXPECT_EQ (state.readFrom (bytes.getData(), bytes.getSize()), TindraState::Reading::newer);
    }

    // The first cut keeps the header, the three ints, the path's size and five bytes of the path,
    // "/home". The changed byte has one bit flipped, so it differs whatever its value was. The
    // path with a zero byte is given its length, 8, because a plain literal would end at the zero.
    const std::vector<std::pair<juce::String, juce::MemoryBlock>> fileCases {
        { "cut inside the path", truncated (saved, 16 + 12 + 4 + 5) },
        { "cut inside the audio", truncated (saved, size / 2) },
        { "a changed byte of audio", withByte (saved, size - 100, static_cast<char> (saved[size - 100] ^ 0x10)) },
        // Written with a correct checksum, but with values that this Tindra never writes.
        { "preset 0", writeVersion1 (0, 72, 1, {}, {}) },
        { "preset 5", writeVersion1 (5, 72, 1, {}, {}) },
        { "a root note that the box does not offer", writeVersion1 (2, 61, 1, {}, {}) },
        { "a root note past MIDI", writeVersion1 (2, 200, 1, {}, {}) },
        { "language 2", writeVersion1 (1, 72, 2, {}, {}) },
        { "a relative path", writeVersion1 (1, 72, 1, "Samples/stereo.wav", flac) },
        { "audio without a file", writeVersion1 (1, 72, 1, {}, flac) },
        { "a path that is not UTF-8", writeVersion1 (1, 72, 1, "/home/\xff\xfe.wav", flac) },
        { "a path with a zero byte", writeVersion1 (1, 72, 1, std::string ("/a\0b.wav", 8), flac) },
        { "a path size past the end",
          [&]
          {
              // Takes off the audio, its 4-byte size and the last 4 bytes of the path: the path's
              // size still says 32, but 28 bytes follow it.
              auto b = writeVersion1 (1, 72, 1, path, flac);
              return truncated (b, b.getSize() - flac.getSize() - 8);
          }() },
    };
    cases.insert (cases.end(), fileCases.begin(), fileCases.end());

    for (const auto& [name, bytes] : cases)
    {
        SCOPED_TRACE (name);
        TindraState state;
        // A preset other than the default, so that a refused read which reset the state would show
        // as well as one which filled in part of it.
        state.presetId = tindra::taikoPreset;
        const auto before = state;

        EXPECT_EQ (state.readFrom (bytes.getData(), bytes.getSize()), TindraState::Reading::damaged);
        EXPECT_TRUE (state == before);
    }

    // The field-by-field writer above agrees with the state's own form.
    const auto rewritten = writeVersion1 (good.presetId, good.rootNote, 0, path, flac);
    // Byte for byte, with language 0 standing for chinese = false. Without this, the hand-written
    // cases could be refused for a wrong layout instead of for the value each is meant to test.
    EXPECT_EQ (rewritten, saved);
}

TEST (TindraState, ANewerVersionIsToldApartHoweverItContinues)
{
    auto saved = TindraState().toBinary();
    // The low byte of the version, which is stored with its lowest byte first.
    saved[4] = 2;

    // The version has to be judged before the size and the checksum: the 8-byte form has neither,
    // and the longer one no longer matches its size. The last form holds 0xffffff02, which is -254
    // as a signed int, so a signed comparison would take it for an old version.
    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases {
        { "the version-1 layout", saved },
        { "nothing after the version", truncated (saved, 8) },
        { "a larger layout",
          [&]
          {
              auto b = saved;
              b.append ("more fields", 11);
              return b;
          }() },
        { "the largest version", withByte (withByte (withByte (saved, 7, '\xff'), 6, '\xff'), 5, '\xff') },
    };

    for (const auto& [name, bytes] : cases)
    {
        SCOPED_TRACE (name);
        TindraState state;
        EXPECT_EQ (state.readFrom (bytes.getData(), bytes.getSize()), TindraState::Reading::newer);
        EXPECT_TRUE (state == TindraState());
    }
}

//==============================================================================
TEST (TindraStateAudio, CompressesRecordingsOfUpTo24BitsLosslessly)
{
    struct Case
    {
        const char* file;
        int channels;
    };

    const Case cases[] = { { "tone.wav", 1 }, { "stereo.wav", 2 }, { "tone-24bit.wav", 2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        double rate = 0.0, flacRate = 0.0;
        const auto audio = decodeFile (fixture (c.file), rate);
        ASSERT_EQ (audio.getNumChannels(), c.channels);

        // The whole recording is encoded, so the lengths can be compared below.
        const auto flac = TindraState::encodeAudio (audio, audio.getNumSamples(), rate);
        const auto decoded = decodeFlac (flac, flacRate);

        EXPECT_EQ (flacRate, rate);
        ASSERT_EQ (decoded.getNumChannels(), audio.getNumChannels());
        ASSERT_EQ (decoded.getNumSamples(), audio.getNumSamples());

        // Exact equality is possible because a float holds every 24-bit integer sample without
        // rounding. The ASSERT stops at the first difference instead of reporting thousands.
        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_EQ (decoded.getSample (channel, i), audio.getSample (channel, i))
                    << "channel " << channel << ", sample " << i;

        // Smaller than the recording's own samples.
        EXPECT_LT (flac.getSize(), static_cast<size_t> (audio.getNumSamples() * c.channels * 2));
    }
}

TEST (TindraStateAudio, KeepsTheFramesAskedForAndRoundsFloatsTo24Bits)
{
    juce::AudioBuffer<float> audio (2, 1000);
    // A fixed seed gives the same samples on every run.
    juce::Random random (3);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (channel, i, random.nextFloat() * 2.0f - 1.0f);

    // Values that no integer sample can hold become full scale or silence.
    audio.setSample (0, 10, 3.0f);
    audio.setSample (0, 11, -3.0f);
    audio.setSample (1, 12, std::numeric_limits<float>::quiet_NaN());
    // Infinity is expected to become silence, like NaN, and not full scale as the finite 3.0 does.
    audio.setSample (1, 13, std::numeric_limits<float>::infinity());

    double rate = 0.0;
    // Asks for 600 of the 1000 frames, so the length shows that the count given is used and not
    // the buffer's own.
    const auto decoded = decodeFlac (TindraState::encodeAudio (audio, 600, 44100.0), rate);
    ASSERT_EQ (decoded.getNumSamples(), 600);

    for (int channel = 0; channel < 2; ++channel)
    {
        for (int i = 0; i < 600; ++i)
        {
            // These frames hold the special values, two in each channel, and are checked on their
            // own below.
            if (i >= 10 && i <= 13)
                continue;

            // One step of a 24-bit sample is 1 / 2^23, about 1.2e-7; the 1e-9 leaves room for the
            // arithmetic.
            EXPECT_NEAR (decoded.getSample (channel, i), audio.getSample (channel, i), 1.0 / (1 << 23) + 1e-9);
        }
    }

    // The largest 24-bit sample is 2^23 - 1, which decodes to just under 1.0, so this check needs
    // a tolerance. The smallest is -2^23, exactly -1.0, so the next one does not.
    EXPECT_NEAR (decoded.getSample (0, 10), 1.0f, 1e-6);
    EXPECT_EQ (decoded.getSample (0, 11), -1.0f);
    EXPECT_EQ (decoded.getSample (1, 12), 0.0f);
    EXPECT_EQ (decoded.getSample (1, 13), 0.0f);
}

TEST (TindraStateAudio, GivesNothingWhereFlacCannotHoldTheAudio)
{
    juce::AudioBuffer<float> stereo (2, 100);
    stereo.clear();
    juce::AudioBuffer<float> none (0, 100);
    juce::AudioBuffer<float> nineChannels (9, 100);
    nineChannels.clear();

    struct Case
    {
        const char* name;
        // Points at a buffer declared above, so that cases can share one without copying it.
        const juce::AudioBuffer<float>* audio;
        int frames;
        double rate;
    };

    // Each case breaks one limit and keeps the other values valid. FLAC holds at most eight
    // channels, and its 20-bit rate field ends at 1,048,575 Hz.
    const Case cases[] = {
        { "no channels", &none, 100, 44100.0 },
        { "no frames", &stereo, 0, 44100.0 },
        { "nine channels", &nineChannels, 100, 44100.0 },
        { "a rate past FLAC's", &stereo, 100, 2'000'000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // An empty block is how encodeAudio reports failure, so a caller has to check for it.
        EXPECT_TRUE (TindraState::encodeAudio (*c.audio, c.frames, c.rate).isEmpty());
    }
}
