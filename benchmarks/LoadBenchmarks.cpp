// Figure 1: loading a 60 s stereo recording into a playable sound, beside the command-line tools
// decoding the same file. The three are interleaved repetitions of one run, so they share its noise.
#include "benchmarks/BenchSupport.h"
#include "engine/FFmpegAudioFormat.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using namespace tindra::bench;

/** The program's own path: loadSoundFile on the panel's source, from the sine preset each time. */
void BM_Load (benchmark::State& state, const char* extension)
{
    const auto file = audioFile (extension);

    if (!isReadable (file))
    {
        state.SkipWithError ("the recording is missing or unreadable");
        return;
    }

    auto& source = engine().source;

    for (auto _ : state)
    {
        state.PauseTiming();
        source.loadPreset (sinePreset);
        state.ResumeTiming();

        source.loadSoundFile (file);
    }

    state.counters["seconds_held"] = sampledSeconds (source);
    source.loadPreset (sinePreset);
    runMessageLoop (10);
}

/** The reader alone: open the file and decode it into a buffer that is already in memory. */
void BM_ReaderOnly (benchmark::State& state, const char* extension)
{
    const auto file = audioFile (extension);
    juce::AudioFormatManager formats;
    formats.registerFormat (new FFmpegAudioFormat(), true);

    std::unique_ptr<juce::AudioFormatReader> probe (formats.createReaderFor (file));

    if (probe == nullptr)
    {
        state.SkipWithError ("the recording is missing or unreadable");
        return;
    }

    const auto frames = static_cast<int> (
        std::min<juce::int64> (probe->lengthInSamples, static_cast<juce::int64> (60 * probe->sampleRate)));
    juce::AudioBuffer<float> buffer (2, frames + 4);
    buffer.clear();

    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        reader->read (&buffer, 0, frames + 4, 0, true, true);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
}

/** Runs a command with its output thrown away and waits for it; false when it fails. */
bool runTool (const std::vector<std::string>& command)
{
    std::vector<char*> argv;

    for (const auto& word : command)
        argv.push_back (const_cast<char*> (word.c_str()));

    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    pid_t pid = 0;
    const auto spawned = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);

    if (spawned != 0)
        return false;

    int status = 0;

    while (waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;

    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

/** The command-line decoder of the format, wall time including its process start. */
void BM_Tool (benchmark::State& state, const char* extension)
{
    const auto path = audioFile (extension).getFullPathName().toStdString();
    const juce::String format (extension);

    const auto command =
        format == "mp3" ? std::vector<std::string> { "mpg123", "-q", "-s", path }
        : format == "m4a" || format == "wma" || format == "opus"
            ? std::vector<std::string> { "ffmpeg", "-v", "quiet", "-nostdin", "-i", path, "-f", "null", "-" }
            : std::vector<std::string> { "sox", path, "-t", "raw", "/dev/null" };

    for (auto _ : state)
    {
        if (!runTool (command))
        {
            state.SkipWithError ("the decoder failed");
            return;
        }
    }
}

constexpr int loadIterations = 3;

void registerLoadBenchmarks()
{
    const std::pair<const char*, void (*) (benchmark::State&, const char*)> kinds[] = {
        { "BM_Load", BM_Load }, { "BM_ReaderOnly", BM_ReaderOnly }, { "BM_Tool", BM_Tool }
    };

    for (const char* format : { "wav", "aiff", "flac", "ogg", "mp3", "m4a", "wma", "opus" })
        for (const auto& [name, function] : kinds)
            benchmark::RegisterBenchmark ((std::string (name) + "/" + format).c_str(), function, format)
                ->Unit (benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations (loadIterations);
}

[[maybe_unused]] const bool registered = (registerLoadBenchmarks(), true);
} // namespace
