#include "benchmarks/BenchSupport.h"
#include "tests/LenientXErrors.h"

#include <benchmark/benchmark.h>

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    // JUCE installs a lenient X error handler only for programs started as JUCE applications.
    tindra::installLenientXErrorHandler();

    {
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        benchmark::RunSpecifiedBenchmarks();
        tindra::bench::destroyEngine();
        juce::LocalisedStrings::setCurrentMappings (nullptr);
    }

    benchmark::Shutdown();
    return 0;
}
