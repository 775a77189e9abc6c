#pragma once

#include "engine/DecodedSamples.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

class FFmpegLibrary;
class FFmpegDecoderSession;

/** Reads the first audio stream of a file through FFmpeg, as 32-bit float samples.

    Opening decodes the stream once, in one piece, up to the most that is kept (a long file's first
    minute): lengthInSamples is what decoded, never what a header states, so a file that claims hours
    and holds a second is a second long, and a file whose container rounds its duration loses nothing.
    A sampled sound takes those samples as they are (takeSamples), and reads are served from them
    until one reaches the end; after that, any read decodes afresh.

    The encoder's delay and padding that a file records (an MP3's LAME tag, an MP4's edit list, an Opus
    pre-skip) are left out, so sample 0 is the first sample of the recording. A chained stream whose rate
    changes ends where it changes. */
class FFmpegAudioFormatReader : public juce::AudioFormatReader
{
public:
    /** A reader of the stream's first audio stream, from its current position, holding at most
        maxSeconds of it; nullptr when FFmpeg finds nothing there that FFmpegAudioFormat's lists allow
        it to decode, or when the memory for what decodes cannot be had. Owns the stream only when it
        returns a reader. */
    static std::unique_ptr<FFmpegAudioFormatReader>
    open (juce::InputStream* source, const FFmpegLibrary& library, double maxSeconds);

    ~FFmpegAudioFormatReader() override;

    /** The first maxFrames frames (at most the length), up to two channels, for a sampled sound to keep:
        a buffer of exactly that many frames. They are the samples decoded at opening when they are
        still held, with no copy, else decoded again by the same rule. Null when the memory for them
        cannot be had. */
    std::unique_ptr<juce::AudioBuffer<float>> takeSamples (juce::int64 maxFrames);

    bool readSamples (int* const* destChannels,
                      int numDestChannels,
                      int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile,
                      int numSamples) override;

private:
    FFmpegAudioFormatReader (juce::InputStream* source,
                             const FFmpegLibrary& library,
                             juce::int64 streamStart,
                             const juce::String& name);

    /** Puts the next decoded frame of the stream's rate in place; false at the end. */
    bool nextFrame();
    /** Makes startSample the next sample that a read delivers; false if the stream ends before it. */
    bool moveTo (juce::int64 startSample);

    const FFmpegLibrary& ffmpeg;
    const juce::int64 streamStart;
    DecodedSamples decoded;

    // Decoding afresh, once the samples decoded at opening have been read.
    std::unique_ptr<FFmpegDecoderSession> session;
    const AVFrame* frame = nullptr;
    juce::int64 nextSample = 0; // the sample of the file that the frame's next unread sample is
    int frameOffset = 0;        // the frame's first unread sample
    int frameSamples = 0;       // its samples, read or not

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFmpegAudioFormatReader)
};
