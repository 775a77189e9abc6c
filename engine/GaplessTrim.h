#pragma once

#include <juce_core/juce_core.h>

struct AVFormatContext;
struct AVStream;

/** Where a stream's recording ends, where its container says so and the decoder does not apply it
    itself: an MP4's edit list (AAC's padding after the last sample), and the duration that Matroska,
    WebM and ASF state in whole milliseconds (a Vorbis or WMA stream's last frame, decoded whole).

    Only ever shortens what decoded, and never by more than the last frames' padding: a container's
    length that is larger than what decodes changes nothing, and a millisecond duration is rounded up
    so that no sample of the recording is lost. */
class GaplessTrim
{
public:
    /** The frames to keep of `decoded` that decoded from the container's stream. */
    static juce::int64
    keptFrames (const AVFormatContext& container, const AVStream& stream, int sampleRate, juce::int64 decoded);

    /** The stream's length as its container states it, in seconds (the stream's own duration, else the
        container's), or -1 when it states none: a hint for reserving room, never a length. */
    static double statedSeconds (const AVFormatContext& container, const AVStream& stream);
};
