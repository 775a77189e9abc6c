// Figure 6: the plugin. One block as a host renders it (the same two notes as the program's figure 2,
// sent as the host's MIDI), the size of a saved session that holds a minute of stereo music, and the
// time to save it and to restore it into a new plugin. The session figures run each in a process of
// its own (scripts/bench does), as a host that opens a session starts afresh.
#include "benchmarks/BenchSupport.h"
#include "plugin/TindraProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace tindra::bench;

std::unique_ptr<TindraProcessor> makePlugin()
{
    auto plugin = std::make_unique<TindraProcessor>();
    plugin->setRateAndBufferSizeDetails (sampleRate, blockSize);
    plugin->prepareToPlay (sampleRate, blockSize);
    return plugin;
}

double millisecondsSince (double start) { return juce::Time::getMillisecondCounterHiRes() - start; }

void BM_PluginRenderBlock (benchmark::State& state, const char* kind)
{
    const auto plugin = makePlugin();
    auto& engine = plugin->getEngine();

    if (juce::String (kind) == "sample")
    {
        const auto file = audioFile ("wav");

        if (!isReadable (file))
        {
            state.SkipWithError ("the recording is missing or unreadable");
            return;
        }

        engine.loadSoundFile (file);
    }

    runMessageLoop (10);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (2048); // as JUCE's wrappers reserve it

    // (Re)starts the two notes; a sampled note ends by itself when its sample runs out.
    const auto strike = [&]
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOff (1, defaultRootNote), 0);
        midi.addEvent (juce::MidiMessage::noteOff (1, defaultRootNote + 7), 0);
        plugin->processBlock (buffer, midi);
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, defaultRootNote, 0.8f), 0);
        midi.addEvent (juce::MidiMessage::noteOn (1, defaultRootNote + 7, 0.8f), 0);
        plugin->processBlock (buffer, midi);
    };

    strike();

    if (voicesPlayingCurrentSound (engine) != 2)
    {
        state.SkipWithError ("the two notes did not start");
        return;
    }

    for (auto _ : state)
    {
        midi.clear();
        plugin->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));

        if (voicesPlayingCurrentSound (engine) != 2)
        {
            state.PauseTiming();
            strike();
            state.ResumeTiming();
        }
    }

    state.counters["peak"] = buffer.getMagnitude (0, blockSize);
}

BENCHMARK_CAPTURE (BM_PluginRenderBlock, sine, "sine")->Unit (benchmark::kMicrosecond)->MinTime (0.5);
BENCHMARK_CAPTURE (BM_PluginRenderBlock, sample, "sample")->Unit (benchmark::kMicrosecond)->MinTime (0.5);

void BM_PluginSession (benchmark::State& state)
{
    const auto wav = audioFile ("wav"), flac = audioFile ("flac");

    if (!isReadable (wav) || !isReadable (flac))
    {
        state.SkipWithError ("the recordings are missing or unreadable");
        return;
    }

    double saveMs = 0.0, saveAgainMs = 0.0, restoreMs = 0.0, readMs = 0.0, programLoadMs = 0.0;
    juce::MemoryBlock session;
    bool same = false;

    for (auto _ : state)
    {
        // The user loads the minute of music; the host saves the session, twice.
        const auto original = makePlugin();
        original->getEngine().loadSoundFile (wav);

        auto start = juce::Time::getMillisecondCounterHiRes();
        original->getStateInformation (session);
        saveMs = millisecondsSince (start);

        juce::MemoryBlock again;
        start = juce::Time::getMillisecondCounterHiRes();
        original->getStateInformation (again);
        saveAgainMs = millisecondsSince (start);

        // Of which, reading the saved form: checking it and taking its audio out.
        TindraState read;
        start = juce::Time::getMillisecondCounterHiRes();
        read.readFrom (session.getData(), session.getSize());
        readMs = millisecondsSince (start);

        // A host opens the session: a new plugin, its state restored.
        const auto restored = makePlugin();
        start = juce::Time::getMillisecondCounterHiRes();
        restored->setStateInformation (session.getData(), static_cast<int> (session.getSize()));
        restoreMs = millisecondsSince (start);
        same = restored->getEngine().getSoundState().numFrames == original->getEngine().getSoundState().numFrames &&
               restored->takeRestoreMessage().isEmpty();

        // The program loading the same minute from the FLAC file that the flac tool made of it.
        const auto program = makePlugin();
        start = juce::Time::getMillisecondCounterHiRes();
        program->getEngine().loadSoundFile (flac);
        programLoadMs = millisecondsSince (start);
    }

    if (!same)
        state.SkipWithError ("the restored session does not hold the same sample");

    state.counters["state_MB"] = static_cast<double> (session.getSize()) / 1e6;
    state.counters["flac_file_MB"] = static_cast<double> (flac.getSize()) / 1e6;
    state.counters["wav_file_MB"] = static_cast<double> (wav.getSize()) / 1e6;
    state.counters["save_ms"] = saveMs;
    state.counters["save_again_ms"] = saveAgainMs;
    state.counters["restore_ms"] = restoreMs;
    state.counters["read_form_ms"] = readMs;
    state.counters["program_flac_load_ms"] = programLoadMs;
}

BENCHMARK (BM_PluginSession)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
} // namespace
