#pragma once

#include "engine/FFmpegLibrary.h"

#include <juce_core/juce_core.h>

#include <limits>

/** One pass over a stream: FFmpeg's demuxer on a private I/O context over the stream's bytes, and the
    decoder of its first audio stream, which hands out its frames one by one. Nothing but those bytes is
    read: a demuxer that asks to open another resource is refused. */
class FFmpegDecoderSession
{
public:
    /** Opens the stream from startOfStream on; isOpen() tells whether there is audio to decode. */
    FFmpegDecoderSession (const FFmpegLibrary& library, juce::InputStream& sourceStream, juce::int64 startOfStream);
    ~FFmpegDecoderSession();

    FFmpegDecoderSession (const FFmpegDecoderSession&) = delete;
    FFmpegDecoderSession& operator= (const FFmpegDecoderSession&) = delete;

    bool isOpen() const noexcept { return codec != nullptr; }

    /** The next frame with samples in it, or nullptr at the end of the stream (or after maxPackets
        packets that gave none). Valid until the next call. */
    const AVFrame* next (int maxPackets = std::numeric_limits<int>::max());

    /** The demuxer's name, e.g. "matroska,webm", and the decoder's. */
    const char* demuxerName() const noexcept;
    const char* decoderName() const noexcept { return decoder; }

    /** The container, and the audio stream that is decoded (valid while isOpen()). */
    const AVFormatContext& container() const noexcept { return *format; }
    const AVStream& audioStream() const noexcept { return *stream; }

private:
    bool readPacket();
    void freeCodec();

    static int read (void* opaque, uint8_t* buffer, int size);
    static int64_t seek (void* opaque, int64_t offset, int whence);
    static int refuseToOpen (AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);

    const FFmpegLibrary& ff;
    juce::InputStream& source;
    const juce::int64 start;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    const char* decoder = nullptr;
    bool draining = false;
    int failuresInARow = 0;
};
