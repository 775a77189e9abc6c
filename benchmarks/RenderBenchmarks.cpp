// Figure 2: one 512-frame stereo block at 44.1 kHz with both voices of the current kind sounding; and
// the sampled voices' band-limited reading at 48 kHz, where no note plays at the file's own rate.
#include "benchmarks/BenchSupport.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace tindra::bench;

/** Times one block at a time with the two notes that strike() starts sounding; a sampled note ends by
    itself when its sample runs out, and is struck again outside the timing. */
template <typename Strike>
void timeTwoNotes (benchmark::State& state, SamplerSource& source, juce::AudioBuffer<float>& buffer, Strike&& strike)
{
    strike();

    if (voicesPlayingCurrentSound (source) != 2)
    {
        state.SkipWithError (
            ("the two notes did not start: " + std::to_string (voicesPlayingCurrentSound (source)) + " voices sound")
                .c_str());
        return;
    }

    for (auto _ : state)
    {
        renderBlock (source, buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));

        if (voicesPlayingCurrentSound (source) != 2)
        {
            state.PauseTiming();
            strike();
            state.ResumeTiming();
        }
    }

    state.counters["peak"] = buffer.getMagnitude (0, blockSize);
}

void BM_RenderBlock (benchmark::State& state, const char* kind)
{
    auto& theEngine = engine();
    auto& source = theEngine.source;
    auto& keys = theEngine.keyboardState;
    const bool sampled = juce::String (kind) == "sample";

    if (sampled)
    {
        const auto file = audioFile ("wav");

        if (!isReadable (file))
        {
            state.SkipWithError ("the recording is missing or unreadable");
            return;
        }

        source.loadSoundFile (file);
    }
    else
    {
        source.loadPreset (sinePreset);
    }

    runMessageLoop (10);

    // Only this benchmark's two notes sound: nothing left over from an earlier one.
    stopAllVoices (source);
    juce::AudioBuffer<float> buffer (2, blockSize);

    // (Re)starts the two notes; a sampled note ends by itself when its sample runs out.
    const auto strike = [&]
    {
        releaseChord (keys);
        renderBlock (source, buffer);
        pressChord (keys);
        renderBlock (source, buffer);
    };

    timeTwoNotes (state, source, buffer, strike);

    releaseChord (keys);
    renderBlock (source, buffer);
    stopAllVoices (source);
    source.loadPreset (sinePreset);
    runMessageLoop (10);
}

BENCHMARK_CAPTURE (BM_RenderBlock, sine, "sine")->Unit (benchmark::kMicrosecond)->MinTime (0.5);
BENCHMARK_CAPTURE (BM_RenderBlock, sample, "sample")->Unit (benchmark::kMicrosecond)->MinTime (0.5);

/** Two notes of the 60 s stereo 44.1 kHz recording on a 48 kHz device, the given semitones above the
    root: the root and the fifth, as elsewhere, or two octaves up, where the kernel reads the most. */
void BM_RenderSampleAt48k (benchmark::State& state, int lower, int upper)
{
    auto& theEngine = engine();
    auto& source = theEngine.source;
    auto& keys = theEngine.keyboardState;
    const auto file = audioFile ("wav");

    if (!isReadable (file))
    {
        state.SkipWithError ("the recording is missing or unreadable");
        return;
    }

    source.loadSoundFile (file);
    runMessageLoop (10);
    stopAllVoices (source);
    source.prepareToPlay (blockSize, 48000.0);
    juce::AudioBuffer<float> buffer (2, blockSize);

    const auto strike = [&]
    {
        keys.noteOff (1, defaultRootNote + lower, 0.0f);
        keys.noteOff (1, defaultRootNote + upper, 0.0f);
        renderBlock (source, buffer);
        keys.noteOn (1, defaultRootNote + lower, 0.8f);
        keys.noteOn (1, defaultRootNote + upper, 0.8f);
        renderBlock (source, buffer);
    };

    timeTwoNotes (state, source, buffer, strike);

    keys.noteOff (1, defaultRootNote + lower, 0.0f);
    keys.noteOff (1, defaultRootNote + upper, 0.0f);
    renderBlock (source, buffer);
    stopAllVoices (source);
    source.loadPreset (sinePreset);
    runMessageLoop (10);
}

BENCHMARK_CAPTURE (BM_RenderSampleAt48k, fifth, 0, 7)->Unit (benchmark::kMicrosecond)->MinTime (0.5);
BENCHMARK_CAPTURE (BM_RenderSampleAt48k, two_octaves_up, 19, 24)->Unit (benchmark::kMicrosecond)->MinTime (0.5);
} // namespace
