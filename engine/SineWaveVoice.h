#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Plays a SineWaveSound: a plain sine at 0.15 times the velocity, with a short exponential release.

    Threads: the synthesiser calls every member under its lock, on the audio thread (or on the thread
    that changes the sample rate); the voice itself takes no lock and allocates nothing.
*/
class SineWaveVoice : public juce::SynthesiserVoice
{
public:
    SineWaveVoice() = default;
    ~SineWaveVoice() override = default;

    bool canPlaySound (juce::SynthesiserSound* sound) override;
    void startNote (int midiNoteNumber,
                    float velocity,
                    juce::SynthesiserSound* sound,
                    int currentPitchWheelPosition) override;
    void stopNote (float velocity, bool allowTailOff) override;
    void pitchWheelMoved (int newPitchWheelValue) override;
    void controllerMoved (int controllerNumber, int newControllerValue) override;
    void renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) override;
    using SynthesiserVoice::renderNextBlock;

private:
    double phase = 0.0;
    double phaseStep = 0.0;
    double amplitude = 0.0;
    double releaseGain = 0.0;

    JUCE_LEAK_DETECTOR (SineWaveVoice)
};
