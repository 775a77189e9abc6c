// The sine voice driven through a juce::Synthesiser, as the sampler source drives it: pitch and level
// of a held note, the release after a note-off, and how the voice writes into the output buffer.

#include "engine/SineWaveSound.h"
#include "engine/SineWaveVoice.h"
#include "tests/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
using namespace tindra::test;

constexpr double rate44k = 44100.0;
constexpr int channel1 = 1;
constexpr int releaseLength = 528; // samples: 0.99^528 is the first power of 0.99 at or below 0.005
// Float rounding of values below 0.15 plus the phase that accumulates over a few thousand samples.
constexpr float valueTolerance = 1.0e-7f;

/** A synthesiser holding the sine sound and sine voices, played by direct note calls. */
struct SineSynth
{
    explicit SineSynth (double sampleRate = rate44k, int numVoices = 1)
    {
        for (int i = 0; i < numVoices; ++i)
            synth.addVoice (new SineWaveVoice());

        synth.addSound (new SineWaveSound());
        synth.setCurrentPlaybackSampleRate (sampleRate);
    }

    /** Renders num samples from start into buffer in blocks of blockSize, as an audio device would. */
    void render (juce::AudioBuffer<float>& buffer, int start, int num, int blockSize)
    {
        const juce::MidiBuffer noMidi;

        for (int done = 0; done < num; done += blockSize)
            synth.renderNextBlock (buffer, noMidi, start + done, std::min (blockSize, num - done));
    }

    juce::AudioBuffer<float> render (int num, int numChannels = 1, int blockSize = 512)
    {
        juce::AudioBuffer<float> buffer (numChannels, num);
        buffer.clear();
        render (buffer, 0, num, blockSize);
        return buffer;
    }

    juce::SynthesiserVoice& voice (int index = 0) { return *synth.getVoice (index); }

    juce::Synthesiser synth;
};

double radiansPerSample (double hz, double sampleRate)
{
    return 2.0 * juce::MathConstants<double>::pi * hz / sampleRate;
}

/** The k-th sample of an ideal sine of that step and peak, scaled by gain. */
float idealSample (int k, double step, double peak, double gain = 1.0)
{
    return static_cast<float> (std::sin (k * step) * peak * gain);
}

/** Checks a rendered release against an exponential fade by 0.99 per sample that stops after 528 samples.
    heldSamples is the number of samples rendered before the note-off, for the phase. */
void expectRelease (const juce::AudioBuffer<float>& release, int heldSamples, double step, double peak)
{
    ASSERT_GT (release.getNumSamples(), releaseLength + 100);
    const auto* samples = release.getReadPointer (0);

    for (int k = 0; k < releaseLength; ++k)
    {
        const auto expected = idealSample (heldSamples + k, step, peak, std::pow (0.99, k));
        ASSERT_NEAR (samples[k], expected, valueTolerance) << "release sample " << k + 1;
    }

    EXPECT_NE (samples[releaseLength - 1], 0.0f) << "the 528th sample of the release still sounds";

    for (int k = releaseLength; k < release.getNumSamples(); ++k)
        ASSERT_EQ (samples[k], 0.0f) << "release sample " << k + 1 << " comes after the end of the release";
}
} // namespace

TEST (SineWaveVoice, HeldNoteHasTheNotesPitchAndAPeakOfVelocityTimes0_15)
{
    struct Case
    {
        int note;
        float velocity;
        double sampleRate, hz, peak;
    };

    const Case cases[] = {
        { 69, 1.0f, rate44k, 440.0, 0.15 },
        { 72, 0.5f, rate44k, 523.2511306011972, 0.075 },
        { 57, 0.25f, rate44k, 220.0, 0.0375 },
        // The step follows the voice's sample rate.
        { 69, 0.8f, 48000.0, 440.0, 0.12 },
    };

    constexpr int numSamples = 8192;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::formatted ("note %d, velocity %.2f, %.0f Hz", c.note, c.velocity, c.sampleRate)
                          .toStdString());
        SineSynth sine (c.sampleRate);
        sine.synth.noteOn (channel1, c.note, c.velocity);
        // Blocks of 100 samples: the phase must run on across block boundaries.
        const auto output = sine.render (numSamples, 1, 100);

        EXPECT_NEAR (
            peakFrequency (output.getReadPointer (0), numSamples, c.sampleRate, c.hz * 0.9, c.hz * 1.1), c.hz, 0.02);
        EXPECT_NEAR (peakLevel (output, 0), c.peak, c.peak * 1.0e-4);

        const auto step = radiansPerSample (c.hz, c.sampleRate);

        for (int k = 0; k < numSamples; ++k)
            ASSERT_NEAR (output.getSample (0, k), idealSample (k, step, c.peak), valueTolerance) << "sample " << k;
    }
}

TEST (SineWaveVoice, ReleaseLasts528SamplesAndFreesTheVoiceWhateverTheBlockSize)
{
    // 528 = 8 x 64 + 16 = 5 x 100 + 28 = 512 + 16: the release carries on over block boundaries;
    // 527 and 528 put its last sample just after and right at the end of a block.
    constexpr int blockSizes[] = { 64, 100, 512, 527, 528 };
    constexpr int heldSamples = 300;
    const auto step = radiansPerSample (440.0, rate44k);

    for (const auto blockSize : blockSizes)
    {
        SCOPED_TRACE ("block size " + std::to_string (blockSize));
        SineSynth sine;
        sine.synth.noteOn (channel1, 69, 1.0f);
        sine.render (heldSamples, 1, blockSize);

        sine.synth.noteOff (channel1, 69, 0.0f, true);
        ASSERT_TRUE (sine.voice().isVoiceActive()) << "the voice plays on while it releases";

        const auto release = sine.render (3 * releaseLength, 1, blockSize);
        expectRelease (release, heldSamples, step, 0.15);
        EXPECT_FALSE (sine.voice().isVoiceActive());
        EXPECT_EQ (sine.voice().getCurrentlyPlayingNote(), -1);
    }
}

TEST (SineWaveVoice, SecondNoteOffDuringTheReleaseDoesNotRestartIt)
{
    constexpr int heldSamples = 300, beforeSecondNoteOff = 200, blockSize = 64;
    SineSynth sine;
    sine.synth.noteOn (channel1, 69, 1.0f);
    sine.render (heldSamples, 1, blockSize);

    juce::AudioBuffer<float> release (1, 3 * releaseLength);
    release.clear();
    sine.synth.noteOff (channel1, 69, 0.0f, true);
    sine.render (release, 0, beforeSecondNoteOff, blockSize);
    // A repeated note-off, as a MIDI device may send, reaches the releasing voice again.
    sine.synth.noteOff (channel1, 69, 0.0f, true);
    sine.render (release, beforeSecondNoteOff, release.getNumSamples() - beforeSecondNoteOff, blockSize);

    expectRelease (release, heldSamples, radiansPerSample (440.0, rate44k), 0.15);
    EXPECT_FALSE (sine.voice().isVoiceActive());
}

TEST (SineWaveVoice, StopWithoutTailOffSilencesAtOnce)
{
    struct Case
    {
        const char* name;
        std::function<void (juce::Synthesiser&)> stop;
    };

    const Case cases[] = {
        { "note-off without tail-off", [] (juce::Synthesiser& s) { s.noteOff (channel1, 69, 0.0f, false); } },
        // A new device rate stops every note at once.
        { "sample-rate change", [] (juce::Synthesiser& s) { s.setCurrentPlaybackSampleRate (48000.0); } },
    };

    for (const auto& c : cases)
    {
        for (const bool duringRelease : { false, true })
        {
            SCOPED_TRACE (std::string (c.name) + (duringRelease ? ", during the release" : ", while held"));
            SineSynth sine;
            sine.synth.noteOn (channel1, 69, 1.0f);
            sine.render (300, 1, 512);

            if (duringRelease)
            {
                sine.synth.noteOff (channel1, 69, 0.0f, true);
                sine.render (100, 1, 512);
            }

            c.stop (sine.synth);
            EXPECT_FALSE (sine.voice().isVoiceActive());

            // The next block must come back exactly as it went in.
            juce::AudioBuffer<float> buffer (2, 512);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (ch, i, 0.25f + 0.001f * static_cast<float> (i % 7));

            juce::AudioBuffer<float> before (buffer);
            sine.render (buffer, 0, buffer.getNumSamples(), 512);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    ASSERT_EQ (buffer.getSample (ch, i), before.getSample (ch, i)) << "channel " << ch << ", " << i;
        }
    }
}

TEST (SineWaveVoice, EveryChannelGetsTheSameValues)
{
    for (const int numChannels : { 1, 2, 6 })
    {
        SCOPED_TRACE (std::to_string (numChannels) + " channels");
        SineSynth sine;
        sine.synth.noteOn (channel1, 72, 1.0f);
        juce::AudioBuffer<float> buffer (numChannels, 2048);
        buffer.clear();
        sine.render (buffer, 0, 1000, 100);
        sine.synth.noteOff (channel1, 72, 0.0f, true);
        sine.render (buffer, 1000, 1048, 100);

        EXPECT_NEAR (peakLevel (buffer, 0, 0, 1000), 0.15f, 1.0e-4f);
        EXPECT_GT (peakLevel (buffer, 0, 1000, releaseLength), 0.1f);

        for (int ch = 1; ch < numChannels; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_EQ (buffer.getSample (ch, i), buffer.getSample (0, i)) << "channel " << ch << ", " << i;
    }
}

TEST (SineWaveVoice, AddsToWhatTheBufferHolds)
{
    constexpr int numSamples = 2048, heldSamples = 700;

    // The same note once into silence and once into a buffer that holds a signal already.
    const auto play = [] (juce::AudioBuffer<float>& buffer)
    {
        SineSynth sine;
        sine.synth.noteOn (channel1, 69, 0.7f);
        sine.render (buffer, 0, heldSamples, 256);
        sine.synth.noteOff (channel1, 69, 0.0f, true);
        sine.render (buffer, heldSamples, numSamples - heldSamples, 256);
    };

    juce::AudioBuffer<float> alone (2, numSamples);
    alone.clear();
    play (alone);

    juce::AudioBuffer<float> background (2, numSamples);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
            background.setSample (ch, i, (ch == 0 ? 0.3f : -0.2f) * std::cos (0.01f * static_cast<float> (i)));

    juce::AudioBuffer<float> mixed (background);
    play (mixed);

    ASSERT_GT (peakLevel (alone, 0), 0.1f);

    // Exactly background plus tone, sample for sample; after the release, the background alone.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
            ASSERT_EQ (mixed.getSample (ch, i), background.getSample (ch, i) + alone.getSample (ch, i))
                << "channel " << ch << ", " << i;
}
