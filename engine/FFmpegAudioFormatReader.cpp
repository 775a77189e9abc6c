#include "engine/FFmpegAudioFormatReader.h"

#include "engine/FFmpegAudioFormat.h"
#include "engine/FFmpegLibrary.h"
#include "engine/RegularFileStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>

namespace
{
constexpr int ioBufferBytes = 1 << 16;
// A file whose first sound is further in than this is damaged beyond use.
constexpr int maxPacketsBeforeTheFirstFrame = 1000;
// Past this many packets in a row that fail to decode, the rest of the file is taken as silence.
constexpr int maxFailedPacketsInARow = 100;
// Counting a long file's samples stops here: the sampler keeps far less.
constexpr double maxCountedSeconds = 20.0 * 60.0;

// A read of an MP3 at least this long is decoded in two halves side by side. Where the second half
// starts, MPEG audio frames depend on the bytes of the frames before them (the bit reservoir, up to
// 511 bytes back) and on the frame before (the overlap of its transform): decoding from at least this
// many bytes and frames earlier gives the same samples as decoding from the start.
constexpr double minSecondsToSplit = 10.0;
constexpr juce::int64 splitLeadInBytes = 4096;
constexpr int splitLeadInPackets = 3;
// Where a split may start is noted for one packet in so many, over the first minutes only.
constexpr int packetsPerSplitPoint = 4;
constexpr double maxSplitSeconds = 10.0 * 60.0;

/** A second stream over the same bytes, for a second decoder: a file's, or memory's. */
std::unique_ptr<juce::InputStream> duplicateOf (juce::InputStream& stream)
{
    if (auto* file = dynamic_cast<RegularFileStream*> (&stream))
        return file->duplicate();

    if (auto* memory = dynamic_cast<juce::MemoryInputStream*> (&stream))
        return std::make_unique<juce::MemoryInputStream> (memory->getData(), memory->getDataSize(), false);

    return {};
}

bool isListed (const char* name, const char* list)
{
    const auto length = std::strlen (name);

    for (const char* item = list; item != nullptr && *item != 0;)
    {
        const char* const end = std::strchr (item, ',');
        const auto itemLength = end != nullptr ? static_cast<size_t> (end - item) : std::strlen (item);

        if (itemLength == length && std::strncmp (item, name, length) == 0)
            return true;

        item = end != nullptr ? end + 1 : nullptr;
    }

    return false;
}

juce::uint32 littleEndian32 (const uint8_t* bytes)
{
    return juce::uint32 (bytes[0]) | (juce::uint32 (bytes[1]) << 8) | (juce::uint32 (bytes[2]) << 16) |
           (juce::uint32 (bytes[3]) << 24);
}

//==============================================================================
// Sample conversion straight into the caller's float channels.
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
void copySamples (const AVFrame& frame, int from, int count, int* const* channels, int numChannels, int offset)
{
    const auto format = static_cast<AVSampleFormat> (frame.format);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        if (channels[channel] == nullptr)
            continue;

        auto* const out = reinterpret_cast<float*> (channels[channel]) + offset;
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

void clearChannels (int* const* channels, int numChannels, int offset, int count)
{
    for (int channel = 0; channel < numChannels; ++channel)
        if (channels[channel] != nullptr)
            std::fill_n (reinterpret_cast<float*> (channels[channel]) + offset, count, 0.0f);
}
} // namespace

//==============================================================================
/** One pass over the stream: FFmpeg's demuxer on a private I/O context over it, and the decoder of
    its first audio stream. */
class FFmpegAudioFormatReader::Decoder
{
public:
    /** Without trimming, the encoder's delay and padding stay in: a decoder that starts in the middle
        of a stream has none to leave out. */
    Decoder (const FFmpegLibrary& library,
             juce::InputStream& sourceStream,
             juce::int64 startOfStream,
             bool trimEncoderDelay = true)
        : ff (library)
        , source (sourceStream)
        , start (startOfStream)
    {
        if (!source.setPosition (start))
            return;

        auto* buffer = static_cast<unsigned char*> (ff.malloc (ioBufferBytes));
        io = buffer != nullptr ? ff.allocIOContext (buffer, ioBufferBytes, 0, this, read, nullptr, seek) : nullptr;

        if (io == nullptr)
        {
            ff.freep (&buffer);
            return;
        }

        format = ff.allocFormatContext();

        if (format == nullptr)
            return;

        // Bytes come from the stream alone: any demuxer that asks to open another resource (a playlist's
        // entry, a reference in a movie) is turned away, whatever it names.
        format->pb = io;
        FFmpegLibrary::keepQuiet (*format);
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        format->io_open = refuseToOpen;
        format->format_whitelist = ff.strdup (FFmpegAudioFormat::allowedDemuxers);
        format->codec_whitelist = ff.strdup (FFmpegAudioFormat::allowedDecoders);
        format->protocol_whitelist = ff.strdup ("");

        if (format->format_whitelist == nullptr || format->codec_whitelist == nullptr ||
            format->protocol_whitelist == nullptr || ff.openInput (&format, "", nullptr, nullptr) < 0)
        {
            // A context that failed to open has been freed already.
            if (format != nullptr && format->iformat == nullptr)
                ff.closeInput (&format);

            format = nullptr;
            return;
        }

        for (unsigned int i = 0; i < format->nb_streams; ++i)
        {
            auto* candidate = format->streams[i];

            if (stream == nullptr && candidate->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                stream = candidate;
            else
                candidate->discard = AVDISCARD_ALL;
        }

        if (stream == nullptr)
            return;

        const auto* decoder = ff.findDecoder (stream->codecpar->codec_id);

        if (decoder == nullptr || decoder->type != AVMEDIA_TYPE_AUDIO ||
            !isListed (decoder->name, FFmpegAudioFormat::allowedDecoders))
            return;

        codec = ff.allocCodecContext (decoder);
        packet = ff.packetAlloc();
        frame = ff.frameAlloc();

        if (codec == nullptr || packet == nullptr || frame == nullptr ||
            ff.parametersToContext (codec, stream->codecpar) < 0)
        {
            freeCodec();
            return;
        }

        codec->thread_count = 1;
        FFmpegLibrary::keepQuiet (*codec);
        codec->pkt_timebase = stream->time_base;

        if (!trimEncoderDelay)
            codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
        codec->codec_whitelist = ff.strdup (FFmpegAudioFormat::allowedDecoders);

        if (codec->codec_whitelist == nullptr || ff.openCodec (codec, decoder, nullptr) < 0)
        {
            freeCodec();
            return;
        }

        decoderName = decoder->name;
    }

    ~Decoder()
    {
        freeCodec();

        if (format != nullptr)
            ff.closeInput (&format);

        if (io != nullptr)
        {
            ff.freep (&io->buffer);
            ff.freeIOContext (&io);
        }
    }

    Decoder (const Decoder&) = delete;
    Decoder& operator= (const Decoder&) = delete;

    bool isOpen() const noexcept { return codec != nullptr; }

    /** The frame that next() returned last. */
    const AVFrame& current() const noexcept { return *frame; }

    /** The next frame with samples in it, or nullptr at the end of the stream. Valid until the next call. */
    const AVFrame* next (int maxPackets = std::numeric_limits<int>::max())
    {
        for (int packets = 0;;)
        {
            const auto received = ff.receiveFrame (codec, frame);

            if (received == 0)
            {
                if (frame->nb_samples > 0 && frame->sample_rate > 0 && frame->ch_layout.nb_channels > 0 &&
                    frame->extended_data != nullptr)
                    return frame;

                continue;
            }

            if (received == AVERROR_EOF || draining || packets++ >= maxPackets)
                return nullptr;

            if (received != AVERROR (EAGAIN) && ++failuresInARow > maxFailedPacketsInARow)
                return nullptr;

            if (!readPacket())
            {
                // Whatever the decoder still holds comes out before the end.
                ff.sendPacket (codec, nullptr);
                draining = true;
                continue;
            }

            if (ff.sendPacket (codec, packet) < 0)
            {
                if (++failuresInARow > maxFailedPacketsInARow)
                    return nullptr;
            }
            else
            {
                failuresInARow = 0;
            }

            ff.packetUnref (packet);
        }
    }

    /** The samples that the stream's packets hold, less the encoder's delay and padding that they mark
        for leaving out, without decoding them; -1 when a packet does not say how long it is. Notes
        where a decoder may start in the middle of the stream, and the sample that it starts on. */
    juce::int64 countPacketSamples (int sampleRate, std::vector<SplitPoint>& splitPoints)
    {
        const AVRational perSample { 1, sampleRate };
        const auto limit = static_cast<juce::int64> (maxCountedSeconds * sampleRate);
        const auto splitLimit = static_cast<juce::int64> (maxSplitSeconds * sampleRate);
        juce::int64 duration = 0, trimmed = 0, skippedAtStart = 0;

        for (juce::int64 packets = 0; readPacket(); ++packets)
        {
            const auto packetDuration = packet->duration;
            size_t size = 0;
            const auto* skip = ff.packetSideData (packet, AV_PKT_DATA_SKIP_SAMPLES, &size);

            if (skip != nullptr && size >= 8)
            {
                skippedAtStart += juce::int64 (littleEndian32 (skip));
                trimmed += juce::int64 (littleEndian32 (skip)) + juce::int64 (littleEndian32 (skip + 4));
            }

            const auto firstSample = ff.rescale (duration, stream->time_base, perSample) - skippedAtStart;

            if (packets % packetsPerSplitPoint == 0 && packet->pos >= 0 && firstSample > 0 && firstSample < splitLimit)
                splitPoints.push_back ({ packet->pos, firstSample });

            ff.packetUnref (packet);

            if (packetDuration <= 0)
                return -1;

            duration += packetDuration;

            if (ff.rescale (duration, stream->time_base, perSample) > limit)
                break;
        }

        return std::max<juce::int64> (0, ff.rescale (duration, stream->time_base, perSample) - trimmed);
    }

    /** The samples that decoding the stream gives. */
    juce::int64 countDecodedSamples (int sampleRate)
    {
        const auto limit = static_cast<juce::int64> (maxCountedSeconds * sampleRate);
        juce::int64 count = 0;

        while (count <= limit)
            if (const auto* decoded = next())
                count += decoded->nb_samples;
            else
                break;

        return count;
    }

    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    const char* decoderName = nullptr;

private:
    /** The next packet of the stream into `packet`; false at its end or on an error it cannot pass. */
    bool readPacket()
    {
        while (ff.readFrame (format, packet) >= 0)
        {
            if (packet->stream_index == stream->index)
                return true;

            ff.packetUnref (packet);
        }

        return false;
    }

    void freeCodec()
    {
        ff.freeCodecContext (&codec);
        ff.packetFree (&packet);
        ff.frameFree (&frame);
    }

    static int read (void* opaque, uint8_t* buffer, int size)
    {
        const auto bytes = static_cast<Decoder*> (opaque)->source.read (buffer, size);
        return bytes > 0 ? bytes : AVERROR_EOF;
    }

    static int64_t seek (void* opaque, int64_t offset, int whence)
    {
        auto& decoder = *static_cast<Decoder*> (opaque);
        const auto total = decoder.source.getTotalLength();
        const auto size = total >= decoder.start ? total - decoder.start : -1;
        juce::int64 target = 0;

        switch (whence & ~AVSEEK_FORCE)
        {
        case AVSEEK_SIZE:
            return size >= 0 ? size : AVERROR (ENOSYS);
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = decoder.source.getPosition() - decoder.start + offset;
            break;
        case SEEK_END:
            if (size < 0)
                return AVERROR (ENOSYS);
            target = size + offset;
            break;
        default:
            return AVERROR (EINVAL);
        }

        if (target < 0 || target > std::numeric_limits<juce::int64>::max() - decoder.start ||
            !decoder.source.setPosition (decoder.start + target))
            return AVERROR (EINVAL);

        return target;
    }

    static int refuseToOpen (AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
    {
        return AVERROR (EPERM);
    }

    const FFmpegLibrary& ff;
    juce::InputStream& source;
    const juce::int64 start;
    AVIOContext* io = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    bool draining = false;
    int failuresInARow = 0;
};

//==============================================================================
std::unique_ptr<FFmpegAudioFormatReader> FFmpegAudioFormatReader::open (juce::InputStream* source,
                                                                        const FFmpegLibrary& library)
{
    if (source == nullptr)
        return {};

    const auto start = source->getPosition();
    auto decoder = std::make_unique<Decoder> (library, *source, start);

    if (!decoder->isOpen())
        return {};

    const auto* first = decoder->next (maxPacketsBeforeTheFirstFrame);

    if (first == nullptr)
        return {};

    const auto sampleRate = first->sample_rate;
    const auto numChannels = first->ch_layout.nb_channels;
    const auto* stream = decoder->stream;
    const juce::String demuxer (decoder->format->iformat->name);
    const auto name = "FFmpeg " + demuxer.upToFirstOccurrenceOf (",", false, false) + " " + decoder->decoderName;

    // ASF and Matroska state durations in milliseconds; the others in samples, or in a unit that holds
    // them. An MP3's LAME tag gives its padding only through the packets, so those are counted.
    const auto inMilliseconds = demuxer == "asf" || demuxer.startsWith ("matroska");
    juce::int64 length = -1;
    std::vector<SplitPoint> splitPoints;

    if (demuxer != "mp3" && stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
    {
        const auto stated = library.rescale (stream->duration, stream->time_base, AVRational { 1, sampleRate });
        length = stated - std::max (0, stream->codecpar->initial_padding);

        // Uncompressed samples cannot outnumber the bytes that hold them.
        const auto bits = library.bitsPerSample (stream->codecpar->codec_id);
        const auto bytes = source->getTotalLength() - start;

        if (bits > 0 && bytes > 0)
            length = std::min (length, bytes * 8 / (juce::int64 (bits) * numChannels));
    }
    else
    {
        decoder = nullptr;
        Decoder counter (library, *source, start);
        length = counter.isOpen() ? counter.countPacketSamples (sampleRate, splitPoints) : -1;

        // Only MPEG audio's frames are known to decode alike from the middle (see minSecondsToSplit).
        if (demuxer != "mp3" || length < 0)
            splitPoints.clear();

        if (length < 0)
        {
            Decoder decodingCounter (library, *source, start);
            length = decodingCounter.isOpen() ? decodingCounter.countDecodedSamples (sampleRate) : -1;
        }

        decoder = std::make_unique<Decoder> (library, *source, start);
        first = decoder->isOpen() ? decoder->next (maxPacketsBeforeTheFirstFrame) : nullptr;

        if (first == nullptr || first->sample_rate != sampleRate)
            return {};
    }

    if (length <= 0)
        return {};

    std::unique_ptr<FFmpegAudioFormatReader> reader (
        new FFmpegAudioFormatReader (source, library, start, std::move (decoder), name));
    reader->sampleRate = sampleRate;
    reader->numChannels = static_cast<unsigned int> (numChannels);
    reader->lengthInSamples = length;
    reader->bitsPerSample = 32;
    reader->usesFloatingPointData = true;
    reader->exactLength = !inMilliseconds;
    reader->frameSamples = first->nb_samples;
    reader->splitPoints = std::move (splitPoints);
    return reader;
}

FFmpegAudioFormatReader::FFmpegAudioFormatReader (juce::InputStream* source,
                                                  const FFmpegLibrary& library,
                                                  juce::int64 startOfStream,
                                                  std::unique_ptr<Decoder> openDecoder,
                                                  const juce::String& name)
    : juce::AudioFormatReader (source, name)
    , ffmpeg (library)
    , streamStart (startOfStream)
    , decoder (std::move (openDecoder))
{
}

FFmpegAudioFormatReader::~FFmpegAudioFormatReader() = default;

bool FFmpegAudioFormatReader::nextFrame()
{
    const auto* frame = decoder != nullptr && decoder->isOpen() ? decoder->next() : nullptr;
    frameOffset = 0;
    frameSamples = frame != nullptr ? frame->nb_samples : 0;
    return frame != nullptr;
}

bool FFmpegAudioFormatReader::moveTo (juce::int64 startSample)
{
    if (startSample < nextSample)
    {
        decoder = std::make_unique<Decoder> (ffmpeg, *input, streamStart);
        nextSample = 0;
        frameOffset = frameSamples = 0;

        if (!decoder->isOpen())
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

    int done = 0;
    lastReadSplit = false;

    if (moveTo (startSampleInFile))
    {
        // The second half, on a thread of its own with a stream of its own, while this one decodes the first.
        const auto endSample = startSampleInFile + numSamples;
        int firstHalf = numSamples;
        juce::int64 secondHalfEnd = 0;
        std::thread secondHalf;
        std::unique_ptr<juce::InputStream> secondStream;
        const auto split = splitFor (startSampleInFile, numSamples);

        if (split && (secondStream = duplicateOf (*input)) != nullptr)
        {
            firstHalf = static_cast<int> (split->firstSample - startSampleInFile);

            try
            {
                secondHalf = std::thread (
                    [this,
                     &split,
                     &secondStream,
                     &secondHalfEnd,
                     endSample,
                     destChannels,
                     numDestChannels,
                     offset = startOffsetInDestBuffer + firstHalf] {
                        secondHalfEnd =
                            decodeFrom (*secondStream, *split, endSample, destChannels, numDestChannels, offset);
                    });
            }
            catch (const std::system_error&)
            {
                firstHalf = numSamples;
            }
        }

        while (done < firstHalf)
        {
            if (frameOffset == frameSamples && !nextFrame())
                break;

            const auto count = std::min (frameSamples - frameOffset, firstHalf - done);
            copySamples (
                decoder->current(), frameOffset, count, destChannels, numDestChannels, startOffsetInDestBuffer + done);
            frameOffset += count;
            nextSample += count;
            done += count;
        }

        if (secondHalf.joinable())
        {
            secondHalf.join();

            // This decoder stays where the first half ended; a read further on decodes its way there.
            if (done == firstHalf && secondHalfEnd == endSample)
                done = numSamples;

            lastReadSplit = done == numSamples;
        }

        // Whatever the second half did not reach, this decoder reads on.
        while (done < numSamples)
        {
            if (frameOffset == frameSamples && !nextFrame())
                break;

            const auto count = std::min (frameSamples - frameOffset, numSamples - done);
            copySamples (
                decoder->current(), frameOffset, count, destChannels, numDestChannels, startOffsetInDestBuffer + done);
            frameOffset += count;
            nextSample += count;
            done += count;
        }
    }

    // Past the end of what decodes, silence.
    clearChannels (destChannels, numDestChannels, startOffsetInDestBuffer + done, numSamples - done);
    return true;
}

std::optional<FFmpegAudioFormatReader::Split> FFmpegAudioFormatReader::splitFor (juce::int64 start,
                                                                                 int numSamples) const
{
    if (numSamples < minSecondsToSplit * sampleRate || std::thread::hardware_concurrency() < 2)
        return {};

    // The point nearest the middle that has one far enough before it to start decoding from.
    const auto middle = start + numSamples / 2;
    const auto leadInPoints = (splitLeadInPackets + packetsPerSplitPoint - 1) / packetsPerSplitPoint;
    std::optional<Split> best;

    for (size_t i = 0; i < splitPoints.size(); ++i)
    {
        const auto& point = splitPoints[i];

        if (point.firstSample <= start || point.firstSample >= start + numSamples ||
            (best && std::abs (point.firstSample - middle) >= std::abs (best->firstSample - middle)))
            continue;

        for (auto j = static_cast<std::ptrdiff_t> (i) - leadInPoints; j >= 0; --j)
        {
            const auto& leadIn = splitPoints[static_cast<size_t> (j)];

            if (leadIn.bytePosition <= point.bytePosition - splitLeadInBytes)
            {
                best = Split { leadIn, point.firstSample };
                break;
            }
        }
    }

    return best;
}

juce::int64 FFmpegAudioFormatReader::decodeFrom (juce::InputStream& stream,
                                                 const Split& split,
                                                 juce::int64 endSample,
                                                 int* const* destChannels,
                                                 int numDestChannels,
                                                 int destOffsetOfFirstSample) const
{
    // The bytes from the lead-in's frame on, as a stream of their own.
    juce::SubregionStream window (&stream, streamStart + split.leadIn.bytePosition, -1, false);
    Decoder lateDecoder (ffmpeg, window, 0, false);

    if (!lateDecoder.isOpen())
        return 0;

    const AVRational perSample { 1, static_cast<int> (sampleRate) };
    auto sample = split.leadIn.firstSample;

    while (sample < endSample)
    {
        const auto* frame = lateDecoder.next();

        if (frame == nullptr)
            break;

        // A frame that did not decode leaves a gap in the timestamps, not in the count.
        if (frame->pts != AV_NOPTS_VALUE)
            sample = split.leadIn.firstSample + ffmpeg.rescale (frame->pts, lateDecoder.stream->time_base, perSample);

        const auto from = std::max (sample, split.firstSample);
        const auto to = std::min (sample + frame->nb_samples, endSample);

        if (to > from)
            copySamples (*frame,
                         static_cast<int> (from - sample),
                         static_cast<int> (to - from),
                         destChannels,
                         numDestChannels,
                         destOffsetOfFirstSample + static_cast<int> (from - split.firstSample));

        sample += frame->nb_samples;
    }

    return std::min (sample, endSample);
}
