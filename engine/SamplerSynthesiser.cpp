#include "engine/SamplerSynthesiser.h"

#include <algorithm>

juce::SynthesiserVoice*
SamplerSynthesiser::findVoiceToSteal (juce::SynthesiserSound* soundToPlay, int, int midiNoteNumber) const
{
    jassert (!voices.isEmpty() && voices.size() <= maxVoices);

    // The voices that could play the sound, oldest first; on the stack, as this runs on the audio thread.
    std::array<juce::SynthesiserVoice*, maxVoices> usable {};
    int numUsable = 0;
    // Protected unless nothing else can go: the lowest and highest notes still held.
    juce::SynthesiserVoice* low = nullptr;
    juce::SynthesiserVoice* top = nullptr;

    for (auto* voice : voices)
    {
        if (numUsable == maxVoices || !voice->canPlaySound (soundToPlay))
            continue;

        usable[static_cast<size_t> (numUsable++)] = voice;

        if (!voice->isPlayingButReleased())
        {
            const auto note = voice->getCurrentlyPlayingNote();

            if (low == nullptr || note < low->getCurrentlyPlayingNote())
                low = voice;

            if (top == nullptr || note > top->getCurrentlyPlayingNote())
                top = voice;
        }
    }

    if (numUsable == 0)
        return nullptr;

    const auto begin = usable.begin(), end = usable.begin() + numUsable;
    // std::sort, unlike std::stable_sort, takes no buffer from the heap.
    std::sort (begin,
               end,
               [] (const juce::SynthesiserVoice* a, const juce::SynthesiserVoice* b)
               { return a->wasStartedBefore (*b); });

    // One note held alone is the lowest, not the highest too.
    if (top == low)
        top = nullptr;

    const auto oldest = [&] (auto&& suits) -> juce::SynthesiserVoice*
    {
        const auto found = std::find_if (begin, end, suits);
        return found != end ? *found : nullptr;
    };
    const auto unprotected = [&] (const juce::SynthesiserVoice* v) { return v != low && v != top; };

    if (auto* v = oldest ([&] (const juce::SynthesiserVoice* voice)
                          { return voice->getCurrentlyPlayingNote() == midiNoteNumber; }))
        return v;

    if (auto* v = oldest ([&] (const juce::SynthesiserVoice* voice)
                          { return unprotected (voice) && voice->isPlayingButReleased(); }))
        return v;

    if (auto* v =
            oldest ([&] (const juce::SynthesiserVoice* voice) { return unprotected (voice) && !voice->isKeyDown(); }))
        return v;

    if (auto* v = oldest (unprotected))
        return v;

    return top != nullptr ? top : low;
}
