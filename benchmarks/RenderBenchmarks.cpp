// Figure 2: one 512-frame stereo block at 44.1 kHz with both voices of the current kind sounding.
#include "benchmarks/BenchSupport.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace tindra::bench;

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

    releaseChord (keys);
    renderBlock (source, buffer);
    stopAllVoices (source);
    source.loadPreset (sinePreset);
    runMessageLoop (10);
}

BENCHMARK_CAPTURE (BM_RenderBlock, sine, "sine")->Unit (benchmark::kMicrosecond)->MinTime (0.5);
BENCHMARK_CAPTURE (BM_RenderBlock, sample, "sample")->Unit (benchmark::kMicrosecond)->MinTime (0.5);
} // namespace
