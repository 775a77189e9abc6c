#include "engine/FFmpegSampleConversion.h"

#include <algorithm>
#include <cmath>

namespace
{
template <typename Sample> float toFloat (Sample value);

template <> float toFloat (uint8_t value) { return (static_cast<float> (value) - 128.0f) * (1.0f / 128.0f); }

template <> float toFloat (int16_t value) { return static_cast<float> (value) * (1.0f / 32768.0f); }

template <> float toFloat (int32_t value) { return static_cast<float> (value) * (1.0f / 2147483648.0f); }

template <> float toFloat (int64_t value)
{
    return static_cast<float> (static_cast<double> (value) * (1.0 / 9223372036854775808.0));
}

// A damaged float file may hold NaN or infinity, which would poison everything mixed after it.
template <> float toFloat (float value) { return std::isfinite (value) ? value : 0.0f; }

template <> float toFloat (double value)
{
    const auto single = static_cast<float> (value);
    return std::isfinite (single) ? single : 0.0f;
}

template <typename Sample>
void copyChannel (const AVFrame& frame, bool planar, int channel, int from, int count, float* out)
{
    const auto numChannels = frame.ch_layout.nb_channels;

    if (planar)
    {
        const auto* in = reinterpret_cast<const Sample*> (frame.extended_data[channel]) + from;

        for (int i = 0; i < count; ++i)
            out[i] = toFloat (in[i]);
    }
    else
    {
        const auto* in = reinterpret_cast<const Sample*> (frame.extended_data[0]) + from * numChannels + channel;

        for (int i = 0; i < count; ++i)
            out[i] = toFloat (in[i * numChannels]);
    }
}

/** Samples [from, from + count) of the frame into the channels, each at offset. A channel that the
    frame lacks (its count may change in the middle of a stream) repeats the frame's last one. */
} // namespace

void copyFrameSamples (const AVFrame& frame, int from, int count, float* const* channels, int numChannels, int offset)
{
    const auto format = static_cast<AVSampleFormat> (frame.format);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        if (channels[channel] == nullptr)
            continue;

        auto* const out = channels[channel] + offset;
        const auto source = std::min (channel, frame.ch_layout.nb_channels - 1);

        switch (format)
        {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_U8P:
            copyChannel<uint8_t> (frame, format == AV_SAMPLE_FMT_U8P, source, from, count, out);
            break;
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P:
            copyChannel<int16_t> (frame, format == AV_SAMPLE_FMT_S16P, source, from, count, out);
            break;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P:
            copyChannel<int32_t> (frame, format == AV_SAMPLE_FMT_S32P, source, from, count, out);
            break;
        case AV_SAMPLE_FMT_S64:
        case AV_SAMPLE_FMT_S64P:
            copyChannel<int64_t> (frame, format == AV_SAMPLE_FMT_S64P, source, from, count, out);
            break;
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP:
            copyChannel<float> (frame, format == AV_SAMPLE_FMT_FLTP, source, from, count, out);
            break;
        case AV_SAMPLE_FMT_DBL:
        case AV_SAMPLE_FMT_DBLP:
            copyChannel<double> (frame, format == AV_SAMPLE_FMT_DBLP, source, from, count, out);
            break;
        case AV_SAMPLE_FMT_NONE:
        case AV_SAMPLE_FMT_NB:
        default:
            std::fill (out, out + count, 0.0f);
            break;
        }
    }
}

void clearSamples (float* const* channels, int numChannels, int offset, int count)
{
    for (int channel = 0; channel < numChannels; ++channel)
        if (channels[channel] != nullptr)
            std::fill_n (channels[channel] + offset, count, 0.0f);
}
