// Figure 3: the audio thread while the sound changes. A render thread plays a two-note chord, struck
// again about four times a second, at the pace of an audio device, while the message thread swaps
// a 60 s stereo recording in and out. Every block's time in getNextAudioBlock is kept, with what the
// thread met in it (page faults, waits, preemptions, its processor time) and what the message thread
// was doing, to tell the program's causes of a long block from the machine's.
// Run in a process of its own (scripts/bench does): the first sounds that a process frees are the
// ones that would cost most, were their memory handed back to the system (SamplerSource keeps it).
#include "benchmarks/BenchSupport.h"
#include "engine/FFmpegAudioFormat.h"
#include "engine/SampledSound.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <time.h>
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
    // What the thread met during each block: page faults, waits and preemptions, the processor time
    // that it had, and what the message thread was doing when the block started.
    std::vector<long> minorFaults, majorFaults, waits, preemptions;
    std::vector<float> cpuMicros;
    std::vector<int> phases;
    bool realTimePriority = false;
};

/** What the message thread does: nothing, loading the file, or going back to the sine tone (which
    frees the sound that no voice plays any more). */
enum Phase
{
    idle,
    loading,
    releasing
};

std::atomic<int> messagePhase { idle };

float threadCpuMicros()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<float> (now.tv_sec * 1.0e6 + now.tv_nsec * 1.0e-3);
}

/** The render thread's own counts of faults and context switches. */
rusage threadUsage()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage;
}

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

        const auto phase = messagePhase.load();
        const auto before = threadUsage();
        const auto cpuBefore = threadCpuMicros();
        const auto start = Clock::now();
        lock.enter();
        const auto locked = Clock::now();
        lock.exit();
        renderBlock (source, buffer);
        const auto end = Clock::now();
        const auto cpuAfter = threadCpuMicros();
        const auto after = threadUsage();

        times.micros.push_back (std::chrono::duration<float, std::micro> (end - start).count());
        times.lockMicros.push_back (std::chrono::duration<float, std::micro> (locked - start).count());
        times.minorFaults.push_back (after.ru_minflt - before.ru_minflt);
        times.majorFaults.push_back (after.ru_majflt - before.ru_majflt);
        times.waits.push_back (after.ru_nvcsw - before.ru_nvcsw);
        times.preemptions.push_back (after.ru_nivcsw - before.ru_nivcsw);
        times.cpuMicros.push_back (cpuAfter - cpuBefore);
        times.phases.push_back (phase);
    }

    releaseChord (keys);
}

void BM_RenderWhileSwapping (benchmark::State& state)
{
    auto& theEngine = engine();
    auto& source = theEngine.source;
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
        for (auto* column : { &times.minorFaults, &times.majorFaults, &times.waits, &times.preemptions })
            column->reserve (1 << 16);
        times.cpuMicros.reserve (1 << 16);
        times.phases.reserve (1 << 16);
        std::atomic<bool> stop { false };
        std::thread renderer ([&] { renderUntilStopped (source, theEngine.keyboardState, stop, times); });

        runMessageLoop (pauseMilliseconds);

        for (int i = 0; i < swaps; ++i)
        {
            messagePhase = loading;
            source.loadSoundFile (file);
            messagePhase = idle;
            sampledLoads += sampledSeconds (source) > 59.0 ? 1 : 0;
            runMessageLoop (pauseMilliseconds);

            messagePhase = releasing;
            source.loadPreset (sinePreset);
            messagePhase = idle;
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
    const auto longestAt = static_cast<size_t> (longest);
    state.counters["longest_minor_faults"] = static_cast<double> (times.minorFaults[longestAt]);
    state.counters["longest_major_faults"] = static_cast<double> (times.majorFaults[longestAt]);
    state.counters["longest_waits"] = static_cast<double> (times.waits[longestAt]);
    state.counters["longest_preemptions"] = static_cast<double> (times.preemptions[longestAt]);
    state.counters["longest_cpu_us"] = times.cpuMicros[longestAt];
    state.counters["longest_phase"] = times.phases[longestAt];

    for (const auto phase : { idle, loading, releasing })
    {
        float worst = 0.0f;

        for (size_t i = 0; i < times.micros.size(); ++i)
            if (times.phases[i] == phase)
                worst = std::max (worst, times.micros[i]);

        state.counters[std::string ("max_us_while_") + (phase == idle      ? "idle"
                                                        : phase == loading ? "loading"
                                                                           : "releasing")] = worst;
    }
    long faults = 0, faultBlocks = 0;

    for (const auto f : times.minorFaults)
    {
        faults += f;
        faultBlocks += f > 0 ? 1 : 0;
    }

    state.counters["minor_faults"] = static_cast<double> (faults);
    state.counters["blocks_with_faults"] = static_cast<double> (faultBlocks);
    state.counters["realtime_priority"] = times.realTimePriority ? 1 : 0;

    runMessageLoop (10);
}

BENCHMARK (BM_RenderWhileSwapping)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);

/** What the program no longer pays for: dropping the last reference to a 60 s stereo sampled sound
    with glibc's defaults (no SamplerSource is made here, so its policy is not in place). The first few
    in a process hand 21 MB back to the system, tearing down a mapping that every thread shares. */
void BM_ReleaseSound (benchmark::State& state)
{
    const auto file = audioFile ("wav");
    juce::AudioFormatManager formats;
    formats.registerFormat (new FFmpegAudioFormat(), true);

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

        const auto frames = static_cast<int> (reader->lengthInSamples);
        auto samples = std::make_shared<juce::AudioBuffer<float>> (2, frames);
        reader->read (samples.get(), 0, frames, 0, true, true);
        juce::SynthesiserSound::Ptr sound (new SampledSound (samples, frames, reader->sampleRate, 72));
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
