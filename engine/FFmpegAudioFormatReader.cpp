#include "engine/FFmpegAudioFormatReader.h"

#include "engine/FFmpegDecoderSession.h"
#include "engine/FFmpegLibrary.h"
#include "engine/FFmpegSampleConversion.h"
#include "engine/GaplessTrim.h"
#include "engine/Instrument.h"

#include <algorithm>
#include <cmath>

namespace
{
// A file whose first sound is further in than this is damaged beyond use.
constexpr int maxPacketsBeforeTheFirstFrame = 1000;
} // namespace

std::unique_ptr<FFmpegAudioFormatReader>
FFmpegAudioFormatReader::open (juce::InputStream* source, const FFmpegLibrary& library, double maxSeconds)
{
    if (source == nullptr)
        return {};

    const auto start = source->getPosition();
    FFmpegDecoderSession session (library, *source, start);

    if (!session.isOpen())
        return {};

    const auto* first = session.next (maxPacketsBeforeTheFirstFrame);

    if (first == nullptr)
        return {};

    const auto sampleRate = first->sample_rate;
    const auto numChannels = first->ch_layout.nb_channels;

    // A rate that no device plays is refused before anything decodes: a damaged header's gigahertz would
    // otherwise decode up to a minute of it first.
    if (sampleRate < tindra::minSampleRate || sampleRate > tindra::maxSampleRate)
        return {};

    const auto maxFrames = static_cast<juce::int64> (std::max (0.0, maxSeconds) * sampleRate);
    const juce::String demuxer (session.demuxerName());
    const auto name = "FFmpeg " + demuxer.upToFirstOccurrenceOf (",", false, false) + " " + session.decoderName();

    std::unique_ptr<FFmpegAudioFormatReader> reader (new FFmpegAudioFormatReader (source, library, start, name));

    auto& decoded = reader->decoded;
    const auto stated = GaplessTrim::statedSeconds (session.container(), session.audioStream()) * sampleRate;
    const auto statedFrames = std::isfinite (stated) && stated > 0.0 && stated < static_cast<double> (maxFrames)
                                  ? static_cast<juce::int64> (stated)
                                  : (stated > 0.0 ? maxFrames : -1);

    if (decoded.decode (session, *first, maxFrames, statedFrames))
        decoded.trimTo (
            GaplessTrim::keptFrames (session.container(), session.audioStream(), sampleRate, decoded.getLength()));

    if (decoded.getLength() <= 0)
    {
        // The stream stays the caller's.
        reader->input = nullptr;
        return {};
    }

    reader->sampleRate = sampleRate;
    reader->numChannels = static_cast<unsigned int> (numChannels);
    reader->lengthInSamples = reader->decoded.getLength();
    reader->bitsPerSample = 32;
    reader->usesFloatingPointData = true;
    return reader;
}

FFmpegAudioFormatReader::FFmpegAudioFormatReader (juce::InputStream* source,
                                                  const FFmpegLibrary& library,
                                                  juce::int64 startOfStream,
                                                  const juce::String& name)
    : juce::AudioFormatReader (source, name)
    , ffmpeg (library)
    , streamStart (startOfStream)
{
}

FFmpegAudioFormatReader::~FFmpegAudioFormatReader() = default;

bool FFmpegAudioFormatReader::nextFrame()
{
    frame = session != nullptr ? session->next() : nullptr;

    // The same rule as at opening: the stream ends where its rate changes.
    if (frame != nullptr && frame->sample_rate != static_cast<int> (sampleRate))
        frame = nullptr;

    frameOffset = 0;
    frameSamples = frame != nullptr ? frame->nb_samples : 0;
    return frame != nullptr;
}

bool FFmpegAudioFormatReader::moveTo (juce::int64 startSample)
{
    if (session == nullptr || startSample < nextSample)
    {
        session = std::make_unique<FFmpegDecoderSession> (ffmpeg, *input, streamStart);
        frame = nullptr;
        nextSample = 0;
        frameOffset = frameSamples = 0;

        if (!session->isOpen())
            return false;
    }

    while (nextSample < startSample)
    {
        if (frameOffset == frameSamples && !nextFrame())
            return false;

        const auto skipped =
            static_cast<int> (std::min<juce::int64> (frameSamples - frameOffset, startSample - nextSample));
        frameOffset += skipped;
        nextSample += skipped;
    }

    return true;
}

bool FFmpegAudioFormatReader::readSamples (int* const* destChannels,
                                           int numDestChannels,
                                           int startOffsetInDestBuffer,
                                           juce::int64 startSampleInFile,
                                           int numSamples)
{
    clearSamplesBeyondAvailableLength (
        destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples, lengthInSamples);

    if (numSamples <= 0)
        return true;

    // Written as floats (usesFloatingPointData).
    auto* const* channels = reinterpret_cast<float* const*> (destChannels);

    if (decoded.holds (startSampleInFile, numSamples, numDestChannels))
    {
        decoded.copyTo (startSampleInFile, numSamples, channels, numDestChannels, startOffsetInDestBuffer);

        // Read to the end, as in one pass: they are not needed again.
        if (startSampleInFile + numSamples >= lengthInSamples)
            decoded.release();

        return true;
    }

    // The samples decoded at opening have been read or taken: decode them again, by the same rule.
    decoded.release();
    int done = 0;

    if (moveTo (startSampleInFile))
    {
        while (done < numSamples)
        {
            if (frameOffset == frameSamples && !nextFrame())
                break;

            const auto count = std::min (frameSamples - frameOffset, numSamples - done);
            copyFrameSamples (*frame, frameOffset, count, channels, numDestChannels, startOffsetInDestBuffer + done);
            frameOffset += count;
            nextSample += count;
            done += count;
        }
    }

    // Past the end of what decodes, silence.
    clearSamples (channels, numDestChannels, startOffsetInDestBuffer + done, numSamples - done);
    return true;
}

std::unique_ptr<juce::AudioBuffer<float>> FFmpegAudioFormatReader::takeSamples (juce::int64 maxFrames)
{
    const auto frames = std::min (lengthInSamples, maxFrames);

    if (frames <= 0)
        return {};

    if (!decoded.holds (0, static_cast<int> (frames), 0))
    {
        // Taken or read already: decoded again, by the rule of the opening and as far as it went then.
        // The stream is this pass's alone meanwhile.
        session = nullptr;
        nextSample = 0;
        frameOffset = frameSamples = 0;
        FFmpegDecoderSession again (ffmpeg, *input, streamStart);
        const auto* first = again.isOpen() ? again.next (maxPacketsBeforeTheFirstFrame) : nullptr;

        if (first == nullptr || first->sample_rate != static_cast<int> (sampleRate) ||
            !decoded.decode (again, *first, frames, frames))
        {
            decoded.release();
            return {};
        }
    }

    decoded.trimTo (frames);
    return decoded.take();
}
