// The sampled voice's transposition: tones in files at every rate, played across four octaves on the
// two common device rates, must come out at their own level with nothing else above -90 dB, and a tone
// pushed above the device's band must vanish rather than fold back.

#include "engine/BandLimitedSamplerVoice.h"
#include "engine/Instrument.h"
#include "engine/SamplerSource.h"
#include "tests/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace
{
using namespace tindra::test;

constexpr int blockSize = 512;
constexpr int root = tindra::defaultRootNote;
// The left channel's tone and the right channel's, at other levels so that a mix-up shows.
constexpr double leftLevel = 0.5, rightLevel = 0.25;

/** A stereo sine of exact samples, as a reader: no file format rounds it. */
class ToneReader : public juce::AudioFormatReader
{
public:
    ToneReader (double rate, double hz, juce::int64 frames)
        : juce::AudioFormatReader (nullptr, "tone")
        , toneHz (hz)
    {
        sampleRate = rate;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        numChannels = 2;
        lengthInSamples = frames;
    }

    bool readSamples (int* const* destSamples,
                      int numDestChannels,
                      int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile,
                      int numSamples) override
    {
        const double levels[] = { leftLevel, rightLevel };

        for (int channel = 0; channel < std::min (numDestChannels, 2); ++channel)
        {
            if (destSamples[channel] == nullptr)
                continue;

            auto* out = reinterpret_cast<float*> (destSamples[channel]) + startOffsetInDestBuffer;

            for (int i = 0; i < numSamples; ++i)
            {
                const auto frame = startSampleInFile + i;
                out[i] = frame < lengthInSamples
                             ? static_cast<float> (levels[channel] *
                                                   std::sin (2.0 * juce::MathConstants<double>::pi * toneHz *
                                                             static_cast<double> (frame) / sampleRate))
                             : 0.0f;
            }
        }

        return true;
    }

private:
    double toneHz;
};

struct Case
{
    double fileRate;
    double toneHz;
    int key; // semitones from the root
    double deviceRate;
};

std::ostream& operator<< (std::ostream& out, const Case& c)
{
    return out << c.toneHz << " Hz in a " << c.fileRate << " Hz file, key " << (c.key >= 0 ? "+" : "") << c.key
               << ", on a " << c.deviceRate << " Hz device";
}

class Transposition : public ::testing::TestWithParam<Case>
{
};

TEST_P (Transposition, KeepsTheTonesLevelAndAddsNothingAbove90dBDown)
{
    const auto c = GetParam();
    const auto outHz = c.toneHz * std::pow (2.0, c.key / 12.0);
    // Past the onset, then a stretch long enough for the spectrum to see 130 dB down.
    constexpr int skip = 2048, num = 16384;
    const auto ratio = std::pow (2.0, c.key / 12.0) * c.fileRate / c.deviceRate;
    const auto frames = static_cast<juce::int64> (std::ceil ((skip + num + blockSize) * ratio)) + 1000;

    juce::MidiKeyboardState keys;
    SamplerSource source (keys, nullptr);
    source.prepareToPlay (blockSize, c.deviceRate);
    ASSERT_TRUE (source.holdSample (std::make_unique<ToneReader> (c.fileRate, c.toneHz, frames)));
    source.setupSound (root);

    pressKey (keys, root + c.key);
    const auto output = render (source, skip + num);

    const auto& synth = source.getSynth();
    int sounding = 0;

    for (int i = 0; i < synth.getNumVoices(); ++i)
        if (synth.getVoice (i)->isVoiceActive())
        {
            ++sounding;
            EXPECT_NE (dynamic_cast<BandLimitedSamplerVoice*> (synth.getVoice (i)), nullptr);
        }

    ASSERT_EQ (sounding, 1) << "the note ran out of sample or did not start";

    const double levels[] = { leftLevel, rightLevel };

    for (int channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE (channel == 0 ? "left" : "right");
        const auto* samples = output.getReadPointer (channel, skip);
        const auto reference = levels[channel];

        // Above the device's band, or so near its edge that its fold-back lands above 20 kHz.
        const auto aboveTheBand = outHz > c.deviceRate - 20000.0;

        if (aboveTheBand)
        {
            EXPECT_LE (decibels (strongestSpur (samples, num, c.deviceRate, 0.0, 20.0, 20000.0), reference), -90.0)
                << "what is left of a tone at " << outHz << " Hz";
            continue;
        }

        if (outHz <= 16000.0)
        {
            EXPECT_NEAR (decibels (toneLevel (samples, num, c.deviceRate, outHz), reference), 0.0, 0.1)
                << "the level at " << outHz << " Hz";
        }

        EXPECT_LE (decibels (strongestSpur (samples, num, c.deviceRate, outHz, 20.0, 20000.0), reference), -90.0)
            << "beside a tone at " << outHz << " Hz";
    }
}

// Every file rate, on both device rates, across four octaves; tones from 100 Hz to 16 kHz or as high as
// the file's band goes, including the ones that an interpolation between two samples got worst.
INSTANTIATE_TEST_SUITE_P (FilesDevicesAndKeys,
                          Transposition,
                          ::testing::Values (
                              // A 44.1 kHz file on a 48 kHz device, as dropped on a JACK server.
                              Case { 44100, 1000, -24, 48000 },
                              Case { 44100, 1000, -12, 48000 },
                              Case { 44100, 1000, 0, 48000 },
                              Case { 44100, 1000, 12, 48000 },
                              Case { 44100, 1000, 24, 48000 },
                              Case { 44100, 9000, -24, 48000 },
                              Case { 44100, 9000, 0, 48000 },
                              Case { 44100, 9000, 7, 48000 },
                              Case { 44100, 9000, 24, 48000 }, // 36 kHz: gone
                              Case { 44100, 16000, -12, 44100 },
                              Case { 44100, 16000, 0, 48000 },
                              Case { 44100, 100, -24, 44100 },
                              Case { 44100, 4000, 12, 44100 },
                              // Old sample libraries and voice notes: the images of a 16 kHz file.
                              Case { 16000, 1000, -24, 48000 },
                              Case { 16000, 1000, 0, 48000 },
                              Case { 16000, 1000, 24, 48000 },
                              Case { 16000, 7000, -24, 44100 },
                              Case { 16000, 7000, 0, 44100 },
                              Case { 16000, 4000, 12, 48000 },
                              Case { 22050, 10000, -12, 48000 },
                              Case { 22050, 5000, 12, 44100 },
                              Case { 22050, 9000, 24, 44100 }, // 36 kHz: gone
                              Case { 48000, 16000, 0, 44100 },
                              Case { 48000, 100, 24, 48000 },
                              Case { 48000, 12000, -24, 48000 },
                              Case { 48000, 13000, 12, 44100 }, // 26 kHz: gone
                              Case { 96000, 16000, -24, 44100 },
                              Case { 96000, 4000, 24, 44100 },
                              Case { 96000, 16000, 0, 48000 },
                              Case { 96000, 1000, -12, 48000 }));

//==============================================================================
class NoteStart : public ::testing::TestWithParam<int>
{
};

/** An impulse on the sample's first frame, alone. */
class ImpulseReader : public juce::AudioFormatReader
{
public:
    ImpulseReader()
        : juce::AudioFormatReader (nullptr, "impulse")
    {
        sampleRate = 44100.0;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        numChannels = 1;
        lengthInSamples = 44100;
    }

    bool readSamples (int* const* destSamples,
                      int,
                      int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile,
                      int numSamples) override
    {
        auto* out = reinterpret_cast<float*> (destSamples[0]) + startOffsetInDestBuffer;

        for (int i = 0; i < numSamples; ++i)
            out[i] = startSampleInFile + i == 0 ? 1.0f : 0.0f;

        return true;
    }
};

TEST_P (NoteStart, TheSamplesFirstFrameSoundsOnTheNotesFirstSample)
{
    // The kernel reads both sides of the position: nothing delays the note, whichever way it is transposed.
    juce::MidiKeyboardState keys;
    SamplerSource source (keys, nullptr);
    source.prepareToPlay (blockSize, 48000.0);
    ASSERT_TRUE (source.holdSample (std::make_unique<ImpulseReader>()));
    source.setupSound (root);

    pressKey (keys, root + GetParam(), 64.0f / 127.0f);
    const auto output = render (source, blockSize);

    int loudest = 0;

    for (int i = 1; i < blockSize; ++i)
        if (std::abs (output.getSample (0, i)) > std::abs (output.getSample (0, loudest)))
            loudest = i;

    EXPECT_EQ (loudest, 0);
    EXPECT_EQ (output.getSample (1, 0), output.getSample (0, 0)) << "a mono sample plays on both sides";

    // Transposed down, the kernel sits on the impulse: it comes out whole, at the velocity's level.
    if (GetParam() <= 0)
    {
        EXPECT_NEAR (output.getSample (0, 0), 64.0f / 127.0f, 1.0e-6f) << "velocity 64";
    }
}

INSTANTIATE_TEST_SUITE_P (DownAndUp, NoteStart, ::testing::Values (-24, -1, 0, 1, 12, 24));
//==============================================================================
/** One value in every frame of a mono float sample: what a damaged or crafted file may hold. */
class ConstantReader : public juce::AudioFormatReader
{
public:
    explicit ConstantReader (float valueToRead)
        : juce::AudioFormatReader (nullptr, "constant")
        , value (valueToRead)
    {
        sampleRate = 44100.0;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        numChannels = 1;
        lengthInSamples = 44100;
    }

    bool readSamples (int* const* destSamples, int, int startOffsetInDestBuffer, juce::int64, int numSamples) override
    {
        std::fill_n (reinterpret_cast<float*> (destSamples[0]) + startOffsetInDestBuffer, numSamples, value);
        return true;
    }

private:
    float value;
};

TEST (DamagedSample, PlaysAsNumbersNoLouderThanTheVoicesLimit)
{
    struct Case
    {
        const char* description;
        float value;
        // The level of a note at velocity 1 once the kernel has settled; none where the kernel's sum of
        // infinities of both signs makes it silence or the limit.
        std::optional<float> expected;
    };

    const Case cases[] = {
        { "full scale", 1.0f, 1.0f },
        { "a little over", 1.5f, 1.5f },
        { "huge", 1.0e30f, BandLimitedSamplerVoice::loudestRead },
        { "hugely negative", -1.0e30f, -BandLimitedSamplerVoice::loudestRead },
        { "the largest float", std::numeric_limits<float>::max(), std::nullopt },
        { "infinite", std::numeric_limits<float>::infinity(), std::nullopt },
        { "not a number", std::numeric_limits<float>::quiet_NaN(), 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        juce::MidiKeyboardState keys;
        SamplerSource source (keys, nullptr);
        source.prepareToPlay (blockSize, 44100.0);
        ASSERT_TRUE (source.holdSample (std::make_unique<ConstantReader> (c.value)));
        source.setupSound (root);

        // Two notes of it, on the root and an octave up (the widened kernel), and the key's note ends.
        pressKey (keys, root);
        pressKey (keys, root + 12);
        const auto output = render (source, 4 * blockSize);
        keys.noteOff (1, root, 0.0f);
        keys.noteOff (1, root + 12, 0.0f);
        const auto after = render (source, 32 * blockSize);

        for (const auto* block : { &output, &after })
            for (int channel = 0; channel < block->getNumChannels(); ++channel)
                for (int i = 0; i < block->getNumSamples(); ++i)
                {
                    const auto sample = block->getSample (channel, i);
                    ASSERT_TRUE (std::isfinite (sample)) << "frame " << i;
                    ASSERT_LE (std::abs (sample), 2.0f * BandLimitedSamplerVoice::loudestRead) << "frame " << i;
                }

        if (c.expected.has_value())
        {
            EXPECT_NEAR (output.getSample (0, 2 * blockSize), 2.0f * *c.expected, 1.0e-3f);
        }
        EXPECT_EQ (peakLevel (after, 0, 24 * blockSize, 8 * blockSize), 0.0f) << "the notes end";
    }
}

//==============================================================================
class Release : public ::testing::TestWithParam<double>
{
};

TEST_P (Release, LastsATenthOfASecondOnTheDeviceWhateverTheFilesRate)
{
    // The release is a time: its length in the device's samples must not depend on the file's rate.
    constexpr double deviceRate = 48000.0;
    juce::MidiKeyboardState keys;
    SamplerSource source (keys, nullptr);
    source.prepareToPlay (blockSize, deviceRate);
    ASSERT_TRUE (source.holdSample (
        std::make_unique<ToneReader> (GetParam(), 100.0, static_cast<juce::int64> (GetParam() * 10))));
    source.setupSound (root);

    pressKey (keys, root);
    render (source, blockSize);
    keys.noteOff (1, root, 0.0f);
    const auto output = render (source, static_cast<int> (deviceRate * 0.2));

    int lastSounding = 0;

    for (int i = 0; i < output.getNumSamples(); ++i)
        if (std::abs (output.getSample (0, i)) > 1.0e-6f)
            lastSounding = i;

    EXPECT_NEAR (lastSounding / deviceRate, 0.1, 0.002) << "the release ends a tenth of a second after the key";
}

INSTANTIATE_TEST_SUITE_P (FileRates, Release, ::testing::Values (16000.0, 44100.0, 96000.0));
} // namespace
