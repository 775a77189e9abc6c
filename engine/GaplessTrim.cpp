#include "engine/GaplessTrim.h"

extern "C"
{
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>

namespace
{
// Padding beyond the recording's end: a few codec frames at most. A stated end further from what
// decoded than this is a wrong header, not padding, and is not followed.
constexpr juce::int64 maxTrimmedFrames = 8192;
} // namespace

juce::int64
GaplessTrim::keptFrames (const AVFormatContext& container, const AVStream& stream, int sampleRate, juce::int64 decoded)
{
    const juce::String demuxer (container.iformat != nullptr ? container.iformat->name : "");
    const auto inMilliseconds = demuxer == "asf" || demuxer.startsWith ("matroska");
    const auto editList = demuxer.startsWith ("mov");

    if (!(inMilliseconds || editList) || sampleRate <= 0)
        return decoded;

    // In doubles: a crafted duration or padding cannot overflow them.
    const auto seconds = statedSeconds (container, stream);
    const auto statedFrames = std::ceil (seconds * sampleRate - 1.0e-6) -
                              static_cast<double> (std::max (0, stream.codecpar->initial_padding));

    if (seconds <= 0.0 || !std::isfinite (statedFrames) || statedFrames >= static_cast<double> (decoded) ||
        statedFrames < static_cast<double> (decoded - maxTrimmedFrames))
        return decoded;

    return std::max<juce::int64> (1, static_cast<juce::int64> (statedFrames));
}

double GaplessTrim::statedSeconds (const AVFormatContext& container, const AVStream& stream)
{
    // Matroska states the duration for the whole file only.
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0 && stream.time_base.num > 0 &&
        stream.time_base.den > 0)
        return static_cast<double> (stream.duration) * stream.time_base.num / stream.time_base.den;

    if (container.duration != AV_NOPTS_VALUE && container.duration > 0)
        return static_cast<double> (container.duration) / AV_TIME_BASE;

    return -1.0;
}
