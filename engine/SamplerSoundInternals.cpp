#include "engine/SamplerSoundInternals.h"

// The members named below, the four frames past the end and what the constructor does with an empty
// reader are JUCE 7.0.5's: look again before building with another JUCE.
static_assert (JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
               "written against JUCE 7.0.5");

namespace
{
// An explicit instantiation may name private members; the friend function it defines hands out the
// member pointer.
template <typename Member, typename Member::Type pointer> struct PrivateMember
{
    friend typename Member::Type memberPointer (Member) { return pointer; }
};

struct SoundRate
{
    using Type = double juce::SamplerSound::*;
    friend Type memberPointer (SoundRate);
};

struct SoundRoot
{
    using Type = int juce::SamplerSound::*;
    friend Type memberPointer (SoundRoot);
};

struct SoundLength
{
    using Type = int juce::SamplerSound::*;
    friend Type memberPointer (SoundLength);
};

struct SoundEnvelope
{
    using Type = juce::ADSR::Parameters juce::SamplerSound::*;
    friend Type memberPointer (SoundEnvelope);
};

struct SoundAudio
{
    using Type = std::unique_ptr<juce::AudioBuffer<float>> juce::SamplerSound::*;
    friend Type memberPointer (SoundAudio);
};

template struct PrivateMember<SoundRate, &juce::SamplerSound::sourceSampleRate>;
template struct PrivateMember<SoundRoot, &juce::SamplerSound::midiRootNote>;
template struct PrivateMember<SoundLength, &juce::SamplerSound::length>;
template struct PrivateMember<SoundEnvelope, &juce::SamplerSound::params>;
template struct PrivateMember<SoundAudio, &juce::SamplerSound::data>;

/** A reader with a rate and no frames: JUCE's constructor then reads and allocates nothing. */
class NoFrames : public juce::AudioFormatReader
{
public:
    explicit NoFrames (double rate)
        : juce::AudioFormatReader (nullptr, "no frames")
    {
        sampleRate = rate;
    }

    bool readSamples (int* const*, int, int, juce::int64, int) override { return false; }
};
} // namespace

double SamplerSoundInternals::sourceSampleRate (const juce::SamplerSound& sound) noexcept
{
    return sound.*memberPointer (SoundRate {});
}

int SamplerSoundInternals::rootNote (const juce::SamplerSound& sound) noexcept
{
    return sound.*memberPointer (SoundRoot {});
}

int SamplerSoundInternals::length (const juce::SamplerSound& sound) noexcept
{
    return sound.*memberPointer (SoundLength {});
}

const juce::ADSR::Parameters& SamplerSoundInternals::envelope (const juce::SamplerSound& sound) noexcept
{
    return sound.*memberPointer (SoundEnvelope {});
}

juce::SamplerSound* SamplerSoundInternals::withAudio (const juce::String& name,
                                                      std::unique_ptr<juce::AudioBuffer<float>> audio,
                                                      double sampleRate,
                                                      const juce::BigInteger& midiNotes,
                                                      int midiNoteForNormalPitch,
                                                      double attackTimeSecs,
                                                      double releaseTimeSecs)
{
    jassert (audio != nullptr && audio->getNumSamples() > framesPastTheEnd && audio->getNumChannels() <= 2);

    NoFrames noFrames (sampleRate);
    auto* sound = new juce::SamplerSound (name, noFrames, midiNotes, midiNoteForNormalPitch, 0.0, 0.0, 0.0);

    // What the constructor sets from a reader that has frames.
    sound->*memberPointer (SoundLength {}) = audio->getNumSamples() - framesPastTheEnd;
    auto& envelope = sound->*memberPointer (SoundEnvelope {});
    envelope.attack = static_cast<float> (attackTimeSecs);
    envelope.release = static_cast<float> (releaseTimeSecs);
    sound->*memberPointer (SoundAudio {}) = std::move (audio);
    return sound;
}
