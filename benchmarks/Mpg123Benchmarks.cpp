// For comparison with JUCE's own MP3 decoder: the library behind the mpg123 tool, in this process,
// decoding the same file to 32-bit float samples, as a sampled sound holds them.
#include "benchmarks/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <mpg123.h>
#include <vector>

namespace
{
using namespace tindra::bench;

void BM_Mpg123Library (benchmark::State& state)
{
    const auto path = audioFile ("mp3").getFullPathName().toStdString();

    // Room for 61 s, or 5,380,200 floats, one second more than the recording needs. Allocated and
    // zeroed outside the loop, so that the timing leaves out the cost of fresh memory.
    std::vector<float> samples (static_cast<size_t> (61 * sampleRate * 2));
    size_t decodedBytes = 0;

    for (auto _ : state)
    {
        int error = MPG123_OK;
        // A new handle for each pass, so that set-up, opening and closing are timed along with the
        // decoding.
        auto* handle = mpg123_new (nullptr, &error);

        if (handle == nullptr)
        {
            state.SkipWithError ("libmpg123 has no decoder");
            return;
        }

        mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        // Clears the accepted formats before allowing a single one, which leaves the library no
        // other output to choose.
        mpg123_format_none (handle);
        mpg123_format (handle, static_cast<long> (sampleRate), MPG123_STEREO, MPG123_ENC_FLOAT_32);

        if (mpg123_open (handle, path.c_str()) != MPG123_OK)
        {
            state.SkipWithError ("libmpg123 cannot open the recording");
            mpg123_delete (handle);
            return;
        }

        decodedBytes = 0;
        const auto capacity = samples.size() * sizeof (float);

        while (decodedBytes < capacity)
        {
            size_t done = 0;
            // The offset is in bytes, so the pointer is cast before it is added. Each read asks
            // for at most 65,536 bytes, and for less near the end, so that it cannot run past the
            // buffer.
            const auto result = mpg123_read (handle,
                                             reinterpret_cast<unsigned char*> (samples.data()) + decodedBytes,
                                             std::min<size_t> (capacity - decodedBytes, 1 << 16),
                                             &done);
            // Counted before the result is checked, because the read that ends the stream may
            // still deliver bytes.
            decodedBytes += done;

            // The first read only reports the stream's format.
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
                break;
        }

        mpg123_close (handle);
        mpg123_delete (handle);
        benchmark::DoNotOptimize (samples.data());
    }

    // One second is 4 * 2 * 44,100 = 352,800 bytes, so 21,168,000 bytes show as 60. The count is
    // that of the last pass, as each one starts again from 0.
    state.counters["seconds_decoded"] = static_cast<double> (decodedBytes) / (sizeof (float) * 2 * sampleRate);
}

BENCHMARK (BM_Mpg123Library)
    ->Name ("BM_Mpg123Library/mp3")
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations (3);
} // namespace
