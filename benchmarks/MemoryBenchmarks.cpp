// Figure 5: resident size at idle (panel built, sine preset) and after loading a 60 s stereo
// recording, beside its decoded size. Run each in a process of its own (scripts/bench does), so
// that nothing loaded before is counted or reused. FFmpeg's libraries, loaded once by the first file
// or recording of a session, are loaded first and counted on their own.
#include "benchmarks/BenchSupport.h"
#include "engine/FFmpegLibrary.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace
{
using namespace tindra::bench;

void BM_Memory (benchmark::State& state, const char* extension)
{
    auto& source = engine().source;
    runMessageLoop (50);

    // Before anything reads a file: FFmpeg's libraries are not loaded yet.
    const auto bare = residentBytes();
    const auto libraryStart = juce::Time::getMillisecondCounterHiRes();

    if (FFmpegLibrary::shared() == nullptr)
    {
        state.SkipWithError ("FFmpeg's libraries are missing");
        return;
    }

    const auto librarySeconds = (juce::Time::getMillisecondCounterHiRes() - libraryStart) / 1000.0;
    const auto file = audioFile (extension);

    if (!isReadable (file))
    {
        state.SkipWithError ("the recording is missing or unreadable");
        return;
    }

    double idle = 0.0, loaded = 0.0, loadSeconds = 0.0;
    int heldFrames = 0;

    for (auto _ : state)
    {
        idle = residentBytes();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        source.loadSoundFile (file);
        loadSeconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        runMessageLoop (50);
        loaded = residentBytes();
        heldFrames = sampledFrames (source);
    }

    // What the sound holds: two channels of 32-bit floats.
    const auto decoded = static_cast<double> (heldFrames) * 2 * sizeof (float);

    // A first load writes into memory that the system has never given this process: each page
    // costs a fault. This is that cost alone, for a buffer of the same size.
    const auto touchStart = juce::Time::getMillisecondCounterHiRes();
    {
        juce::HeapBlock<char> fresh (static_cast<size_t> (decoded));
        std::memset (fresh.get(), 1, static_cast<size_t> (decoded));
        benchmark::DoNotOptimize (fresh.get());
    }
    const auto touchSeconds = (juce::Time::getMillisecondCounterHiRes() - touchStart) / 1000.0;

    state.counters["library_ms"] = librarySeconds * 1000.0;
    state.counters["library_MB"] = (idle - bare) / 1e6;
    state.counters["first_load_ms"] = loadSeconds * 1000.0;
    state.counters["fresh_memory_ms"] = touchSeconds * 1000.0;
    state.counters["idle_MB"] = idle / 1e6;
    state.counters["loaded_MB"] = loaded / 1e6;
    state.counters["added_MB"] = (loaded - idle) / 1e6;
    state.counters["decoded_MB"] = decoded / 1e6;
    state.counters["added_per_decoded"] = decoded > 0.0 ? (loaded - idle) / decoded : 0.0;
}

BENCHMARK_CAPTURE (BM_Memory, wav, "wav")->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
BENCHMARK_CAPTURE (BM_Memory, flac, "flac")->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
BENCHMARK_CAPTURE (BM_Memory, ogg, "ogg")->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
BENCHMARK_CAPTURE (BM_Memory, mp3, "mp3")->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
BENCHMARK_CAPTURE (BM_Memory, aiff, "aiff")->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
BENCHMARK_CAPTURE (BM_Memory, m4a, "m4a")->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
BENCHMARK_CAPTURE (BM_Memory, wma, "wma")->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
BENCHMARK_CAPTURE (BM_Memory, opus, "opus")->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
} // namespace
