#pragma once

#include "engine/Instrument.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** What a plugin saves in the host's session: the preset, root note and language, and for a loaded
    file its path and its audio (the sample that plays, FLAC compressed), so that the session plays the
    same sound where the file has moved or never was.

    The saved form is versioned and checked: a state that is damaged, cut short or written by a newer
    Tindra is told apart from a good one and never half read. Any thread; no shared data. */
class TindraState
{
public:
    /** The version that this Tindra writes, and the newest that it reads. */
    static constexpr juce::uint32 currentVersion = 1;

    /** How a saved state was read. */
    enum class Reading
    {
        good,
        damaged, // cut short, altered, or not a Tindra state
        newer    // written by a newer Tindra, in a form that this one does not know
    };

    int presetId = tindra::sinePreset;
    int rootNote = tindra::defaultRootNote;
    bool chinese = true;
    /** The loaded file's full path; empty for a preset. */
    juce::String filePath;
    /** The file's sample as a FLAC stream; empty when it could not be compressed, and then the file is
        read again on restoring. */
    juce::MemoryBlock audio;

    /** The saved form. */
    juce::MemoryBlock toBinary() const;

    /** Reads a saved form into this state; leaves it as it was unless the reading is good. */
    Reading readFrom (const void* data, size_t size);

    /** The first numFrames frames of the audio as a 24-bit FLAC stream, or nothing where FLAC cannot hold
        them (a sample rate that it does not know, more than 8 channels). Lossless for recordings of up to
        24 bits; samples from floating-point recordings are rounded to 24 bits. */
    static juce::MemoryBlock encodeAudio (const juce::AudioBuffer<float>& audio, int numFrames, double sampleRate);

    bool operator== (const TindraState& other) const;
    bool operator!= (const TindraState& other) const { return !operator== (other); }
};
