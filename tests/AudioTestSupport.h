#pragma once

#include "engine/SamplerSource.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

/** What the engine's tests need: rendering, keys, the spectrum, fixtures and the message loop. None of
    it needs a window or a display. */
namespace tindra::test
{
/** Runs the message loop for a while, delivering queued notifications and timers. */
void runMessageLoop (int milliseconds);

/** Runs the message loop until the condition holds or the time is up; returns the condition. */
bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 5000);

/** The whole of what a reader reads, every channel; deletes the reader. Empty for a null reader. */
juce::AudioBuffer<float> decodeAll (juce::AudioFormatReader* readerToOwn);

/** Renders numSamples through the source in blocks, as the audio device would. */
juce::AudioBuffer<float> render (SamplerSource& source, int numSamples, int numChannels = 2, int blockSize = 512);

/** Presses a key of the on-screen keyboard's state (the note starts at the next block). */
void pressKey (juce::MidiKeyboardState& state, int note, float velocity = 1.0f);

//==============================================================================
// The spectrum: one place for every test that listens for a pitch or a level.

/** The frequency with the strongest spectral peak between lowHz and highHz, to a hundredth of a hertz,
    from a Hann-windowed DFT searched on a fine grid. For a pure tone. */
double peakFrequency (const float* samples, int numSamples, double sampleRate, double lowHz, double highHz);

/** The strongest partial between lowHz and highHz: an FFT finds its bin, peakFrequency refines it.
    For recordings, whose many partials would mislead a coarse search. */
double strongestFrequency (const float* samples, int numSamples, double sampleRate, double lowHz, double highHz);

/** Amplitude of the sinusoid at hz in the samples, from a Hann-windowed DFT at that frequency. */
double toneLevel (const float* samples, int numSamples, double sampleRate, double hz);

/** The amplitude of the strongest spectral peak between lowHz and highHz other than a tone at toneHz
    (whose main lobe is left out; a toneHz outside the range leaves out nothing): a Kaiser-windowed FFT,
    side lobes 150 dB down, over the largest power of two of the samples. Shows peaks 130 dB below a
    full-scale tone. */
double
strongestSpur (const float* samples, int numSamples, double sampleRate, double toneHz, double lowHz, double highHz);

/** The largest absolute sample value in a channel's range. */
float peakLevel (const juce::AudioBuffer<float>& buffer, int channel, int start = 0, int num = -1);

/** Pitch difference in cents. */
double cents (double frequency, double reference);

/** A level against a reference, in decibels; silence counts as 240 dB down. */
double decibels (double level, double reference);

/** The frequency of a key in the sine tone: key 69 at 440 Hz. */
double noteHz (int note);

/** The sine tone's level at full velocity. */
constexpr double sineLevel = 0.15;

/** Whether numSamples of a played note from start on, a stretch where the key is held, are the sine
    tone of that key: a pure tone at its pitch, at its level for the velocity, the same in every
    channel. The one test of "it plays the sine" for every layer. */
::testing::AssertionResult isSineNote (
    const juce::AudioBuffer<float>& played, double sampleRate, int note, float velocity, int start, int numSamples);

/** What the synthesiser plays: "sine" for the sine tone, a sampled sound's name ("sampleSound"), or
    "<N sounds>" where it does not hold exactly one sound. */
juce::String soundName (const juce::Synthesiser& synth);

/** Whether the synthesiser's only sound is the sine tone. */
bool holdsOnlyTheSine (const juce::Synthesiser& synth);

/** The panel's side of each sound change, noted down in the order the engine asks for it: "loaded
    NAME", "refused", "root on", "root off", "root C4". */
struct RecordingOwner : public SamplerSource::Owner
{
    using Steps = std::vector<std::string>;

    void sampleFileLoaded (const juce::File& file) override;
    void sampleFileRefused() override;
    void enableRootChoice (bool on) override;
    void selectDefaultRoot() override;

    Steps steps;
};

//==============================================================================
/** The sampler without a panel, as the engine library is used, prepared as an audio device prepares it. */
struct EngineUnderTest
{
    static constexpr double rate = 44100.0;
    static constexpr int blockSize = 512;

    explicit EngineUnderTest (SamplerSource::Owner* owner = nullptr);

    /** Holds the key down for numSamples, then lets go of it and renders past its release; what it played. */
    juce::AudioBuffer<float> play (int key, int numSamples);

    bool playsSine() const { return holdsOnlyTheSine (source.getSynth()); }
    bool playsSample() const;

    juce::MidiKeyboardState keyboard;
    SamplerSource source;

    JUCE_DECLARE_NON_COPYABLE (EngineUnderTest)
};

//==============================================================================
/** A stream that counts the bytes read through it, in a count that outlives it. */
class CountingStream : public juce::InputStream
{
public:
    CountingStream (std::unique_ptr<juce::InputStream> streamToCount, std::shared_ptr<std::atomic<juce::int64>> count);

    juce::int64 getTotalLength() override { return stream->getTotalLength(); }
    bool isExhausted() override { return stream->isExhausted(); }
    juce::int64 getPosition() override { return stream->getPosition(); }
    bool setPosition (juce::int64 position) override { return stream->setPosition (position); }
    int read (void* destination, int maxBytes) override;

private:
    std::unique_ptr<juce::InputStream> stream;
    std::shared_ptr<std::atomic<juce::int64>> bytesRead;
};

/** A new empty folder for the files of one test, deleted with what it holds at the end of the scope. */
struct ScopedTestFolder
{
    ScopedTestFolder();
    ~ScopedTestFolder();

    const juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (ScopedTestFolder)
};

/** The folder of audio fixtures that the test run makes before the unit tests start. */
juce::File fixturesFolder();

/** A file in that folder. */
juce::File fixture (const char* name);

/** The rows of one of the lists of cases under tests/cases that the C++ and the Python tests share:
    each line that is neither blank nor a comment, split at '|', each field trimmed. */
std::vector<juce::StringArray> readCaseList (const char* name);

/** The kinds of file that are not regular files (tests/cases/not-regular-files.txt), each made in the
    folder: its description, and the file as the program is handed it. */
struct NotARegularFile
{
    juce::String description;
    juce::File file;
};
std::vector<NotARegularFile> makeNotRegularFiles (const juce::File& folder);

/** Sets an environment variable, or unsets it with no value, until the end of the scope; then puts
    back what was there. */
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (const char* name, std::optional<juce::String> value);
    ~ScopedEnvironmentVariable();

private:
    juce::String name;
    std::optional<juce::String> previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedEnvironmentVariable)
};
/** Notes every file opened inside the watched folders. */
class OpenWatcher
{
public:
    explicit OpenWatcher (const std::vector<juce::File>& folders);
    ~OpenWatcher();

    bool isWatching() const;

    /** The files opened since the last call. */
    std::set<juce::String> opened();

private:
    const int descriptor;
    std::vector<std::pair<int, juce::File>> watches;

    JUCE_DECLARE_NON_COPYABLE (OpenWatcher)
};
} // namespace tindra::test
