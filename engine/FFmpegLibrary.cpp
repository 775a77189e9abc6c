#include "engine/FFmpegLibrary.h"

#include <dlfcn.h>

// The sonames below are the ones these headers belong to: a library of another major version lays its
// structures out differently.
static_assert (LIBAVUTIL_VERSION_MAJOR == 57 && LIBAVCODEC_VERSION_MAJOR == 59 && LIBAVFORMAT_VERSION_MAJOR == 59,
               "FFmpegLibrary::systemLibraries names FFmpeg 5.1's libraries: update them with the headers");

const FFmpegLibrary::SharedObjects FFmpegLibrary::systemLibraries { "libavutil.so.57",
                                                                    "libavcodec.so.59",
                                                                    "libavformat.so.59" };

const FFmpegLibrary* FFmpegLibrary::shared()
{
    // Initialised once, by whichever thread comes first; the others wait for it.
    static const FFmpegLibrary library (systemLibraries);
    return library.isLoaded() ? &library : nullptr;
}

namespace
{
template <typename Function> bool find (void* handle, const char* name, Function& function)
{
    function = reinterpret_cast<Function> (dlsym (handle, name));
    return function != nullptr;
}

/** A library of the same major version but older than the headers may lack fields that they
    describe (the channel layouts came in 5.1); a newer one only adds to them. */
bool isAtLeast (unsigned int runtimeVersion, unsigned int headerVersion)
{
    return AV_VERSION_MAJOR (runtimeVersion) == AV_VERSION_MAJOR (headerVersion) && runtimeVersion >= headerVersion;
}
} // namespace

FFmpegLibrary::FFmpegLibrary (const SharedObjects& names)
{
    void* const avutil = dlopen (names.avutil, RTLD_NOW | RTLD_LOCAL);
    void* const avcodec = avutil != nullptr ? dlopen (names.avcodec, RTLD_NOW | RTLD_LOCAL) : nullptr;
    void* const avformat = avcodec != nullptr ? dlopen (names.avformat, RTLD_NOW | RTLD_LOCAL) : nullptr;

    loaded =
        avformat != nullptr && find (avutil, "avutil_version", avutilVersion) &&
        find (avutil, "av_log_set_level", logSetLevel) && find (avutil, "av_malloc", malloc) &&
        find (avutil, "av_freep", freep) && find (avutil, "av_strdup", strdup) &&
        find (avutil, "av_rescale_q", rescale) && find (avutil, "av_frame_alloc", frameAlloc) &&
        find (avutil, "av_frame_free", frameFree) && find (avutil, "av_frame_unref", frameUnref) &&
        find (avcodec, "avcodec_version", avcodecVersion) && find (avcodec, "avcodec_find_decoder", findDecoder) &&
        find (avcodec, "avcodec_alloc_context3", allocCodecContext) &&
        find (avcodec, "avcodec_free_context", freeCodecContext) &&
        find (avcodec, "avcodec_parameters_to_context", parametersToContext) &&
        find (avcodec, "avcodec_open2", openCodec) && find (avcodec, "avcodec_send_packet", sendPacket) &&
        find (avcodec, "avcodec_receive_frame", receiveFrame) && find (avcodec, "av_packet_alloc", packetAlloc) &&
        find (avcodec, "av_packet_free", packetFree) && find (avcodec, "av_packet_unref", packetUnref) &&
        find (avcodec, "av_packet_get_side_data", packetSideData) &&
        find (avcodec, "av_get_bits_per_sample", bitsPerSample) &&
        find (avformat, "avformat_version", avformatVersion) &&
        find (avformat, "avformat_alloc_context", allocFormatContext) &&
        find (avformat, "avformat_open_input", openInput) && find (avformat, "avformat_close_input", closeInput) &&
        find (avformat, "av_read_frame", readFrame) && find (avformat, "avio_alloc_context", allocIOContext) &&
        find (avformat, "avio_context_free", freeIOContext) && isAtLeast (avutilVersion(), LIBAVUTIL_VERSION_INT) &&
        isAtLeast (avcodecVersion(), LIBAVCODEC_VERSION_INT) && isAtLeast (avformatVersion(), LIBAVFORMAT_VERSION_INT);

    // The program has no console to show FFmpeg's remarks on damaged files; a refused file says enough.
    if (loaded)
        logSetLevel (AV_LOG_QUIET);

    // What did load stays, used or not: the libraries that they pull in set up memory of their own
    // when they load, which unloading them would strand.
}
