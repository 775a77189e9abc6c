#include "engine/DecodedSamples.h"

#include "engine/FFmpegDecoderSession.h"
#include "engine/FFmpegSampleConversion.h"
#include "engine/SampleMemoryBudget.h"

#include <algorithm>

#if defined(_WIN32)
# include <windows.h>
#else
# include <sys/mman.h>
#endif

namespace
{
// The budget is asked again after so many chunks, for the next so many.
constexpr size_t chunksPerBudgetCheck = 64;

float* mapChunk (size_t bytes)
{
#if defined(_WIN32)
    return static_cast<float*> (VirtualAlloc (nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
#else
    // Populated at once: one call rather than a fault for each page, which costs far more in a virtual
    // machine.
    void* memory = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return memory != MAP_FAILED ? static_cast<float*> (memory) : nullptr;
#endif
}

void unmapChunk (float* chunk, size_t bytes)
{
#if defined(_WIN32)
    juce::ignoreUnused (bytes);
    VirtualFree (chunk, 0, MEM_RELEASE);
#else
    munmap (chunk, bytes);
#endif
}
} // namespace

DecodedSamples::~DecodedSamples() { releaseAll(); }

bool DecodedSamples::decode (FFmpegDecoderSession& session, const AVFrame& first, int channels, juce::int64 maxFrames)
{
    releaseAll();
    numChannels = channels;
    channelPointers.assign (static_cast<size_t> (channels), nullptr);
    length = 0;
    const auto sampleRate = first.sample_rate;

    for (const auto* frame = &first; frame != nullptr && length < maxFrames; frame = session.next())
    {
        if (frame->sample_rate != sampleRate)
            break;

        const auto count = static_cast<int> (std::min<juce::int64> (frame->nb_samples, maxFrames - length));

        if (!append (*frame, 0, count))
        {
            releaseAll();
            length = 0;
            return false;
        }
    }

    return true;
}

bool DecodedSamples::append (const AVFrame& frame, int from, int count)
{
    const auto chunkBytes = static_cast<size_t> (chunkFrames) * static_cast<size_t> (numChannels) * sizeof (float);

    while (count > 0)
    {
        const auto within = static_cast<int> (length % chunkFrames);

        if (within == 0)
        {
            // Linux would map any amount and fail only when the pages are touched: ask the system first.
            if (chunks.size() % chunksPerBudgetCheck == 0 &&
                !SampleMemoryBudget::allows (static_cast<juce::int64> (chunkBytes * chunksPerBudgetCheck)))
                return false;

            auto* chunk = mapChunk (chunkBytes);

            if (chunk == nullptr)
                return false;

            chunks.push_back (chunk);
        }

        const auto piece = std::min (count, chunkFrames - within);
        for (int channel = 0; channel < numChannels; ++channel)
            channelPointers[static_cast<size_t> (channel)] = channelOf (chunks.size() - 1, channel);

        copyFrameSamples (frame, from, piece, channelPointers.data(), numChannels, within);
        from += piece;
        count -= piece;
        length += piece;
    }

    return true;
}

float* DecodedSamples::channelOf (size_t chunk, int channel) const noexcept
{
    return chunks[chunk] + static_cast<size_t> (channel) * chunkFrames;
}

void DecodedSamples::trimTo (juce::int64 frames)
{
    if (frames >= length)
        return;

    // The chunks wholly past the new end go now.
    const auto chunkBytes = static_cast<size_t> (chunkFrames) * static_cast<size_t> (numChannels) * sizeof (float);
    const auto needed = static_cast<size_t> ((std::max<juce::int64> (0, frames) + chunkFrames - 1) / chunkFrames);

    while (chunks.size() > std::max (needed, firstHeld))
    {
        if (chunks.back() != nullptr)
            unmapChunk (chunks.back(), chunkBytes);

        chunks.pop_back();
    }

    length = std::max<juce::int64> (0, frames);
}

bool DecodedSamples::holds (juce::int64 start, int count) const noexcept
{
    return start >= 0 && count >= 0 && start + count <= length &&
           static_cast<size_t> (start / chunkFrames) >= firstHeld;
}

void DecodedSamples::copyTo (
    juce::int64 start, int count, float* const* channels, int numDestChannels, int offset) const
{
    while (count > 0)
    {
        const auto chunk = static_cast<size_t> (start / chunkFrames);
        const auto within = static_cast<int> (start % chunkFrames);
        const auto piece = std::min (count, chunkFrames - within);

        for (int channel = 0; channel < numDestChannels; ++channel)
            if (channels[channel] != nullptr)
            {
                // A channel past the stream's repeats its last, as a frame's would.
                const auto* in = channelOf (chunk, std::min (channel, numChannels - 1)) + within;
                std::copy (in, in + piece, channels[channel] + offset);
            }

        start += piece;
        offset += piece;
        count -= piece;
    }
}

void DecodedSamples::releaseBefore (juce::int64 frame)
{
    const auto chunkBytes = static_cast<size_t> (chunkFrames) * static_cast<size_t> (numChannels) * sizeof (float);
    // The chunk holding the last frame goes too once that frame has been read.
    const auto end =
        frame >= length ? chunks.size() : static_cast<size_t> (std::max<juce::int64> (0, frame) / chunkFrames);

    for (; firstHeld < end && firstHeld < chunks.size(); ++firstHeld)
    {
        unmapChunk (chunks[firstHeld], chunkBytes);
        chunks[firstHeld] = nullptr;
    }
}

void DecodedSamples::releaseAll()
{
    releaseBefore (length);
    chunks.clear();
    firstHeld = 0;
}
