/*
 * Adds a sine to the output sample by sample, with a phaseStep of zero meaning silent and a
 * releaseGain of zero meaning held. startNote sets both, stopNote either begins the release or
 * silences at once, and renderNextBlock ends the note itself once the release has faded.
 */
#include "engine/SineWaveVoice.h"

#include "engine/SineWaveSound.h"

#include <cmath>

bool SineWaveVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    return dynamic_cast<SineWaveSound*> (sound) != nullptr;
}

void SineWaveVoice::startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int)
{
    phase = 0.0;
    // A finished release leaves this above zero, and the new note would then fade from its first
    // sample.
    releaseGain = 0.0;
    amplitude = static_cast<double> (velocity) * 0.15;
    // Radians per sample: note 69 gives 440 Hz, about 0.0627 at a rate of 44100, and note 81 twice
    // that.
    phaseStep =
        std::pow (2.0, (midiNoteNumber - 69) / 12.0) * 440.0 / getSampleRate() * 2.0 * juce::MathConstants<double>::pi;
}

void SineWaveVoice::stopNote (float, bool allowTailOff)
{
    if (allowTailOff)
    {
        // A second note-off during the release must not restart it.
        if (releaseGain == 0.0)
            releaseGain = 1.0;
    }
    else
    {
        clearCurrentNote();
        phaseStep = 0.0;
    }
}

void SineWaveVoice::pitchWheelMoved (int) {}

void SineWaveVoice::controllerMoved (int, int) {}

void SineWaveVoice::renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    if (phaseStep == 0.0)
        return;

    const auto numChannels = outputBuffer.getNumChannels();

    if (releaseGain > 0.0)
    {
        while (--numSamples >= 0)
        {
            const auto value = static_cast<float> (std::sin (phase) * amplitude * releaseGain);

            // Added rather than written, as other voices sound in the same buffer.
            for (int channel = numChannels; --channel >= 0;)
                outputBuffer.addSample (channel, startSample, value);

            phase += phaseStep;
            ++startSample;
            releaseGain *= 0.99;

            // 0.99^528 is the first power at or below 0.005: the release is 528 samples long.
            if (releaseGain <= 0.005)
            {
                // The voice becomes free only here, so the tail is heard out.
                clearCurrentNote();
                phaseStep = 0.0;
                break;
            }
        }
    }
    else
    {
        while (--numSamples >= 0)
        {
            const auto value = static_cast<float> (std::sin (phase) * amplitude);

            for (int channel = numChannels; --channel >= 0;)
                outputBuffer.addSample (channel, startSample, value);

            phase += phaseStep;
            ++startSample;
        }
    }
}
