#pragma once

extern "C"
{
#include <libavutil/frame.h>
}

/** Samples [from, from + count) of a decoded frame, whatever its sample format, into float channels,
    each written from offset on; a null channel is passed over. A channel that the frame lacks (a
    stream's channel count may change in the middle) repeats the frame's last one. Non-finite samples
    of a damaged float stream become silence. */
void copyFrameSamples (const AVFrame& frame, int from, int count, float* const* channels, int numChannels, int offset);

/** Silence into [offset, offset + count) of each channel that is not null. */
void clearSamples (float* const* channels, int numChannels, int offset, int count);
