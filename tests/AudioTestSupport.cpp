/*
 * Support for the audio tests: it plays the engine, measures what came out, and prepares the files
 * and surroundings that a test needs. EngineUnderTest presses a key and lets render pull the sound
 * block by block; isSineNote then judges the result with peakFrequency, toneLevel and peakLevel.
 * For pitches in a wide range, strongestFrequency narrows the search with an FFT before the slower
 * peakFrequency. The scoped helpers undo their change to the environment or the disk when they
 * end, while OpenWatcher and CountingStream observe which files are opened and how much is read.
 */
#include "tests/AudioTestSupport.h"

#include "engine/SineWaveSound.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tindra::test
{
// Call it on the message thread: timers and asynchronous callbacks run there while this waits.
void runMessageLoop (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMilliseconds);

    // The condition is tested before the clock, so it gets one test even with a timeout of 0, and
    // another after the last 10 ms slice.
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        runMessageLoop (10);
    }

    return true;
}

juce::AudioBuffer<float> render (SamplerSource& source, int numSamples, int numChannels, int blockSize)
{
    juce::AudioBuffer<float> output (numChannels, numSamples);
    juce::AudioBuffer<float> block (numChannels, blockSize);

    for (int start = 0; start < numSamples; start += blockSize)
    {
        const auto num = std::min (blockSize, numSamples - start);
        // Shrinks the last block without reallocating: 1200 samples in blocks of 512 are pulled as
        // 512, 512 and 176. The old contents are neither kept nor cleared, so the source has to
        // fill the block.
        block.setSize (numChannels, num, false, false, true);
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, num));

        for (int channel = 0; channel < numChannels; ++channel)
            output.copyFrom (channel, start, block, channel, 0, num);
    }

    return output;
}

juce::AudioBuffer<float> decodeAll (juce::AudioFormatReader* readerToOwn)
{
    // Takes ownership before anything else, so the reader is deleted on every path; a null reader,
    // as for a format that could not be opened, gives an empty buffer.
    std::unique_ptr<juce::AudioFormatReader> reader (readerToOwn);

    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

void pressKey (juce::MidiKeyboardState& state, int note, float velocity) { state.noteOn (1, note, velocity); }

double peakFrequency (const float* samples, int numSamples, double sampleRate, double lowHz, double highHz)
{
    // A Hann-windowed DFT evaluated on a coarse grid, then refined around the best bin.
    std::vector<double> windowed (static_cast<size_t> (numSamples));

    for (int i = 0; i < numSamples; ++i)
    {
        // The window falls to zero at both ends, which keeps a tone that does not fit a whole
        // number of cycles from smearing over distant frequencies. It divides by numSamples - 1,
        // so at least two samples are needed.
        const auto w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (numSamples - 1));
        windowed[static_cast<size_t> (i)] = samples[i] * w;
    }

    // Gives the squared magnitude, which is enough for comparing and saves the root. Each call
    // passes over all the samples, so the cost grows with the width of the range searched.
    const auto magnitude = [&] (double frequency)
    {
        const auto step = 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;
        double re = 0.0, im = 0.0;

        for (size_t i = 0; i < windowed.size(); ++i)
        {
            re += windowed[i] * std::cos (step * static_cast<double> (i));
            im -= windowed[i] * std::sin (step * static_cast<double> (i));
        }

        return re * re + im * im;
    };

    const auto search = [&] (double from, double to, double step)
    {
        // Starting below zero lets the first frequency win even in silence; on a tie the lower
        // frequency stays.
        double best = from, bestMagnitude = -1.0;

        for (auto f = from; f <= to; f += step)
        {
            const auto m = magnitude (f);

            if (m > bestMagnitude)
            {
                bestMagnitude = m;
                best = f;
            }
        }

        return best;
    };

    // A quarter of a DFT bin, fine enough not to step over the window's main lobe, which is four
    // bins wide. With 4800 samples at 48000 Hz a bin is 10 Hz: the first search steps by 2.5 Hz,
    // the second by 0.125 Hz within 2.5 Hz of the best, the last by 0.01 Hz within 0.125 Hz. The
    // later searches may reach slightly outside lowHz to highHz.
    const auto coarseStep = sampleRate / numSamples / 4.0;
    const auto coarse = search (lowHz, highHz, coarseStep);
    const auto medium = search (coarse - coarseStep, coarse + coarseStep, coarseStep / 20.0);
    return search (medium - coarseStep / 20.0, medium + coarseStep / 20.0, 0.01);
}

double
strongestSpur (const float* samples, int numSamples, double sampleRate, double toneHz, double lowHz, double highHz)
{
    // The FFT needs a power of two, so this takes the largest that fits and ignores the samples
    // after it: of 1000 samples, the first 512 are measured.
    int n = 1;

    while (n * 2 <= numSamples)
        n *= 2;

    // Kaiser, beta 16: side lobes about 150 dB down, a main lobe of +-5.2 bins.
    constexpr double beta = 16.0;
    // Wider than the main lobe of 5.2 bins, so that the tone's own skirt is not taken for a spur.
    constexpr int mainLobeBins = 8;
    // The Bessel function I0 as its power series, each term made from the one before, until a term
    // no longer changes the sum. For x = 2 the terms are 1, 1, 0.25, 0.028 and so on, about 2.28
    // in all.
    const auto besselI0 = [] (double x)
    {
        double sum = 1.0, term = 1.0;

        for (int k = 1; k < 200 && term > sum * 1.0e-17; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }

        return sum;
    };

    std::vector<std::complex<double>> bins (static_cast<size_t> (n));
    double windowSum = 0.0;

    for (int i = 0; i < n; ++i)
    {
        // Runs from -1 at the first sample to 1 at the last; the max below keeps a rounding error
        // from putting a negative number under the root.
        const auto x = 2.0 * i / (n - 1) - 1.0;
        const auto w = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - x * x))) / besselI0 (beta);
        bins[static_cast<size_t> (i)] = samples[i] * w;
        windowSum += w;
    }

    // In-place radix-2 FFT.
    for (size_t i = 1, j = 0; i < bins.size(); ++i)
    {
        // Counts j upwards with its bits reversed, carrying from the top bit down: with 8 bins, i
        // = 1, 2, 3 gives j = 4, 2, 6. The passes below need their input in this order.
        auto bit = bins.size() >> 1;

        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;

        j ^= bit;

        // Swapping only when i is below j exchanges each pair once; without the test the second
        // visit would undo the first.
        if (i < j)
            std::swap (bins[i], bins[j]);
    }

    // Each pass joins neighbouring transforms of half the length into one of the full length, from
    // pairs of single samples up to the whole block.
    for (size_t length = 2; length <= bins.size(); length <<= 1)
    {
        const auto turn = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi / static_cast<double> (length));

        for (size_t start = 0; start < bins.size(); start += length)
        {
            std::complex<double> factor (1.0);

            for (size_t k = 0; k < length / 2; ++k)
            {
                // Both values are copied out before either place is overwritten, as the transform
                // works in place.
                const auto even = bins[start + k], odd = bins[start + k + length / 2] * factor;
                bins[start + k] = even + odd;
                bins[start + k + length / 2] = even - odd;
                factor *= turn;
            }
        }
    }

    const auto binHz = sampleRate / n;
    const auto toneBin = toneHz / binHz;
    // Leaves out bin 0, the constant offset, and stops at half the sample rate, above which the
    // bins of a real signal only mirror the lower ones.
    const auto first = std::max (1, static_cast<int> (std::ceil (lowHz / binHz)));
    const auto last = std::min (n / 2, static_cast<int> (std::floor (highHz / binHz)));
    double strongest = 0.0;

    for (int k = first; k <= last; ++k)
        if (std::abs (k - toneBin) > mainLobeBins)
            strongest = std::max (strongest, std::abs (bins[static_cast<size_t> (k)]));

    // Turns a bin's magnitude into an amplitude: a real sinusoid puts half of itself at the
    // positive frequency, scaled by the window's sum. An amplitude of 0.5 centred on a bin gives
    // 0.25 * windowSum there, and so 0.5 here. The result is 0 when no bin is left to look at.
    return 2.0 * strongest / windowSum;
}

float peakLevel (const juce::AudioBuffer<float>& buffer, int channel, int start, int num)
{
    // A negative num means everything from start to the end of the buffer.
    if (num < 0)
        num = buffer.getNumSamples() - start;

    return buffer.getMagnitude (channel, start, num);
}

// 100 cents are a semitone, so 440 Hz against 220 Hz is 1200; a negative result means flat of the
// reference.
double cents (double frequency, double reference) { return 1200.0 * std::log2 (frequency / reference); }

// The floor keeps silence finite: level 0 against reference 1 is -240 dB rather than minus
// infinity.
double decibels (double level, double reference) { return 20.0 * std::log10 (std::max (level, 1.0e-12) / reference); }

juce::File fixturesFolder() { return juce::File (juce::SystemStats::getEnvironmentVariable ("TINDRA_FIXTURES", {})); }

juce::File fixture (const char* name) { return fixturesFolder().getChildFile (name); }

/** Amplitude of the sinusoid at hz in the samples, from a Hann-windowed DFT at that frequency. */
double toneLevel (const float* samples, int numSamples, double sampleRate, double hz)
{
    const auto step = 2.0 * juce::MathConstants<double>::pi * hz / sampleRate;
    double re = 0.0, im = 0.0, windowSum = 0.0;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (numSamples - 1));
        re += samples[i] * w * std::cos (step * i);
        im -= samples[i] * w * std::sin (step * i);
        windowSum += w;
    }

    // Divided by the window's sum, so the level depends neither on the number of samples nor on
    // the window's loss; the 2 makes up for the half of a real sinusoid that lies at the negative
    // frequency.
    return 2.0 * std::sqrt (re * re + im * im) / windowSum;
}

/** The strongest partial between lowHz and highHz: an FFT finds its bin, peakFrequency refines it. */
double strongestFrequency (const float* samples, int numSamples, double sampleRate, double lowHz, double highHz)
{
    // Rounds up, unlike strongestSpur, so that every sample counts: 1000 samples become 1024
    // values, the last 24 of them zeros.
    int size = 1;
    while (size < numSamples)
        size *= 2;

    std::vector<std::complex<double>> x (static_cast<size_t> (size));
    for (int i = 0; i < numSamples; ++i)
        x[static_cast<size_t> (i)] =
            samples[i] * (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (numSamples - 1)));

    // Iterative radix-2 FFT.
    for (size_t i = 1, j = 0; i < x.size(); ++i)
    {
        auto bit = x.size() >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (x[i], x[j]);
    }

    for (size_t len = 2; len <= x.size(); len <<= 1)
    {
        const auto angle = -2.0 * juce::MathConstants<double>::pi / static_cast<double> (len);
        const std::complex<double> unit (std::cos (angle), std::sin (angle));

        for (size_t start = 0; start < x.size(); start += len)
        {
            std::complex<double> w (1.0);
            for (size_t k = 0; k < len / 2; ++k, w *= unit)
            {
                const auto a = x[start + k], b = x[start + k + len / 2] * w;
                x[start + k] = a + b;
                x[start + k + len / 2] = a - b;
            }
        }
    }

    const auto binHz = sampleRate / size;
    const auto firstBin = static_cast<size_t> (std::ceil (lowHz / binHz));
    const auto lastBin = std::min (static_cast<size_t> (highHz / binHz), x.size() / 2);
    auto best = firstBin;

    for (auto bin = firstBin; bin <= lastBin; ++bin)
        if (std::abs (x[bin]) > std::abs (x[best]))
            best = bin;

    const auto bestHz = static_cast<double> (best) * binHz;
    // The peak lies between bins, so two bins on either side are searched, kept within the
    // caller's range. With 1024 values at 48000 Hz a bin is 46.875 Hz: a 440 Hz tone is found in
    // bin 9, at 421.875 Hz, and the search runs from 328.125 to 515.625 Hz.
    return peakFrequency (samples,
                          numSamples,
                          sampleRate,
                          std::max (lowHz, bestHz - 2.0 * binHz),
                          std::min (highHz, bestHz + 2.0 * binHz));
}

// Every callback adds one line to steps, so a test can compare the calls and their order at once.
// Only the file's name goes in, which keeps the text the same whatever folder the file is in.
void RecordingOwner::sampleFileLoaded (const juce::File& file)
{
    steps.push_back ("loaded " + file.getFileName().toStdString());
}

void RecordingOwner::sampleFileRefused() { steps.push_back ("refused"); }

void RecordingOwner::enableRootChoice (bool on) { steps.push_back (on ? "root on" : "root off"); }

void RecordingOwner::selectDefaultRoot() { steps.push_back ("root C4"); }

ScopedEnvironmentVariable::ScopedEnvironmentVariable (const char* nameToSet, std::optional<juce::String> value)
    : name (nameToSet)
{
    // Copied before the variable is changed, since the text that getenv points to may not outlive
    // setenv. The environment belongs to the whole process, so no other thread should be using it
    // at this moment.
    if (const auto* old = std::getenv (nameToSet))
        previous = juce::String::fromUTF8 (old);

    if (value.has_value())
        setenv (nameToSet, value->toRawUTF8(), 1);
    else
        unsetenv (nameToSet);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    // A variable that did not exist before is removed again, not left behind as an empty one.
    if (previous.has_value())
        setenv (name.toRawUTF8(), previous->toRawUTF8(), 1);
    else
        unsetenv (name.toRawUTF8());
}
//==============================================================================
double noteHz (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

::testing::AssertionResult isSineNote (
    const juce::AudioBuffer<float>& played, double sampleRate, int note, float velocity, int start, int numSamples)
{
    if (numSamples <= 0 || start < 0 || start + numSamples > played.getNumSamples())
        return ::testing::AssertionFailure()
               << "no stretch of " << numSamples << " samples from " << start << " in " << played.getNumSamples();

    const auto* samples = played.getReadPointer (0, start);
    const auto hz = noteHz (note);
    // The range is a fifth down and a fifth up, so a note an octave off is not found as such but
    // still fails the pitch test.
    const auto pitch = peakFrequency (samples, numSamples, sampleRate, hz / 1.5, hz * 1.5);
    const auto level = toneLevel (samples, numSamples, sampleRate, hz);
    const auto overtones =
        toneLevel (samples, numSamples, sampleRate, 2 * hz) + toneLevel (samples, numSamples, sampleRate, 3 * hz);
    const auto peak = peakLevel (played, 0, start, numSamples);
    const auto expectedLevel = sineLevel * velocity;

    std::string problems;

    // At 440 Hz, 0.2 cents are about 0.05 Hz, which peakFrequency's final step of 0.01 Hz can
    // resolve.
    if (std::abs (cents (pitch, hz)) > 0.2)
        problems += "pitch " + std::to_string (pitch) + " Hz rather than " + std::to_string (hz) + "; ";
    // The level covers the tone alone, the peak everything that sounds: a click or a foreign tone
    // may leave the first right and still shift the second.
    if (std::abs (level - expectedLevel) > 0.005 || std::abs (peak - expectedLevel) > 0.005)
        problems += "level " + std::to_string (level) + ", peak " + std::to_string (peak) + " rather than " +
                    std::to_string (expectedLevel) + "; ";
    // The second and third harmonics together must stay 60 dB below the tone.
    if (overtones > 1.0e-3 * level)
        problems += "overtones at " + std::to_string (overtones / level) + " of the tone; ";

    for (int channel = 1; channel < played.getNumChannels(); ++channel)
        for (int i = 0; i < played.getNumSamples(); ++i)
            if (played.getSample (channel, i) != played.getSample (0, i))
            {
                // The channels must match exactly, and over the whole buffer, not just the
                // measured stretch; the first difference in each channel is enough to report.
                problems += "channel " + std::to_string (channel) + " differs at sample " + std::to_string (i) + "; ";
                break;
            }

    if (problems.empty())
        return ::testing::AssertionSuccess() << "key " << note << " plays the sine tone";

    return ::testing::AssertionFailure() << "key " << note << " is not the sine tone: " << problems;
}

juce::String soundName (const juce::Synthesiser& synth)
{
    // Any number of sounds but one is reported in angle brackets, so a failed comparison shows the
    // count and no such text equals a sound's name.
    if (synth.getNumSounds() != 1)
        return "<" + juce::String (synth.getNumSounds()) + " sounds>";

    if (dynamic_cast<SineWaveSound*> (synth.getSound (0).get()) != nullptr)
        return "sine";

    if (dynamic_cast<SampledSound*> (synth.getSound (0).get()) != nullptr)
        return "sampleSound";

    return "<unknown sound>";
}

bool holdsOnlyTheSine (const juce::Synthesiser& synth) { return soundName (synth) == "sine"; }

//==============================================================================
EngineUnderTest::EngineUnderTest (SamplerSource::Owner* owner)
    : source (keyboard, owner)
{
    // Prepared here, so a test can render at once.
    source.prepareToPlay (blockSize, rate);
}

juce::AudioBuffer<float> EngineUnderTest::play (int key, int numSamples)
{
    pressKey (keyboard, key);
    auto output = render (source, numSamples);
    keyboard.noteOff (1, key, 0.0f);
    // Gives the released note 16 blocks to fade before the next key; this part is thrown away, and
    // the output returned holds only the time while the key was down.
    render (source, 16 * blockSize);
    return output;
}

bool EngineUnderTest::playsSample() const
{
    return source.getSynth().getNumSounds() == 1 &&
           dynamic_cast<SampledSound*> (source.getSynth().getSound (0).get()) != nullptr;
}

//==============================================================================
namespace
{
/** A name no other folder of this run has: test programs run side by side, and a name checked free
    in one may be taken by another before it makes the folder. */
juce::File newTestFolder()
{
    static std::atomic<int> counter { 0 };
    // The process number tells programs running at once apart, the counter the folders of one
    // program; it is atomic, so threads may make folders side by side.
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile ("tindra-test-" + juce::String (getpid()) + "-" + juce::String (++counter));
}
} // namespace

ScopedTestFolder::ScopedTestFolder()
    : folder (newTestFolder())
{
    // A constructor cannot return a result, so the failure is recorded and the test runs on to its
    // end.
    if (!folder.createDirectory().wasOk())
        ADD_FAILURE() << "could not make " << folder.getFullPathName();
}

// Symbolic links inside are removed without following them, so their targets outside the folder
// stay.
ScopedTestFolder::~ScopedTestFolder() { folder.deleteRecursively(); }
//==============================================================================
std::vector<juce::StringArray> readCaseList (const char* name)
{
    std::vector<juce::StringArray> rows;
    const auto file = juce::File (TINDRA_TEST_CASES).getChildFile (name);
    juce::StringArray lines;
    // A file that cannot be read loads as empty text and so gives no rows.
    lines.addLines (file.loadFileAsString());

    for (const auto& line : lines)
    {
        if (line.trim().isEmpty() || line.trimStart().startsWithChar ('#'))
            continue;

        juce::StringArray fields;
        // With no quote characters given, quotation marks are ordinary text. The trimming lets a
        // list align its columns: "pipe | a.wav" gives "pipe" and "a.wav".
        fields.addTokens (line, "|", {});
        fields.trim();
        rows.push_back (fields);
    }

    return rows;
}

std::vector<NotARegularFile> makeNotRegularFiles (const juce::File& folder)
{
    std::vector<NotARegularFile> made;

    for (const auto& row : readCaseList ("not-regular-files.txt"))
    {
        const auto& kind = row[0];
        const auto file = folder.getChildFile (row[1]);
        // A row holds the kind, the name to make, a link's target and a description. A target that
        // starts with a slash is used as it is, any other is looked up in the folder.
        const auto target = row[2].startsWithChar ('/') ? juce::File (row[2]) : folder.getChildFile (row[2]);
        bool ok = false;

        if (kind == "pipe")
            ok = mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
        else if (kind == "folder")
            ok = file.createDirectory().wasOk();
        else if (kind == "link")
            ok = target.createSymbolicLink (file, true);
        else if (kind == "gone")
            ok = fixture ("tone.wav").copyFileTo (file) && file.deleteFile();

        // An entry that could not be made, or whose kind is unknown, keeps its place with an empty
        // File, so the caller can tell which one failed.
        made.push_back ({ row[3], ok ? file : juce::File() });
    }

    return made;
}

// Non-blocking, so that opened can empty the queue and return instead of waiting for the next
// event. A watch covers the folder and its direct entries, not the folders below. Failures are
// kept as negative numbers for isWatching.
OpenWatcher::OpenWatcher (const std::vector<juce::File>& folders)
    : descriptor (inotify_init1 (IN_NONBLOCK | IN_CLOEXEC))
{
    for (const auto& folder : folders)
        watches.push_back ({ inotify_add_watch (descriptor, folder.getFullPathName().toRawUTF8(), IN_OPEN), folder });
}

OpenWatcher::~OpenWatcher() { close (descriptor); }

// Worth checking before an empty result from opened is taken to mean that nothing was opened.
bool OpenWatcher::isWatching() const
{
    for (const auto& watch : watches)
        if (watch.first < 0)
            return false;

    return descriptor >= 0;
}

std::set<juce::String> OpenWatcher::opened()
{
    std::set<juce::String> files;
    // Aligned because the events are read in place, with room for 16 of them with the longest
    // names; a read fails if not even the next event fits.
    alignas (inotify_event) char buffer[16 * (sizeof (inotify_event) + NAME_MAX + 1)];

    for (;;)
    {
        const auto bytes = read (descriptor, buffer, sizeof (buffer));

        // An empty queue makes read return -1, which ends the loop. Events are consumed as they
        // are read, so each call gives the files opened since the last one.
        if (bytes <= 0)
            return files;

        for (auto* at = buffer; at < buffer + bytes;)
        {
            const auto* event = reinterpret_cast<const inotify_event*> (at);

            // An event without a name is about the watched folder itself.
            for (const auto& [watch, folder] : watches)
                if (watch == event->wd)
                    files.insert (event->len > 0 ? folder.getChildFile (event->name).getFullPathName()
                                                 : folder.getFullPathName());

            // Events vary in length: len counts the name with its padding, so this lands on the
            // next header.
            at += sizeof (inotify_event) + event->len;
        }
    }
}
//==============================================================================
CountingStream::CountingStream (std::unique_ptr<juce::InputStream> streamToCount,
                                std::shared_ptr<std::atomic<juce::int64>> count)
    : stream (std::move (streamToCount))
    , bytesRead (std::move (count))
{
}

// The count is shared, so a test can still read it once the stream's owner has deleted the stream.
int CountingStream::read (void* destination, int maxBytes)
{
    // A negative result adds nothing to the count but is passed on unchanged.
    const auto n = stream->read (destination, maxBytes);
    *bytesRead += std::max (0, n);
    return n;
}
} // namespace tindra::test
