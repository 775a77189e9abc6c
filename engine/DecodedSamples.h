#pragma once

#include <juce_core/juce_core.h>

#include <vector>

class FFmpegDecoderSession;
struct AVFrame;

/** A stream's samples as they decode, up to the most that the sampler keeps: the reader's length is
    their count, whatever a header states. The decoder itself leaves out the encoder's delay and padding
    that a file records, so the count is the recording's.

    Held in chunks of whole pages, mapped for this alone, so that each is returned to the system as soon
    as it has been read: a load adds the sound's memory and never keeps a second copy of it. */
class DecodedSamples
{
public:
    DecodedSamples() = default;
    ~DecodedSamples();

    DecodedSamples (const DecodedSamples&) = delete;
    DecodedSamples& operator= (const DecodedSamples&) = delete;

    /** Decodes the session, whose last frame is first, for at most maxFrames frames of first's rate and
        numChannels channels; it stops early at the stream's end or where the rate changes (a chained
        Ogg's next link). Returns false, holding nothing, when the memory for them cannot be had. */
    bool decode (FFmpegDecoderSession& session, const AVFrame& first, int numChannels, juce::int64 maxFrames);

    /** Keeps only the first frames (a recording's end that the container gives). */
    void trimTo (juce::int64 frames);

    /** The frames that decoded. */
    juce::int64 getLength() const noexcept { return length; }

    /** Whether frames [start, start + count) are still held. */
    bool holds (juce::int64 start, int count) const noexcept;

    /** Frames [start, start + count), which must be held, into the channels from offset on. */
    void copyTo (juce::int64 start, int count, float* const* channels, int numDestChannels, int offset) const;

    /** Gives the chunks that hold only frames before this one back to the system. */
    void releaseBefore (juce::int64 frame);

    /** The frames that a chunk holds. */
    static constexpr int chunkFrames = 8192;

private:
    /** Appends the frame's samples [from, from + count). */
    bool append (const AVFrame& frame, int from, int count);
    float* channelOf (size_t chunk, int channel) const noexcept;
    void releaseAll();

    int numChannels = 0;
    juce::int64 length = 0;
    std::vector<float*> chunks; // null once released
    std::vector<float*> channelPointers;
    size_t firstHeld = 0;
};
