// FFmpeg's log in a process that uses FFmpeg for more than Tindra, as a host does: Tindra's own contexts
// say nothing, everything else is shown at the level the process chose.

#include "engine/FFmpegAudioFormat.h"
#include "engine/FFmpegLibrary.h"
#include "tests/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

namespace
{
using namespace tindra::test;

/** What the process writes to its standard error while an instance lives. */
class CapturedStandardError
{
public:
    CapturedStandardError()
        : file (juce::File::createTempFile ("stderr"))
    {
        std::fflush (stderr);
        saved = dup (STDERR_FILENO);
        auto* capture = std::fopen (file.getFullPathName().toRawUTF8(), "w");
        dup2 (fileno (capture), STDERR_FILENO);
        std::fclose (capture);
    }

    ~CapturedStandardError()
    {
        restore();
        file.deleteFile();
    }

    juce::String text()
    {
        restore();
        return file.loadFileAsString();
    }

private:
    void restore()
    {
        if (saved < 0)
            return;

        std::fflush (stderr);
        dup2 (saved, STDERR_FILENO);
        close (saved);
        saved = -1;
    }

    juce::File file;
    int saved = -1;
};

/** A function of the libavutil that Tindra loaded, as a host that links it would call it. */
template <typename Function> Function avutil (const char* name)
{
    void* const library = dlopen (FFmpegLibrary::systemLibraries.avutil, RTLD_NOW | RTLD_NOLOAD);
    return library != nullptr ? reinterpret_cast<Function> (dlsym (library, name)) : nullptr;
}

TEST (FFmpegLog, TindrasOwnContextsSayNothingAndTheRestSpeakAtTheProcesssLevel)
{
    const auto* ff = FFmpegLibrary::shared();
    ASSERT_NE (ff, nullptr);

    const auto log = avutil<decltype (&::av_log)> ("av_log");
    const auto getLevel = avutil<decltype (&::av_log_get_level)> ("av_log_get_level");
    const auto setLevel = avutil<decltype (&::av_log_set_level)> ("av_log_set_level");
    ASSERT_TRUE (log != nullptr && getLevel != nullptr && setLevel != nullptr);

    // Reading a file loads and sets up whatever Tindra sets up; the level stays FFmpeg's default.
    juce::AudioFormatManager formats;
    formats.registerFormat (new FFmpegAudioFormat(), true);
    ASSERT_NE (std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (fixture ("tone.flac"))), nullptr);
    EXPECT_EQ (getLevel(), AV_LOG_INFO);

    auto* tindrasFormat = ff->allocFormatContext();
    auto* hostsFormat = ff->allocFormatContext();
    auto* tindrasCodec = ff->allocCodecContext (nullptr);
    auto* hostsCodec = ff->allocCodecContext (nullptr);
    ASSERT_TRUE (tindrasFormat != nullptr && hostsFormat != nullptr && tindrasCodec != nullptr &&
                 hostsCodec != nullptr);
    FFmpegLibrary::keepQuiet (*tindrasFormat);
    FFmpegLibrary::keepQuiet (*tindrasCodec);

    struct Case
    {
        const char* name;
        void* context;
        bool shown;
    };

    const Case cases[] = {
        { "the host's demuxer", hostsFormat, true },
        { "the host's decoder", hostsCodec, true },
        { "no context", nullptr, true },
        { "Tindra's demuxer", tindrasFormat, false },
        { "Tindra's decoder", tindrasCodec, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto line = juce::String ("a remark about ") + c.name;
        CapturedStandardError captured;
        log (c.context, AV_LOG_ERROR, "%s\n", line.toRawUTF8());
        EXPECT_EQ (captured.text().contains (line), c.shown);
    }

    // The host's own choice of level still rules what is shown of its contexts.
    setLevel (AV_LOG_QUIET);
    {
        CapturedStandardError captured;
        log (hostsFormat, AV_LOG_ERROR, "%s\n", "a remark the host silenced");
        EXPECT_FALSE (captured.text().contains ("a remark the host silenced"));
    }
    setLevel (AV_LOG_INFO);

    ff->closeInput (&tindrasFormat);
    ff->closeInput (&hostsFormat);
    ff->freeCodecContext (&tindrasCodec);
    ff->freeCodecContext (&hostsCodec);
}

TEST (FFmpegLog, ReadingDamagedFilesShowsNothing)
{
    // FFmpeg has remarks on each damaged one (an MP4 without its index, a WebM cut short, noise taken
    // for MP3), all about Tindra's own contexts.
    juce::AudioFormatManager formats;
    formats.registerFormat (new FFmpegAudioFormat(), true);
    CapturedStandardError captured;

    for (const auto* name : { "truncated-tone.m4a", "truncated-tone.webm", "random-bytes.mp3", "tone.flac" })
        decodeAll (formats.createReaderFor (fixture (name)));

    EXPECT_EQ (captured.text(), juce::String());
}
} // namespace
