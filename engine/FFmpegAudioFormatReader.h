#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>
#include <vector>

class FFmpegLibrary;

/** Reads the first audio stream of a file through FFmpeg, as 32-bit float samples written straight
    into the caller's buffer: no copy of the whole file is ever held. A long read of an MP3 from a file
    or from memory is decoded in two halves on two threads, which give the same samples.

    The encoder's delay and padding that a file records (an MP3's LAME tag, an MP4's edit list, an Opus
    pre-skip) are left out, so sample 0 is the first sample of the recording. lengthInSamples is exact
    where the container states it in samples or where counting the stream's packets gives it; for ASF and
    Matroska, which give a duration in milliseconds, it is that duration. Samples past the decoded audio
    read as silence. */
class FFmpegAudioFormatReader : public juce::AudioFormatReader
{
public:
    /** A reader of the stream's first audio stream, from its current position, or nullptr when FFmpeg
        finds nothing there that FFmpegAudioFormat's lists allow it to decode. Owns the stream only when
        it returns a reader. */
    static std::unique_ptr<FFmpegAudioFormatReader> open (juce::InputStream* source, const FFmpegLibrary& library);

    ~FFmpegAudioFormatReader() override;

    /** Reads on from where the last read ended without looking back; any other start decodes afresh
        from the beginning (the sampler reads each file once, from its start). */
    bool readSamples (int* const* destChannels,
                      int numDestChannels,
                      int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile,
                      int numSamples) override;

    /** Whether lengthInSamples is the count of samples in the stream rather than an estimate from a
        duration in milliseconds. */
    bool hasExactLength() const noexcept { return exactLength; }

    /** Whether the last read was decoded in two halves side by side. */
    bool wasLastReadSplit() const noexcept { return lastReadSplit; }

private:
    class Decoder;

    /** A packet where a decoder may start: its byte in the stream, and the sample that it starts on. */
    struct SplitPoint
    {
        juce::int64 bytePosition;
        juce::int64 firstSample;
    };

    /** Where a second decoder starts, and the first sample of its half. */
    struct Split
    {
        SplitPoint leadIn;
        juce::int64 firstSample;
    };

    FFmpegAudioFormatReader (juce::InputStream* source,
                             const FFmpegLibrary& library,
                             juce::int64 streamStart,
                             std::unique_ptr<Decoder> decoder,
                             const juce::String& name);

    /** Puts the next decoded frame in place; false at the end of the stream. */
    bool nextFrame();
    /** Makes startSample the next sample that a read delivers; false if the stream ends before it. */
    bool moveTo (juce::int64 startSample);

    /** For a read long enough to decode in two halves, where the second starts; none to read on one thread. */
    std::optional<Split> splitFor (juce::int64 start, int numSamples) const;

    /** Decodes a second stream over the same bytes from the split's lead-in on, writing the samples from
        the split's first sample to endSample; returns the sample that it reached. */
    juce::int64 decodeFrom (juce::InputStream& stream,
                            const Split& split,
                            juce::int64 endSample,
                            int* const* destChannels,
                            int numDestChannels,
                            int destOffsetOfFirstSample) const;

    const FFmpegLibrary& ffmpeg;
    const juce::int64 streamStart;
    std::unique_ptr<Decoder> decoder;
    bool exactLength = false;
    std::vector<SplitPoint> splitPoints;
    bool lastReadSplit = false;

    juce::int64 nextSample = 0; // the sample of the file that the frame's next unread sample is
    int frameOffset = 0;        // the frame's first unread sample
    int frameSamples = 0;       // its samples, read or not

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFmpegAudioFormatReader)
};
