#include "engine/FFmpegDecoderSession.h"

#include "engine/FFmpegAudioFormat.h"

#include <cstring>
#include <limits>

namespace
{
constexpr int ioBufferBytes = 1 << 16;
// Past this many packets in a row that fail to decode, the rest of the file is taken as silence.
constexpr int maxFailedPacketsInARow = 100;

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

/** a + b into sum, unless it would leave the range of a 64-bit integer. */
bool addWithinRange (juce::int64 a, juce::int64 b, juce::int64& sum)
{
    constexpr auto max = std::numeric_limits<juce::int64>::max(), min = std::numeric_limits<juce::int64>::min();

    if ((b > 0 && a > max - b) || (b < 0 && a < min - b))
        return false;

    sum = a + b;
    return true;
}
} // namespace

FFmpegDecoderSession::FFmpegDecoderSession (const FFmpegLibrary& library,
                                            juce::InputStream& sourceStream,
                                            juce::int64 startOfStream)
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

    const auto* found = ff.findDecoder (stream->codecpar->codec_id);

    if (found == nullptr || found->type != AVMEDIA_TYPE_AUDIO ||
        !isListed (found->name, FFmpegAudioFormat::allowedDecoders))
        return;

    codec = ff.allocCodecContext (found);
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
    codec->codec_whitelist = ff.strdup (FFmpegAudioFormat::allowedDecoders);

    if (codec->codec_whitelist == nullptr || ff.openCodec (codec, found, nullptr) < 0)
    {
        freeCodec();
        return;
    }

    decoder = found->name;
}

FFmpegDecoderSession::~FFmpegDecoderSession()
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

const AVFrame* FFmpegDecoderSession::next (int maxPackets)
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

const char* FFmpegDecoderSession::demuxerName() const noexcept
{
    return format != nullptr && format->iformat != nullptr ? format->iformat->name : "";
}

/** The next packet of the stream into `packet`; false at its end or on an error it cannot pass. */
bool FFmpegDecoderSession::readPacket()
{
    while (ff.readFrame (format, packet) >= 0)
    {
        if (packet->stream_index == stream->index)
            return true;

        ff.packetUnref (packet);
    }

    return false;
}

void FFmpegDecoderSession::freeCodec()
{
    ff.freeCodecContext (&codec);
    ff.packetFree (&packet);
    ff.frameFree (&frame);
}

int FFmpegDecoderSession::read (void* opaque, uint8_t* buffer, int size)
{
    const auto bytes = static_cast<FFmpegDecoderSession*> (opaque)->source.read (buffer, size);
    return bytes > 0 ? bytes : AVERROR_EOF;
}

int64_t FFmpegDecoderSession::seek (void* opaque, int64_t offset, int whence)
{
    auto& session = *static_cast<FFmpegDecoderSession*> (opaque);
    const auto total = session.source.getTotalLength();
    const auto size = total >= session.start ? total - session.start : -1;
    juce::int64 from = 0, target = 0;

    switch (whence & ~AVSEEK_FORCE)
    {
    case AVSEEK_SIZE:
        return size >= 0 ? size : AVERROR (ENOSYS);
    case SEEK_SET:
        break;
    case SEEK_CUR:
        from = session.source.getPosition() - session.start;
        break;
    case SEEK_END:
        if (size < 0)
            return AVERROR (ENOSYS);
        from = size;
        break;
    default:
        return AVERROR (EINVAL);
    }

    // A demuxer reading a crafted file may ask for any offset at all.
    juce::int64 position = 0;

    if (!addWithinRange (from, offset, target) || target < 0 || !addWithinRange (session.start, target, position) ||
        !session.source.setPosition (position))
        return AVERROR (EINVAL);

    return target;
}

int FFmpegDecoderSession::refuseToOpen (AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR (EPERM);
}
