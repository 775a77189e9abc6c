#include "engine/FFmpegLibrary.h"

#include <atomic>
#include <mutex>

#ifdef _WIN32
# include <juce_core/juce_core.h>

# include <windows.h>
#else
# include <dlfcn.h>
#endif

// The libraries loaded are those of the headers' major versions: a library of another major version
// lays its structures out differently. FFmpeg 5.1 (Debian 12), 6.x and 7.1 (Debian 13) are the releases
// that this reader knows; 5.0 and 7.0 share a major version with them but lack or change what it uses.
static_assert ((LIBAVUTIL_VERSION_MAJOR == 57 && LIBAVCODEC_VERSION_MAJOR == 59 && LIBAVFORMAT_VERSION_MAJOR == 59 &&
                LIBAVCODEC_VERSION_INT >= AV_VERSION_INT (59, 37, 100)) ||
                   (LIBAVUTIL_VERSION_MAJOR == 58 && LIBAVCODEC_VERSION_MAJOR == 60 &&
                    LIBAVFORMAT_VERSION_MAJOR == 60) ||
                   (LIBAVUTIL_VERSION_MAJOR == 59 && LIBAVCODEC_VERSION_MAJOR == 61 &&
                    LIBAVFORMAT_VERSION_MAJOR == 61 && LIBAVCODEC_VERSION_INT >= AV_VERSION_INT (61, 19, 100)),
               "Tindra reads files with FFmpeg 5.1, 6.x or 7.1");

#ifdef _WIN32
// The DLLs that the Windows build ships beside the program.
const FFmpegLibrary::SharedObjects FFmpegLibrary::systemLibraries {
    "avutil-" AV_STRINGIFY (LIBAVUTIL_VERSION_MAJOR) ".dll",
    "avcodec-" AV_STRINGIFY (LIBAVCODEC_VERSION_MAJOR) ".dll",
    "avformat-" AV_STRINGIFY (LIBAVFORMAT_VERSION_MAJOR) ".dll"
};
#else
const FFmpegLibrary::SharedObjects FFmpegLibrary::systemLibraries {
    "libavutil.so." AV_STRINGIFY (LIBAVUTIL_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY (LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY (LIBAVFORMAT_VERSION_MAJOR)
};
#endif

const FFmpegLibrary* FFmpegLibrary::shared()
{
    // Initialised once, by whichever thread comes first; the others wait for it.
    static const FFmpegLibrary library (systemLibraries);
    return library.isLoaded() ? &library : nullptr;
}

namespace
{
#ifdef _WIN32
/** From the program's own folder only, by its full path: a DLL of the same name anywhere on the search
    path (the current folder, PATH) is never loaded in its place, nor are the DLLs that it needs. */
void* load (const char* name)
{
    const auto path = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (name);
    return LoadLibraryExW (path.getFullPathName().toWideCharPointer(),
                           nullptr,
                           LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

template <typename Function> bool find (void* handle, const char* name, Function& function)
{
    function =
        reinterpret_cast<Function> (reinterpret_cast<void*> (GetProcAddress (static_cast<HMODULE> (handle), name)));
    return function != nullptr;
}

/** Keeps the module that holds this code loaded to the end of the process. */
void pinThisModule()
{
    HMODULE self = nullptr;
    GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                        reinterpret_cast<LPCWSTR> (reinterpret_cast<void*> (&pinThisModule)),
                        &self);
}
#else
void* load (const char* name) { return dlopen (name, RTLD_NOW | RTLD_LOCAL); }

template <typename Function> bool find (void* handle, const char* name, Function& function)
{
    function = reinterpret_cast<Function> (dlsym (handle, name));
    return function != nullptr;
}
#endif

/** Where the program's contexts point their opaque field. */
char quietMark = 0;

/** What the log callback needs of the library that installed it. */
struct LogFilter
{
    decltype (&::av_log_default_callback) passOn;
    const AVClass* formatContextClass;
    const AVClass* codecContextClass;
};

std::atomic<const LogFilter*> logFilter { nullptr };
std::atomic<bool> logFilterWanted { false };

/** Whether the context, or one of its parents, is one of the program's own. */
bool isQuiet (const LogFilter& filter, const void* context)
{
    // A few levels are all that FFmpeg's contexts nest; the bound keeps a cycle from looping forever.
    for (int depth = 0; context != nullptr && depth < 8; ++depth)
    {
        const auto* avClass = *static_cast<const AVClass* const*> (context);

        if (avClass == nullptr)
            return false;

        if (avClass == filter.formatContextClass)
            return static_cast<const AVFormatContext*> (context)->opaque == &quietMark;

        if (avClass == filter.codecContextClass)
            return static_cast<const AVCodecContext*> (context)->opaque == &quietMark;

        if (avClass->parent_log_context_offset == 0)
            return false;

        context =
            *reinterpret_cast<void* const*> (static_cast<const char*> (context) + avClass->parent_log_context_offset);
    }

    return false;
}

void filterLog (void* context, int level, const char* format, va_list arguments)
{
    if (const auto* filter = logFilter.load (std::memory_order_acquire))
        if (!isQuiet (*filter, context))
            filter->passOn (context, level, format, arguments);
}

/** Sets the callback once for the process, whichever library comes first. */
void installLogFilter (const FFmpegLibrary& library)
{
    static std::once_flag once;
    std::call_once (once,
                    [&library]
                    {
    // FFmpeg calls back into this code for as long as the process runs: a host
    // that unloads the plugin must not unmap it. The main program, which is never
    // unloaded, is the one object that dlopen does not find by the name dladdr gives.
#ifdef _WIN32
                        pinThisModule();
#else
                        Dl_info self {};

                        if (dladdr (reinterpret_cast<void*> (&filterLog), &self) != 0)
                            dlopen (self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif

                        static const LogFilter filter { library.logDefaultCallback,
                                                        library.formatContextClass(),
                                                        library.codecContextClass() };
                        logFilter.store (&filter, std::memory_order_release);
                        library.logSetCallback (filterLog);
                    });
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
    void* const avutil = load (names.avutil);
    void* const avcodec = avutil != nullptr ? load (names.avcodec) : nullptr;
    void* const avformat = avcodec != nullptr ? load (names.avformat) : nullptr;

    loaded =
        avformat != nullptr && find (avutil, "avutil_version", avutilVersion) &&
        find (avutil, "av_log_set_callback", logSetCallback) &&
        find (avutil, "av_log_default_callback", logDefaultCallback) && find (avutil, "av_malloc", malloc) &&
        find (avutil, "av_freep", freep) && find (avutil, "av_strdup", strdup) &&
        find (avutil, "av_rescale_q", rescale) && find (avutil, "av_frame_alloc", frameAlloc) &&
        find (avutil, "av_frame_free", frameFree) && find (avutil, "av_frame_unref", frameUnref) &&
        find (avcodec, "avcodec_version", avcodecVersion) && find (avcodec, "avcodec_get_class", codecContextClass) &&
        find (avcodec, "avcodec_find_decoder", findDecoder) &&
        find (avcodec, "avcodec_alloc_context3", allocCodecContext) &&
        find (avcodec, "avcodec_free_context", freeCodecContext) &&
        find (avcodec, "avcodec_parameters_to_context", parametersToContext) &&
        find (avcodec, "avcodec_open2", openCodec) && find (avcodec, "avcodec_send_packet", sendPacket) &&
        find (avcodec, "avcodec_receive_frame", receiveFrame) && find (avcodec, "av_packet_alloc", packetAlloc) &&
        find (avcodec, "av_packet_free", packetFree) && find (avcodec, "av_packet_unref", packetUnref) &&
        find (avcodec, "av_packet_get_side_data", packetSideData) &&
        find (avcodec, "av_get_bits_per_sample", bitsPerSample) &&
        find (avformat, "avformat_version", avformatVersion) &&
        find (avformat, "avformat_get_class", formatContextClass) &&
        find (avformat, "avformat_alloc_context", allocFormatContext) &&
        find (avformat, "avformat_open_input", openInput) && find (avformat, "avformat_close_input", closeInput) &&
        find (avformat, "av_read_frame", readFrame) && find (avformat, "avio_alloc_context", allocIOContext) &&
        find (avformat, "avio_context_free", freeIOContext) && isAtLeast (avutilVersion(), LIBAVUTIL_VERSION_INT) &&
        isAtLeast (avcodecVersion(), LIBAVCODEC_VERSION_INT) && isAtLeast (avformatVersion(), LIBAVFORMAT_VERSION_INT);

    // The program has no console to show FFmpeg's remarks on damaged files; a refused file says enough.
    // A host's own use of FFmpeg keeps its log, and a plugin never touches it.
    if (loaded && logFilterWanted.load())
        installLogFilter (*this);

    // What did load stays, used or not: the libraries that they pull in set up memory of their own
    // when they load, which unloading them would strand.
}

void FFmpegLibrary::keepQuiet (AVFormatContext& context) noexcept { context.opaque = &quietMark; }

void FFmpegLibrary::keepQuiet (AVCodecContext& context) noexcept { context.opaque = &quietMark; }

void FFmpegLibrary::keepOwnContextsQuietInThisProcess() noexcept { logFilterWanted = true; }
