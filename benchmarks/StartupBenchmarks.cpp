// Where the program's start-up goes beyond what JUCE alone costs (the floor program): the steps
// of its initialise and of the panel's construction and first paint, each timed once, in order.
// Run in a process of its own (scripts/bench does): fontconfig, the opened faces and decoded
// pictures are cached after their first use.
#include "app/TindraLookAndFeel.h"
#include "benchmarks/BenchSupport.h"
#include "ui/BaseComp.h"

#include <BinaryData.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace
{
using Clock = std::chrono::steady_clock;

template <typename Step> double millisecondsFor (Step&& step)
{
    const auto start = Clock::now();
    step();
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

void BM_StartupParts (benchmark::State& state)
{
    double lookUp = 0.0, face = 0.0, device = 0.0, panelBuild = 0.0, picture = 0.0, paint = 0.0, jucesList = 0.0;

    for (auto _ : state)
    {
        // fontconfig reads its configuration and caches on first use, then says where the
        // families are.
        lookUp = millisecondsFor ([] { benchmark::DoNotOptimize (TindraLookAndFeel::fallbackFamilies().size()); });

        auto lookAndFeel = std::make_unique<TindraLookAndFeel>();
        juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());

        // No "Microsoft YaHei" on Debian: the CJK collection's face is opened (mapped) instead.
        face = millisecondsFor ([&] { lookAndFeel->chooseDefaultSansSerifTypeface ("Microsoft YaHei"); });

        // The panel opens the default audio device in its constructor; this is that step alone.
        device = millisecondsFor (
            []
            {
                juce::AudioDeviceManager devices;
                devices.initialise (0, 2, nullptr, true, {}, nullptr);
            });

        std::unique_ptr<BaseComp> panel;
        panelBuild = millisecondsFor ([&] { panel = std::make_unique<BaseComp>(); });

        // The first paint decodes the background picture, then draws the controls' texts.
        picture = millisecondsFor (
            [] {
                benchmark::DoNotOptimize (juce::ImageCache::getFromMemory (BinaryData::bg_jpg, BinaryData::bg_jpgSize));
            });
        paint = millisecondsFor (
            [&] { benchmark::DoNotOptimize (panel->createComponentSnapshot (panel->getLocalBounds())); });

        // What the floor program pays before its first text, and the program never does: JUCE's
        // list of every installed font.
        jucesList = millisecondsFor ([] { benchmark::DoNotOptimize (juce::Font::findAllTypefaceNames().size()); });

        panel = nullptr;
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        juce::LocalisedStrings::setCurrentMappings (nullptr);
    }

    state.counters["font_lookup_ms"] = lookUp;
    state.counters["cjk_face_ms"] = face;
    state.counters["audio_device_ms"] = device;
    state.counters["panel_ms"] = panelBuild;
    state.counters["picture_ms"] = picture;
    state.counters["first_paint_ms"] = paint;
    state.counters["juce_font_list_ms"] = jucesList;
}

BENCHMARK (BM_StartupParts)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
} // namespace
