// Figure 3: the audio thread while the sound changes. A render thread plays a two-note chord, struck
// again about four times a second, at the pace of an audio device, while the message thread swaps
// a 60 s stereo recording in and out. Every block's time in getNextAudioBlock is kept.
// Run in a process of its own (scripts/bench does): the first sounds that a process frees are the
// ones that cost most (glibc hands their memory back to the system), as in the program.
#include "benchmarks/BenchSupport.h"

#include "engine/FFmpegAudioFormat.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

namespace
{
using namespace tindra::bench;
using Clock = std::chrono::steady_clock;

constexpr int swaps = 20;
constexpr int pauseMilliseconds = 120; // the new sound plays for a while before the next change
constexpr int blocksPerStrike = 22;    // about a quarter of a second

/** The synthesiser's own lock, to tell a wait for the message thread from work inside the block. */
struct SynthLock : juce::Synthesiser
{
    static const juce::CriticalSection& of (const juce::Synthesiser& synth) { return synth.*(&SynthLock::lock); }
};

struct BlockTimes
{
    std::vector<float> micros;     // the whole call to getNextAudioBlock
    std::vector<float> lockMicros; // of which, waiting for the synthesiser's lock
    bool realTimePriority = false;
};

/** Plays the chord until told to stop, sleeping until each block is due, at real-time priority
    where the system allows it, as an audio device's thread runs. */
void renderUntilStopped (SamplerSource& source,
                         juce::MidiKeyboardState& keys,
                         const std::atomic<bool>& stop,
                         BlockTimes& times)
{
    sched_param parameters {};
    parameters.sched_priority = 50;
    times.realTimePriority = pthread_setschedparam (pthread_self(), SCHED_FIFO, &parameters) == 0;

    const auto& lock = SynthLock::of (source.getSynth());
    juce::AudioBuffer<float> buffer (2, blockSize);
    const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSeconds));
    auto due = Clock::now();

    for (long block = 0; !stop.load(); ++block)
    {
        std::this_thread::sleep_until (due);
        due = std::max (due + period, Clock::now());

        if (block % blocksPerStrike == 0)
            pressChord (keys);
        else if (block % blocksPerStrike == blocksPerStrike - 2)
            releaseChord (keys);

        const auto start = Clock::now();
        lock.enter();
        const auto locked = Clock::now();
        lock.exit();
        renderBlock (source, buffer);
        const auto end = Clock::now();

        times.micros.push_back (std::chrono::duration<float, std::micro> (end - start).count());
        times.lockMicros.push_back (std::chrono::duration<float, std::micro> (locked - start).count());
    }

    releaseChord (keys);
}

void BM_RenderWhileSwapping (benchmark::State& state)
{
    auto& thePanel = panel();
    auto& source = *thePanel.samplerSource;
    const auto file = audioFile ("wav");

    if (!isReadable (file))
    {
        state.SkipWithError ("the recording is missing or unreadable");
        return;
    }

    BlockTimes times;
    int sampledLoads = 0;

    for (auto _ : state)
    {
        source.loadPreset (sinePreset);
        runMessageLoop (10);

        times = {};
        times.micros.reserve (1 << 16);
        times.lockMicros.reserve (1 << 16);
        std::atomic<bool> stop { false };
        std::thread renderer ([&] { renderUntilStopped (source, thePanel.keyboardState, stop, times); });

        runMessageLoop (pauseMilliseconds);

        for (int i = 0; i < swaps; ++i)
        {
            source.loadSoundFile (file);
            sampledLoads += sampledSeconds (source) > 59.0 ? 1 : 0;
            runMessageLoop (pauseMilliseconds);

            source.loadPreset (sinePreset);
            runMessageLoop (pauseMilliseconds);
        }

        stop = true;
        renderer.join();
    }

    if (times.micros.empty())
    {
        state.SkipWithError ("no block was rendered");
        return;
    }

    const auto longest = std::max_element (times.micros.begin(), times.micros.end()) - times.micros.begin();
    const auto overOneMillisecond =
        std::count_if (times.micros.begin(), times.micros.end(), [] (float us) { return us > 1000.0f; });

    auto sorted = times.micros;
    std::sort (sorted.begin(), sorted.end());
    const auto at = [&sorted] (double fraction)
    { return sorted[std::min (sorted.size() - 1, static_cast<size_t> (fraction * sorted.size()))]; };

    state.counters["blocks"] = static_cast<double> (sorted.size());
    state.counters["sampled_loads"] = sampledLoads;
    state.counters["median_us"] = at (0.5);
    state.counters["p99_us"] = at (0.99);
    state.counters["max_us"] = sorted.back();
    state.counters["max_lock_wait_us"] = *std::max_element (times.lockMicros.begin(), times.lockMicros.end());
    state.counters["longest_lock_wait_us"] = times.lockMicros[static_cast<size_t> (longest)];
    state.counters["blocks_over_1ms"] = static_cast<double> (overOneMillisecond);
    state.counters["realtime_priority"] = times.realTimePriority ? 1 : 0;

    runMessageLoop (10);
}

BENCHMARK (BM_RenderWhileSwapping)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);

/** Where a long block comes from: dropping the last reference to a 60 s stereo sampled sound. The
    first few in a process hand 21 MB back to the system; later ones stay in the heap. */
void BM_ReleaseSound (benchmark::State& state)
{
    const auto file = audioFile ("wav");
    juce::AudioFormatManager formats;
    formats.registerFormat (new FFmpegAudioFormat(), true);
    juce::BigInteger allNotes;
    allNotes.setRange (0, 128, true);

    std::vector<double> releases;

    for (auto _ : state)
    {
        state.PauseTiming();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
        {
            state.SkipWithError ("the recording is missing or unreadable");
            return;
        }

        juce::SynthesiserSound::Ptr sound (
            new juce::SamplerSound ("sampleSound", *reader, allNotes, 72, 0.0, 0.1, 60.0));
        state.ResumeTiming();

        const auto start = Clock::now();
        sound = nullptr;
        releases.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
    }

    if (releases.empty())
        return;

    state.counters["first_ms"] = releases.front();
    state.counters["max_ms"] = *std::max_element (releases.begin(), releases.end());
    state.counters["last_ms"] = releases.back();
}

BENCHMARK (BM_ReleaseSound)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (6);
} // namespace
