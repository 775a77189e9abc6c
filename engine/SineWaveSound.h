#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The sine-tone mode of the synthesiser: a sound with no data that every note and channel plays.
    Any thread: it holds no state. */
class SineWaveSound : public juce::SynthesiserSound
{
public:
    SineWaveSound() = default;
    ~SineWaveSound() override = default;

    bool appliesToNote (int midiNoteNumber) override;
    bool appliesToChannel (int midiChannel) override;
};
