#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** Looks over a file's headers, the way that JUCE's own reader of its format will walk them, and
    turns away the files on which that reader is known to crash, hang or read out of bounds, before
    the reader is made: some MP3 frames, and some WAV and AIFF chunks (each case is described in the
    .cpp, beside the JUCE code that it keeps us from). Reads headers only, never the audio. */
class DecoderScreen
{
public:
    /** Whether JUCE's reader of this format can read the data, from the stream's position, without
        meeting one of those faults. Leaves the stream where it was. */
    static bool isSafeToRead (const juce::AudioFormat& format, juce::InputStream& data);
};
