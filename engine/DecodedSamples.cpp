#include "engine/DecodedSamples.h"

#include "engine/FFmpegDecoderSession.h"
#include "engine/FFmpegSampleConversion.h"
#include "engine/SampleMemoryBudget.h"

#include <algorithm>
#include <limits>
#include <new>

#if defined(__linux__)
# include <sys/mman.h>
# include <unistd.h>
#endif

namespace
{
// The budget is asked again for each so many frames that are about to be written.
constexpr juce::int64 framesPerBudgetCheck = 1 << 19;
// The most room set aside before anything decodes: 2^25 frames, three minutes at 192 kHz. Any more is
// grown into, so that a damaged header's rate and length cannot reserve gigabytes.
constexpr juce::int64 maxFramesUpFront = juce::int64 (1) << 25;
// The frames whose pages are backed at once, ahead of the decoder.
constexpr juce::int64 minFramesBacked = 4096, maxFramesBacked = 65536;
// Room past a stated length, for a length rounded in the container (e.g. to whole milliseconds): a
// 64th of it, and a hundredth of a second.
constexpr juce::int64 statedLengthShare = 64;
constexpr int secondShare = 100;
} // namespace

bool DecodedSamples::decode (FFmpegDecoderSession& session,
                             const AVFrame& first,
                             juce::int64 maxFrames,
                             juce::int64 statedFrames)
{
    release();
    streamChannels = first.ch_layout.nb_channels;
    const auto channels = std::min (2, streamChannels);
    const auto sampleRate = first.sample_rate;
    maxFrames = std::clamp<juce::int64> (maxFrames, 0, std::numeric_limits<int>::max());

    // What a header states, and a little more, up to the most set aside before anything decodes; less
    // where the system could not give that much (or a limit on the address space refuses it). Decoding
    // past it grows the room.
    const auto stated =
        statedFrames > 0
            ? std::min (maxFrames, statedFrames + statedFrames / statedLengthShare + sampleRate / secondShare)
            : maxFrames;
    const auto upFront = std::min (stated, maxFramesUpFront);
    const auto small = std::min (upFront, framesPerBudgetCheck);
    const auto budgetAllows =
        SampleMemoryBudget::allows (upFront * channels * static_cast<juce::int64> (sizeof (float)));

    if (!(budgetAllows && reserve (channels, upFront)) && !reserve (channels, small))
        return false;

    for (const auto* frame = &first; frame != nullptr && length < maxFrames; frame = session.next())
    {
        if (frame->sample_rate != sampleRate)
            break;

        const auto count = static_cast<int> (std::min<juce::int64> (frame->nb_samples, maxFrames - length));

        const auto end = length + count;

        if (end > room && !grow (end, maxFrames))
        {
            release();
            return false;
        }

        if (end > backed)
        {
            // A little ahead, but never more than a sixteenth past what has decoded.
            const auto ahead = std::min (
                room, std::max (end, backed + std::clamp<juce::int64> (length / 16, minFramesBacked, maxFramesBacked)));

            // Linux would map any amount and fail only when the pages are touched: ask the system first.
            for (; budgeted < ahead; budgeted += framesPerBudgetCheck)
                if (!SampleMemoryBudget::allows (framesPerBudgetCheck * channels *
                                                 static_cast<juce::int64> (sizeof (float))))
                {
                    release();
                    return false;
                }

            back (backed, ahead);
            backed = ahead;
        }

        copyFrameSamples (*frame, 0, count, buffer->getArrayOfWritePointers(), channels, static_cast<int> (length));
        length += count;
    }

    return true;
}

void DecodedSamples::back (juce::int64 from, juce::int64 to)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // The pages that frames [from, to) fill wholly, in one call rather than a fault for each page, which
    // costs far more in a virtual machine. Pages that the heap gives again are backed already.
    const auto page = static_cast<uintptr_t> (sysconf (_SC_PAGESIZE));

    for (int channel = 0; channel < buffer->getNumChannels(); ++channel)
    {
        const auto* samples = buffer->getReadPointer (channel);
        const auto begin = (reinterpret_cast<uintptr_t> (samples + from) + page - 1) & ~(page - 1);
        const auto end = reinterpret_cast<uintptr_t> (samples + to) & ~(page - 1);

        // Older kernels lack it, and the pages are then backed as they are written.
        if (end > begin)
            madvise (reinterpret_cast<void*> (begin), end - begin, MADV_POPULATE_WRITE);
    }
#else
    juce::ignoreUnused (from, to);
#endif
}

bool DecodedSamples::reserve (int channels, juce::int64 frames)
{
    try
    {
        // Not cleared: only what decodes is written, and only that is backed by memory.
        buffer = std::make_unique<juce::AudioBuffer<float>> (channels, static_cast<int> (frames));
        room = frames;
        return true;
    }
    catch (const std::bad_alloc&)
    {
        buffer = nullptr;
        room = 0;
        return false;
    }
}

bool DecodedSamples::grow (juce::int64 frames, juce::int64 maxFrames)
{
    // A header that understated the length: the samples so far move once for each doubling.
    const auto newRoom = std::min (maxFrames, std::max (frames, 2 * room));

    try
    {
        buffer->setSize (buffer->getNumChannels(), static_cast<int> (newRoom), true);
        room = newRoom;
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

void DecodedSamples::trimTo (juce::int64 frames) { length = std::clamp<juce::int64> (frames, 0, length); }

bool DecodedSamples::holds (juce::int64 start, int count, int numDestChannels) const noexcept
{
    return buffer != nullptr && start >= 0 && count >= 0 && start + count <= length &&
           (numDestChannels <= buffer->getNumChannels() || streamChannels <= buffer->getNumChannels());
}

void DecodedSamples::copyTo (
    juce::int64 start, int count, float* const* channels, int numDestChannels, int offset) const
{
    for (int channel = 0; channel < numDestChannels; ++channel)
        if (channels[channel] != nullptr)
        {
            const auto* in =
                buffer->getReadPointer (std::min (channel, buffer->getNumChannels() - 1), static_cast<int> (start));
            std::copy (in, in + count, channels[channel] + offset);
        }
}

std::unique_ptr<juce::AudioBuffer<float>> DecodedSamples::take()
{
    if (buffer == nullptr || length <= 0)
    {
        release();
        return nullptr;
    }

    const auto channels = buffer->getNumChannels();
    const auto frames = static_cast<int> (length);

    if (room > static_cast<juce::int64> (frames) + frames / 10)
    {
        // A header that overstated the length by more than a tenth: the room never written costs no
        // memory on Linux, but it is committed memory elsewhere, and address space everywhere.
        try
        {
            auto exact = std::make_unique<juce::AudioBuffer<float>> (channels, frames);

            for (int channel = 0; channel < channels; ++channel)
                exact->copyFrom (channel, 0, *buffer, channel, 0, static_cast<int> (length));

            buffer = std::move (exact);
        }
        catch (const std::bad_alloc&)
        {
            // The larger room stays: it is the sound's all the same.
        }
    }

    // In place: the channels stay where they are, and what lies past them is never read.
    buffer->setSize (channels, frames, true, false, true);
    auto taken = std::move (buffer);
    release();
    return taken;
}

void DecodedSamples::release() noexcept
{
    buffer = nullptr;
    length = room = budgeted = backed = 0;
}
