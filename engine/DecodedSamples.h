#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

class FFmpegDecoderSession;
struct AVFrame;

/** A stream's samples as they decode, up to the most that the sampler keeps, written once, straight
    into the buffer that the sampled sound goes on to hold: the stream's first two channels (all that
    the sound plays). The
    reader's length is their count, whatever a header states; the decoder itself leaves out the
    encoder's delay and padding that a file records, so the count is the recording's.

    A stated length only decides how much room is reserved at first; decoding past it grows the room.
    Room is address space until it is written (the system backs a page when it is first touched), so
    room that a header overstates costs no memory, and taking the samples gives up what was not used. */
class DecodedSamples
{
public:
    /** Decodes the session, whose last frame is first, for at most maxFrames frames of first's rate; it
        stops early at the stream's end or where the rate changes (a chained Ogg's next link). Reserves
        room for statedFrames first (-1: none stated). Returns false, holding nothing, when the memory
        for what decodes cannot be had. */
    bool decode (FFmpegDecoderSession& session, const AVFrame& first, juce::int64 maxFrames, juce::int64 statedFrames);

    /** Keeps only the first frames (a recording's end that the container gives). */
    void trimTo (juce::int64 frames);

    /** The frames that decoded. */
    juce::int64 getLength() const noexcept { return length; }

    /** Whether frames [start, start + count) are held for this many channels. */
    bool holds (juce::int64 start, int count, int numDestChannels) const noexcept;

    /** Frames [start, start + count), which must be held, into the channels from offset on. A channel
        past the stream's repeats its last, as a frame's would. */
    void copyTo (juce::int64 start, int count, float* const* channels, int numDestChannels, int offset) const;

    /** The samples, for a sound to keep: getLength() frames, in room at most a tenth larger. Nothing is
        held afterwards. Null when nothing is held. */
    std::unique_ptr<juce::AudioBuffer<float>> take();

    /** Gives the samples back to the system. */
    void release() noexcept;

private:
    /** A buffer with room for this many frames; false when the memory cannot be had. */
    bool reserve (int channels, juce::int64 frames);
    /** Has the system back the pages of frames [from, to) of each channel now. */
    void back (juce::int64 from, juce::int64 to);
    /** At least this much room, up to the most that decodes; false when the memory cannot be had. */
    bool grow (juce::int64 frames, juce::int64 maxFrames);

    std::unique_ptr<juce::AudioBuffer<float>> buffer;
    int streamChannels = 0;
    juce::int64 length = 0;
    juce::int64 room = 0;     // frames that fit
    juce::int64 budgeted = 0; // frames that the memory budget has allowed
    juce::int64 backed = 0;   // frames whose pages the system has been asked to back
};
