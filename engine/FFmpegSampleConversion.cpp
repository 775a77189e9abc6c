/*
 * Converts a range of decoded audio into float channels scaled to about -1 to 1. copyFrameSamples
 * turns the frame's runtime format into a sample type and a planar flag, copyFrame deals out the
 * output channels, and the toFloat specialisation for the type scales each value. No state is kept
 * between calls. The caller must keep from + count within the frame and offset + count within each
 * output channel.
 */
#include "engine/FFmpegSampleConversion.h"

#include <algorithm>
#include <cmath>

namespace
{
template <typename Sample> float toFloat (Sample value);

// Unsigned bytes are centred on 128: 0 gives -1, 128 gives 0 and 255 gives 0.9921875.
template <> float toFloat (uint8_t value) { return (static_cast<float> (value) - 128.0f) * (1.0f / 128.0f); }

template <> float toFloat (int16_t value) { return static_cast<float> (value) * (1.0f / 32768.0f); }

// A float holds 24 significant bits, so the largest values round up and 2147483647 gives exactly
// 1.0.
template <> float toFloat (int32_t value) { return static_cast<float> (value) * (1.0f / 2147483648.0f); }

template <> float toFloat (int64_t value)
{
    // Scaled in double and narrowed last, so that rounding to float happens once, at the end.
    return static_cast<float> (static_cast<double> (value) * (1.0 / 9223372036854775808.0));
}

// A damaged float file may hold NaN or infinity, which would poison everything mixed after it.
template <> float toFloat (float value) { return std::isfinite (value) ? value : 0.0f; }

template <> float toFloat (double value)
{
    // Narrowed before the test, so that a finite double too large for a float, such as 1e300, also
    // ends as silence.
    const auto single = static_cast<float> (value);
    return std::isfinite (single) ? single : 0.0f;
}

template <typename Sample>
void copyChannel (const AVFrame& frame, bool planar, int channel, int from, int count, float* out)
{
    const auto numChannels = frame.ch_layout.nb_channels;

    if (planar)
    {
        // Planar data has one plane per channel; extended_data reaches them all, where data stops
        // at eight.
        const auto* in = reinterpret_cast<const Sample*> (frame.extended_data[channel]) + from;

        for (int i = 0; i < count; ++i)
            out[i] = toFloat (in[i]);
    }
    else
    {
        // Interleaved data sits in one plane: in stereo, channel 1 of frame 10 is value 10 * 2 + 1
        // = 21.
        const auto* in = reinterpret_cast<const Sample*> (frame.extended_data[0]) + from * numChannels + channel;

        for (int i = 0; i < count; ++i)
            out[i] = toFloat (in[i * numChannels]);
    }
}

/** Interleaved stereo into two channels in one pass: the compiler vectorises a stride it knows. */
template <typename Sample> void copyStereoPair (const AVFrame& frame, int from, int count, float* left, float* right)
{
    const auto* in = reinterpret_cast<const Sample*> (frame.extended_data[0]) + from * 2;

    for (int i = 0; i < count; ++i)
    {
        left[i] = toFloat (in[2 * i]);
        right[i] = toFloat (in[2 * i + 1]);
    }
}

template <typename Sample>
void copyFrame (
    const AVFrame& frame, bool planar, int from, int count, float* const* channels, int numChannels, int offset)
{
    int channel = 0;

    // The pair is written together, so both outputs must exist; otherwise the loop below handles
    // each channel by itself.
    if (!planar && frame.ch_layout.nb_channels == 2 && numChannels >= 2 && channels[0] != nullptr &&
        channels[1] != nullptr)
    {
        copyStereoPair<Sample> (frame, from, count, channels[0] + offset, channels[1] + offset);
        channel = 2;
    }

    // Starts at 2 after the stereo pass. The index is capped at the frame's last channel: a mono
    // frame feeds outputs 0 and 1 from channel 0.
    for (; channel < numChannels; ++channel)
        if (channels[channel] != nullptr)
            copyChannel<Sample> (frame,
                                 planar,
                                 std::min (channel, frame.ch_layout.nb_channels - 1),
                                 from,
                                 count,
                                 channels[channel] + offset);
}
} // namespace

void copyFrameSamples (const AVFrame& frame, int from, int count, float* const* channels, int numChannels, int offset)
{
    const auto format = static_cast<AVSampleFormat> (frame.format);

    switch (format)
    {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
        return copyFrame<uint8_t> (frame, format == AV_SAMPLE_FMT_U8P, from, count, channels, numChannels, offset);
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
        return copyFrame<int16_t> (frame, format == AV_SAMPLE_FMT_S16P, from, count, channels, numChannels, offset);
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
        return copyFrame<int32_t> (frame, format == AV_SAMPLE_FMT_S32P, from, count, channels, numChannels, offset);
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_S64P:
        return copyFrame<int64_t> (frame, format == AV_SAMPLE_FMT_S64P, from, count, channels, numChannels, offset);
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
        return copyFrame<float> (frame, format == AV_SAMPLE_FMT_FLTP, from, count, channels, numChannels, offset);
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP:
        return copyFrame<double> (frame, format == AV_SAMPLE_FMT_DBLP, from, count, channels, numChannels, offset);
    // An unknown format still fills the range, with silence, so no stale samples remain there.
    case AV_SAMPLE_FMT_NONE:
    case AV_SAMPLE_FMT_NB:
    default:
        return clearSamples (channels, numChannels, offset, count);
    }
}

void clearSamples (float* const* channels, int numChannels, int offset, int count)
{
    for (int channel = 0; channel < numChannels; ++channel)
        if (channels[channel] != nullptr)
            std::fill_n (channels[channel] + offset, count, 0.0f);
}
