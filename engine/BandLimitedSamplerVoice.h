#pragma once

#include "engine/SincKernel.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Plays a SampledSound: the note's pitch against the sound's root note, the velocity as its level, the
    sound's envelope; the note ends when its release does, or with its sample. The sample is read
    through a band-limited kernel rather than between two neighbouring samples.

    Whatever the ratio of the sample's rate, the device's rate and the note's pitch, what would land
    above the device's Nyquist frequency is filtered out, not folded back: transposed up, the kernel
    widens and its cutoff follows the device's band. The kernel reads samples on both sides of the
    position, so a note still starts on its first sample.

    Threads: the synthesiser calls every member under its lock, on the audio thread (or on the thread
    that changes the sample rate). Everything the voice needs is made when it is constructed: while it
    plays it takes no lock and allocates nothing.
*/
class BandLimitedSamplerVoice : public juce::SynthesiserVoice
{
public:
    /** Transposed up by more than this many source samples per output sample, the kernel stops
        widening (and what lies between this ratio's band and the note's folds back): six octaves. */
    static constexpr double widestRatio = 64.0;

    /** The loudest a note's sample may be read, whatever a damaged file holds: far above full scale and
        what the kernel's ripple adds to it, yet two notes and the sine tone's stay within ±4. A sample
        that is not a number reads as silence. */
    static constexpr float loudestRead = 1.8f;

    BandLimitedSamplerVoice();
    ~BandLimitedSamplerVoice() override;

    bool canPlaySound (juce::SynthesiserSound* sound) override;
    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound* sound, int pitchWheel) override;
    void stopNote (float velocity, bool allowTailOff) override;
    // The sample plays at its key's pitch alone.
    void pitchWheelMoved (int) override {}
    void controllerMoved (int, int) override {}
    void renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    /** How many source samples the voice advances for each output sample of the current note. */
    double getPitchRatio() const noexcept { return pitchRatio; }

private:
    /** The sample's two channels (the second the first's copy for a mono sample) at the position. */
    void interpolate (const juce::AudioBuffer<float>& data, float& left, float& right) noexcept;
    void interpolateAtSourceRate (const juce::AudioBuffer<float>& data, float& left, float& right) noexcept;
    void interpolateBelowSourceRate (const juce::AudioBuffer<float>& data, float& left, float& right) noexcept;

    const SincKernel& kernel;
    double pitchRatio = 0.0;
    double sourceSamplePosition = 0.0;
    float lgain = 0.0f, rgain = 0.0f;
    juce::ADSR adsr;
    // The playing sound's length in frames: the kernel reads silence past it, and the note ends there.
    int soundLength = 0;
    // The samples under the kernel near the sample's ends, and the taps of a widened kernel.
    std::vector<float> window;
    std::vector<float> widenedTaps;

    JUCE_LEAK_DETECTOR (BandLimitedSamplerVoice)
};
