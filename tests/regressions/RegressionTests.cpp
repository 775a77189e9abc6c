// Files that once crashed, hung or upset a sanitizer on their way to a sound (kept in inputs/: found by
// fuzz/FileLoadFuzzer.cpp, or in JUCE's readers, which no longer see files), and damaged headers of the
// same kinds built here: through the reader on FFmpeg, each is refused or plays, as numbers.

#include "engine/FFmpegAudioFormat.h"
#include "engine/Instrument.h"
#include "engine/SamplerSource.h"
#include "engine/SineWaveSound.h"
#include "tests/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using namespace tindra::test;

constexpr double rate = 44100.0;
constexpr int blockSize = 512;

juce::File regressionInputs()
{
    // __FILE__ is absolute, or relative to the build folder where the compiler cache shortens it; the
    // test program lives in the build folder's tests/.
    const auto buildFolder =
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
    return buildFolder.getChildFile (__FILE__).getSiblingFile ("inputs");
}

/** The names that each input is loaded under: the bytes decide the format, whatever the name says. */
const juce::StringArray extensions { ".wav", ".aiff", ".flac", ".ogg", ".mp3", ".m4a" };

/** A new folder in the temporary folder, deleted with what it holds. */
struct TemporaryFolder
{
    TemporaryFolder()
        : folder (
              juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tindra-test", {}))
    {
        folder.createDirectory();
    }

    ~TemporaryFolder() { folder.deleteRecursively(); }

    const juce::File folder;
};

/** Ends the program, naming what it was doing, if not dismissed within two minutes: a reader that
    loops for ever cannot be stopped otherwise, and the test would hang in its place. Loading these
    small files takes well under a second, even with the sanitizers. */
class HangGuard
{
public:
    explicit HangGuard (std::string whatToName)
        : what (std::move (whatToName))
        , thread ([this] { watch(); })
    {
    }

    ~HangGuard()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            dismissed = true;
        }

        condition.notify_one();
        thread.join();
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock (mutex);

        if (!condition.wait_for (lock, std::chrono::minutes (2), [this] { return dismissed; }))
        {
            std::fprintf (stderr, "Still loading after two minutes, so it never ends: %s\n", what.c_str());
            std::_Exit (EXIT_FAILURE);
        }
    }

    const std::string what;
    std::mutex mutex;
    std::condition_variable condition;
    bool dismissed = false;
    std::thread thread;
};

bool isFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite (buffer.getSample (channel, i)))
                return false;

    return true;
}
} // namespace

//==============================================================================
TEST (RegressionInputs, EachLoadsAsASoundOrIsRefusedAndReported)
{
    const auto inputs = regressionInputs().findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (inputs.isEmpty()) << "no inputs in " << regressionInputs().getFullPathName();

    // The ones that FFmpeg refuses, whatever their name; the others play.
    const std::set<juce::String> refused = {
        "mp3-intensity-stereo-long-block.mp3",  // a single frame cut short
        "wav-frame-wider-than-read-buffer.wav", // 8193 channels
        "aifc-frame-wider-than-read-buffer.aiff",
        "wav-fmt-dividing-int-min-by-minus-one.wav",
        "aiff-frame-of-no-bytes.aiff",
        "aiff-comt-count-past-the-chunk.aiff",
        "wav-channel-count-past-int-max.wav",
        "wav-42-mhz-rate-reserving-gigabytes.wav", // a rate far past any that plays
    };

    const TemporaryFolder temporary;
    ASSERT_TRUE (temporary.folder.isDirectory());
    for (const auto& input : inputs)
    {
        for (const auto& extension : extensions)
        {
            SCOPED_TRACE ((input.getFileName() + " as " + extension).toStdString());
            const auto file = temporary.folder.getChildFile ("input" + extension);
            ASSERT_TRUE (input.copyFileTo (file));

            juce::MidiKeyboardState keyboardState;
            RecordingOwner owner;
            SamplerSource source (keyboardState, &owner);
            source.prepareToPlay (blockSize, rate);
            source.loadPreset (tindra::sinePreset);
            owner.steps.clear();

            {
                const HangGuard guard ((input.getFileName() + " as " + extension).toStdString());
                source.loadSoundFile (file);
            }

            const auto& synth = source.getSynth();
            ASSERT_EQ (synth.getNumSounds(), 1);

            if (dynamic_cast<SampledSound*> (synth.getSound (0).get()) != nullptr)
            {
                EXPECT_EQ (owner.steps,
                           (RecordingOwner::Steps { "loaded " + file.getFileName().toStdString(), "root on" }));
                EXPECT_EQ (refused.count (input.getFileName()), 0u) << "the engine took it";

                // Whatever FFmpeg made of it plays without a fault, and as numbers.
                for (const auto key : { 0, 72, 127 })
                {
                    pressKey (keyboardState, key);
                    EXPECT_TRUE (isFinite (render (source, 2 * blockSize))) << "key " << key;
                    keyboardState.noteOff (1, key, 0.0f);
                }
            }
            else
            {
                EXPECT_NE (dynamic_cast<SineWaveSound*> (synth.getSound (0).get()), nullptr);
                EXPECT_EQ (owner.steps, (RecordingOwner::Steps { "refused", "root off", "root off" }));
                EXPECT_EQ (refused.count (input.getFileName()), 1u) << "the engine refused it";
            }
        }
    }
}

//==============================================================================
namespace
{
/** MPEG audio written frame by frame: headers with zeroed data, as JUCE's decoder walks them. */
class Mp3Stream
{
public:
    enum Mode
    {
        stereo = 0,
        jointStereo = 1,
        dualChannel = 2,
        mono = 3
    };
    static constexpr int intensity = 1, midSide = 2;

    /** A frame of MPEG-1 at 44100 Hz and bitrate index 9: 288, 160 or 128 kbit/s for layers I, II and
        III, so 312, 522 or 417 bytes. */
    Mp3Stream& frame (Mode mode, int modeExtension = 0, int layer = 3)
    {
        header (mode, modeExtension, layer);
        return zeros (layer == 1 ? 308 : (layer == 2 ? 518 : 413));
    }

    /** As many frames of one kind. */
    Mp3Stream& frames (int count, Mode mode, int modeExtension = 0, int layer = 3)
    {
        for (int i = 0; i < count; ++i)
            frame (mode, modeExtension, layer);

        return *this;
    }

    Mp3Stream& header (Mode mode, int modeExtension = 0, int layer = 3)
    {
        const auto word = 0xffe00000u | (3u << 19) | (juce::uint32 (4 - layer) << 17) | (1u << 16) | (9u << 12) |
                          (juce::uint32 (mode) << 6) | (juce::uint32 (modeExtension) << 4);
        return bytes (
            { juce::uint8 (word >> 24), juce::uint8 (word >> 16), juce::uint8 (word >> 8), juce::uint8 (word) });
    }

    /** A frame whose data starts with a Xing tag: the decoder skips it as a whole. */
    Mp3Stream& xingFrame (Mode mode, int modeExtension = 0)
    {
        header (mode, modeExtension);
        const auto tagOffset = mode == mono ? 17 : 32;
        zeros (tagOffset);
        bytes ({ 'X', 'i', 'n', 'g' });
        return zeros (413 - tagOffset - 4);
    }

    /** An ID3v2 tag of this many bytes after its ten-byte header. */
    Mp3Stream& id3 (int size, const std::function<void (Mp3Stream&)>& content = {})
    {
        bytes ({ 'I', 'D', '3', 3, 0, 0 });
        bytes ({ juce::uint8 ((size >> 21) & 0x7f),
                 juce::uint8 ((size >> 14) & 0x7f),
                 juce::uint8 ((size >> 7) & 0x7f),
                 juce::uint8 (size & 0x7f) });
        const auto end = data.getSize() + static_cast<size_t> (size);

        if (content)
            content (*this);

        return zeros (static_cast<int> (end - data.getSize()));
    }

    Mp3Stream& zeros (int count) { return fill (count, 0); }

    Mp3Stream& fill (int count, juce::uint8 value)
    {
        for (int i = 0; i < count; ++i)
            data.append (&value, 1);

        return *this;
    }

    Mp3Stream& bytes (std::initializer_list<juce::uint8> values)
    {
        for (auto value : values)
            data.append (&value, 1);

        return *this;
    }

    juce::MemoryBlock data;
};
} // namespace

//==============================================================================
namespace
{
/** A WAV file written chunk by chunk, with any length claimed. */
class WavChunks
{
public:
    explicit WavChunks (const char* riff = "RIFF")
    {
        out.write (riff, 4);
        out.writeInt (std::strcmp (riff, "RF64") == 0 ? -1 : 0); // RIFF's length is filled in at the end
        out.write ("WAVE", 4);
    }

    /** A "fmt " chunk: 16-bit stereo PCM at 44100 Hz unless told otherwise. */
    WavChunks& fmt (short format = 1,
                    short numChannels = 2,
                    int sampleRate = 44100,
                    int bytesPerSecond = 44100 * 4,
                    short bitsPerSample = 16)
    {
        chunkHeader ("fmt ", 16);
        out.writeShort (format);
        out.writeShort (numChannels);
        out.writeInt (sampleRate);
        out.writeInt (bytesPerSecond);
        out.writeShort (static_cast<short> (numChannels * 2));
        out.writeShort (bitsPerSample);
        return *this;
    }

    /** A chunk that claims claimedLength bytes and holds those that it has. */
    WavChunks& chunk (const char* type, juce::uint32 claimedLength, int heldBytes, const char* firstFour = nullptr)
    {
        chunkHeader (type, claimedLength);

        if (firstFour != nullptr)
        {
            out.write (firstFour, 4);
            heldBytes -= 4;
        }

        out.writeRepeatedByte (0, static_cast<size_t> (heldBytes));
        return *this;
    }

    WavChunks& chunk (const char* type, int length) { return chunk (type, static_cast<juce::uint32> (length), length); }

    /** The "ds64" chunk of an RF64 file: its RIFF length, its data length and no table. */
    WavChunks& ds64 (juce::int64 dataLength)
    {
        chunkHeader ("ds64", 28);
        out.writeInt64 (1 << 20);
        out.writeInt64 (dataLength);
        out.writeInt64 (0);
        out.writeInt (0);
        return *this;
    }

    juce::MemoryBlock file()
    {
        auto block = out.getMemoryBlock();

        // A RIFF file's length: everything after the length itself.
        if (std::memcmp (block.getData(), "RIFF", 4) == 0)
        {
            const auto riffLength = static_cast<juce::uint32> (block.getSize() - 8);

            for (size_t i = 0; i < 4; ++i)
                block[4 + i] = static_cast<char> ((riffLength >> (8 * i)) & 0xff);
        }

        return block;
    }

private:
    void chunkHeader (const char* type, juce::uint32 length)
    {
        out.write (type, 4);
        out.writeInt (static_cast<int> (length));
    }

    juce::MemoryOutputStream out;
};

/** A 16-bit PCM WAV file with one frame of silence. */
juce::MemoryBlock wavFile (short numChannels)
{
    const auto frameBytes = 2 * numChannels;
    return WavChunks().fmt (1, numChannels, 44100, 44100 * frameBytes, 16).chunk ("data", frameBytes).file();
}

/** An AIFF file at 44100 Hz with one frame of silence, and a chunk before its sound that claims
    claimedLength bytes and holds heldBytes: the first of them given, the rest zeros. */
juce::MemoryBlock aiffFile (int numChannels,
                            const char* extraType = nullptr,
                            juce::uint32 claimedLength = 0,
                            int heldBytes = 0,
                            int bitsPerSample = 16,
                            bool withSound = true,
                            std::initializer_list<juce::uint8> extraStart = {})
{
    juce::MemoryOutputStream out;
    const auto frameBytes = std::max (1, numChannels * bitsPerSample / 8);
    const auto extraBytes = extraType != nullptr ? 8 + heldBytes : 0;
    const auto soundBytes = withSound ? 16 + frameBytes : 0;
    out.write ("FORM", 4);
    out.writeIntBigEndian (4 + 26 + extraBytes + soundBytes);
    out.write ("AIFFCOMM", 8);
    out.writeIntBigEndian (18);
    out.writeShortBigEndian (static_cast<short> (numChannels));
    out.writeIntBigEndian (1);
    out.writeShortBigEndian (static_cast<short> (bitsPerSample));
    // 44100 as an 80-bit extended float.
    for (auto byte : { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 })
        out.writeByte (static_cast<char> (byte));

    if (extraType != nullptr)
    {
        out.write (extraType, 4);
        out.writeIntBigEndian (static_cast<int> (claimedLength));
        for (auto byte : extraStart)
            out.writeByte (static_cast<char> (byte));
        out.writeRepeatedByte (0, static_cast<size_t> (heldBytes) - extraStart.size());
    }

    if (withSound)
    {
        out.write ("SSND", 4);
        out.writeIntBigEndian (8 + frameBytes);
        out.writeIntBigEndian (0);
        out.writeIntBigEndian (0);
        out.writeRepeatedByte (0, static_cast<size_t> (frameBytes));
    }

    return out.getMemoryBlock();
}
} // namespace

namespace
{
enum class Outcome
{
    plays,
    refused
};

std::ostream& operator<< (std::ostream& out, Outcome outcome)
{
    return out << (outcome == Outcome::plays ? "plays" : "refused");
}

/** The bytes from memory through the engine: refused, or a sound that plays as numbers at the lowest
    key, the root and the highest (the slowest and fastest reads of the sample). */
Outcome loadAndPlay (const juce::MemoryBlock& data)
{
    juce::MidiKeyboardState keyboard;
    SamplerSource source (keyboard, nullptr);
    source.prepareToPlay (blockSize, rate);

    FFmpegAudioFormat format;
    const auto held = source.holdSample (std::unique_ptr<juce::AudioFormatReader> (
        format.createReaderFor (new juce::MemoryInputStream (data, false), true)));
    source.setupSound (72);

    const auto sampled = dynamic_cast<SampledSound*> (source.getSynth().getSound (0).get()) != nullptr;
    EXPECT_EQ (sampled, held) << "a held reader makes a sampled sound, and only a held one";

    for (const auto key : { 0, 72, 127 })
    {
        keyboard.noteOn (1, key, 1.0f);
        EXPECT_TRUE (isFinite (render (source, 2 * blockSize))) << "key " << key;
        keyboard.noteOff (1, key, 0.0f);
    }

    return held ? Outcome::plays : Outcome::refused;
}
} // namespace

TEST (DamagedFiles, EachIsRefusedOrPlaysAsNumbers)
{
    // Headers built to upset a reader: chunks that claim more than the file holds, frames wider than a
    // read buffer, counts past their chunk, sizes that divide by zero, MP3 frames of every stereo mode.
    using S = Mp3Stream;
    using W = WavChunks;
    constexpr juce::uint32 fourGigabytes = 0xfffffff0;
    constexpr auto plays = Outcome::plays, refused = Outcome::refused;

    struct Case
    {
        const char* name;
        juce::MemoryBlock file;
        Outcome expected;
    };

    const Case cases[] = {
        // MP3: frames of silence in every stereo mode, damaged here and there, then enough frames that
        // FFmpeg takes the stream for MP3.
        { "MP3, intensity stereo", S().frames (20, S::jointStereo, S::intensity).data, plays },
        { "MP3, intensity and mid-side", S().frames (20, S::jointStereo, S::intensity | S::midSide).data, plays },
        { "MP3, stereo, dual channel and mono in turn",
          S().frames (5, S::stereo).frames (5, S::dualChannel).frames (5, S::mono).frames (5, S::stereo).data,
          plays },
        { "MP3, after an ID3 tag", S().id3 (100).frames (20, S::jointStereo, S::intensity).data, plays },
        { "MP3, a frame inside an ID3 tag",
          S().id3 (500, [] (S& s) { s.frame (S::jointStereo, S::intensity); }).frames (20, S::stereo).data,
          plays },
        { "MP3, a header inside a frame's data",
          S().header (S::stereo)
              .zeros (100)
              .header (S::jointStereo, S::intensity)
              .zeros (309)
              .frames (20, S::stereo)
              .data,
          plays },
        { "MP3, bytes that hold no frame first",
          S().fill (300, 0x55).frames (20, S::jointStereo, S::intensity).data,
          plays },
        { "MP3, a gap of 40000 bytes",
          S().frames (10, S::stereo).zeros (40000).frames (10, S::jointStereo, S::intensity).data,
          plays },
        { "MP3, layer II then layer III",
          S().frames (10, S::stereo, 0, 2).frames (10, S::jointStereo, S::intensity).data,
          plays },
        { "MP3, a Xing frame first", S().xingFrame (S::jointStereo, S::intensity).frames (20, S::stereo).data, plays },
        { "MP3, a short tail after a search",
          S().frames (20, S::stereo)
              .fill (20, 0x55)
              .frame (S::stereo)
              .header (S::stereo)
              .zeros (16)
              .header (S::jointStereo, S::intensity)
              .data,
          plays },
        { "MP3, one frame", S().frame (S::jointStereo, S::intensity).data, refused },
        { "MP3, no data", S().data, refused },
        // WAV.
        { "WAV, stereo", wavFile (2), plays },
        { "WAV, 2880 channels", wavFile (2880), refused },
        { "WAV, 2881 channels", wavFile (2881), refused },
        { "WAV, metadata that fits",
          W().fmt()
              .chunk ("bext", 602)
              .chunk ("smpl", 60)
              .chunk ("inst", 7)
              .chunk ("cue ", 28)
              .chunk ("data", 40)
              .file(),
          refused },
        { "WAV, cue claiming 4 GB", W().fmt().chunk ("cue ", fourGigabytes, 28).chunk ("data", 40).file(), refused },
        { "WAV, bext claiming 4 GB", W().fmt().chunk ("bext", fourGigabytes, 28).file(), refused },
        { "WAV, smpl claiming 4 GB", W().fmt().chunk ("smpl", fourGigabytes, 28).file(), refused },
        { "WAV, INST one byte too many", W().fmt().chunk ("INST", 29, 28).chunk ("data", 40).file(), refused },
        { "WAV, cue after the data", W().fmt().chunk ("data", 40).chunk ("cue ", fourGigabytes, 28).file(), plays },
        { "WAV, an adtl list past the end", W().fmt().chunk ("LIST", 1000, 40, "adtl").file(), refused },
        { "WAV, data claiming 4 GB", W().fmt().chunk ("data", fourGigabytes, 40).file(), plays },
        { "RF64, cue claiming 4 GB", W ("RF64").ds64 (40).fmt().chunk ("cue ", fourGigabytes, 28).file(), refused },
        { "RF64, data covering the cue",
          W ("RF64").ds64 (1 << 20).fmt().chunk ("data", 0, 40).chunk ("cue ", fourGigabytes, 28).file(),
          plays },
        { "WAV, 5762-byte frames from the rate",
          W().fmt (1, 1441, 44100, 44100 * 5762, 65).chunk ("data", 40).file(),
          refused },
        { "WAV, bytes per second INT_MIN at a rate of -1",
          W().fmt (1, 2, -1, std::numeric_limits<int>::min(), 65).chunk ("data", 40).file(),
          refused },
        { "WAV, Ogg Vorbis inside with 2881 channels", W().fmt (0x674f, 2881).file(), refused },
        // AIFF.
        { "AIFF, stereo", aiffFile (2), plays },
        { "AIFF, 2881 channels", aiffFile (2881), refused },
        { "AIFF, INST claiming 4 GB", aiffFile (2, "INST", 0xfffffff0, 20), refused },
        { "AIFF, no sound chunk", aiffFile (2, nullptr, 0, 0, 16, false), refused },
        { "AIFF, 4-bit mono, no sound chunk", aiffFile (1, nullptr, 0, 0, 4, false), refused },
        { "AIFF, 0-bit stereo, no sound chunk", aiffFile (2, nullptr, 0, 0, 0, false), refused },
        { "AIFF, MARK counting 3 markers in 18 bytes", aiffFile (2, "MARK", 18, 18, 16, true, { 0, 3 }), plays },
        { "AIFF, COMT counting 65535 comments in 18 bytes",
          aiffFile (2, "COMT", 18, 18, 16, true, { 0xff, 0xff }),
          plays },
        { "AIFF, COMT claiming 4 GB", aiffFile (2, "COMT", 0xfffffff0, 18, 16, true, { 0xff, 0xff }), refused },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const HangGuard guard (c.name);
        EXPECT_EQ (loadAndPlay (c.file), c.expected);
    }
}
