#pragma once

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

/** FFmpeg's libraries, loaded at run time rather than linked: they pull in over a hundred shared
    libraries, which only a session that opens a file or a recording should pay for. The headers come
    from the -dev packages at build time; every call goes through the pointers below. */
class FFmpegLibrary
{
public:
    /** The shared objects to load, in this order: each needs the ones before it. */
    struct SharedObjects
    {
        const char* avutil;
        const char* avcodec;
        const char* avformat;
    };

    /** The sonames that match the headers this program is built with. */
    static const SharedObjects systemLibraries;

    /** The system's libraries, loaded by the first call from any thread and kept to the end of the
        program; nullptr when they are missing or older than the headers. */
    static const FFmpegLibrary* shared();

    /** Loads the libraries. Nothing is unloaded again, also when one of them is missing: FFmpeg and
        the libraries that it pulls in keep state of their own. */
    explicit FFmpegLibrary (const SharedObjects& names);

    FFmpegLibrary (const FFmpegLibrary&) = delete;
    FFmpegLibrary& operator= (const FFmpegLibrary&) = delete;

    /** Whether every library and every function below was found, in a version these headers describe. */
    bool isLoaded() const noexcept { return loaded; }

    /** Marks a context as the program's own: what FFmpeg says about it, or about a context whose parent
        it is, is not shown. What FFmpeg says about anything else in the process (a host's own contexts)
        goes to FFmpeg's default log as before, at the level the process chose: the first library loaded
        sets a log callback that tells them apart, and no level. Uses the context's opaque field. */
    static void keepQuiet (AVFormatContext& context) noexcept;
    static void keepQuiet (AVCodecContext& context) noexcept;

    /** Once, before the first file or recording, in a program that owns its process: the libraries,
        when they load, set the log callback that keeps the program's own contexts quiet. Without it
        FFmpeg's log is left as the process has it: a plugin leaves it to its host. */
    static void keepOwnContextsQuietInThisProcess() noexcept;

    decltype (&::avutil_version) avutilVersion = nullptr;
    decltype (&::av_log_set_callback) logSetCallback = nullptr;
    decltype (&::av_log_default_callback) logDefaultCallback = nullptr;
    decltype (&::av_malloc) malloc = nullptr;
    decltype (&::av_freep) freep = nullptr;
    decltype (&::av_strdup) strdup = nullptr;
    decltype (&::av_rescale_q) rescale = nullptr;
    decltype (&::av_frame_alloc) frameAlloc = nullptr;
    decltype (&::av_frame_free) frameFree = nullptr;
    decltype (&::av_frame_unref) frameUnref = nullptr;

    decltype (&::avcodec_version) avcodecVersion = nullptr;
    decltype (&::avcodec_get_class) codecContextClass = nullptr;
    decltype (&::avcodec_find_decoder) findDecoder = nullptr;
    decltype (&::avcodec_alloc_context3) allocCodecContext = nullptr;
    decltype (&::avcodec_free_context) freeCodecContext = nullptr;
    decltype (&::avcodec_parameters_to_context) parametersToContext = nullptr;
    decltype (&::avcodec_open2) openCodec = nullptr;
    decltype (&::avcodec_send_packet) sendPacket = nullptr;
    decltype (&::avcodec_receive_frame) receiveFrame = nullptr;
    decltype (&::av_packet_alloc) packetAlloc = nullptr;
    decltype (&::av_packet_free) packetFree = nullptr;
    decltype (&::av_packet_unref) packetUnref = nullptr;
    decltype (&::av_packet_get_side_data) packetSideData = nullptr;
    decltype (&::av_get_bits_per_sample) bitsPerSample = nullptr;

    decltype (&::avformat_version) avformatVersion = nullptr;
    decltype (&::avformat_get_class) formatContextClass = nullptr;
    decltype (&::avformat_alloc_context) allocFormatContext = nullptr;
    decltype (&::avformat_open_input) openInput = nullptr;
    decltype (&::avformat_close_input) closeInput = nullptr;
    decltype (&::av_read_frame) readFrame = nullptr;
    decltype (&::avio_alloc_context) allocIOContext = nullptr;
    decltype (&::avio_context_free) freeIOContext = nullptr;

private:
    bool loaded = false;
};
