// Files that crash, hang or upset a sanitizer in JUCE's readers on their way to a sound (kept in
// inputs/: found by fuzz/FileLoadFuzzer.cpp, or in JUCE's code next to what it found), and the checks
// that now turn them away before JUCE reads them.

#include "engine/DecoderScreen.h"
#include "engine/SamplerSource.h"
#include "engine/SineWaveSound.h"
#include "tests/TestSupport.h"

#include <BinaryData.h>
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

/** The extensions of the sampler's formats, one for each: the file that each input is loaded as. */
juce::StringArray formatExtensions()
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::StringArray extensions;

    for (auto* format : formats)
        extensions.add (format->getFileExtensions()[0]);

    return extensions;
}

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
TEST (RegressionInputs, EachLoadsAsASoundOrIsRefusedWithTheMessage)
{
    const auto inputs = regressionInputs().findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (inputs.isEmpty()) << "no inputs in " << regressionInputs().getFullPathName();

    // The ones that the engine now refuses, as the extension that took them to the fault.
    const std::set<std::pair<juce::String, juce::String>> refused = {
        { "mp3-intensity-stereo-long-block.mp3", ".mp3" },
        { "wav-frame-wider-than-read-buffer.wav", ".wav" },
        { "aifc-frame-wider-than-read-buffer.aiff", ".aiff" },
        { "wav-fmt-dividing-int-min-by-minus-one.wav", ".wav" },
        { "aiff-frame-of-no-bytes.aiff", ".aiff" },
        { "wav-adtl-list-past-the-end.wav", ".wav" },
        { "wav-cue-chunk-claiming-4-gb.wav", ".wav" },
        { "aiff-comt-count-past-the-chunk.aiff", ".aiff" },
        { "wav-channel-count-past-int-max.wav", ".wav" },
    };

    const TemporaryFolder temporary;
    ASSERT_TRUE (temporary.folder.isDirectory());
    std::set<std::pair<juce::String, juce::String>> seenRefused;

    for (const auto& input : inputs)
    {
        for (const auto& extension : formatExtensions())
        {
            SCOPED_TRACE ((input.getFileName() + " as " + extension).toStdString());
            const auto file = temporary.folder.getChildFile ("input" + extension);
            ASSERT_TRUE (input.copyFileTo (file));

            TestPanel panel;
            panel.deviceManager.closeAudioDevice();
            auto& source = *panel.samplerSource;
            source.prepareToPlay (blockSize, rate);
            ASSERT_TRUE (runMessageLoopUntil ([&panel] { return panel.comboCalls.size() >= 2; }));
            lookAndFeel().messageBoxes.clear();

            {
                const HangGuard guard ((input.getFileName() + " as " + extension).toStdString());
                ModalDismisser dismisser;
                source.loadSoundFile (file);
            }

            const auto& synth = source.getSynth();
            ASSERT_EQ (synth.getNumSounds(), 1);

            if (dynamic_cast<juce::SamplerSound*> (synth.getSound (0).get()) != nullptr)
            {
                EXPECT_TRUE (lookAndFeel().messageBoxes.empty());
                EXPECT_EQ (panel.infoLabel->getText(), file.getFullPathName());
                EXPECT_EQ (refused.count ({ input.getFileName(), extension }), 0u) << "the engine took it";

                // Whatever JUCE made of it plays without a fault, and as numbers.
                for (const auto key : { 0, 72, 127 })
                {
                    pressKey (panel.keyboardState, key);
                    EXPECT_TRUE (isFinite (render (source, 2 * blockSize))) << "key " << key;
                    panel.keyboardState.noteOff (1, key, 0.0f);
                }
            }
            else
            {
                EXPECT_NE (dynamic_cast<SineWaveSound*> (synth.getSound (0).get()), nullptr);
                EXPECT_EQ (lookAndFeel().messageBoxes.size(), 1u);
                EXPECT_FALSE (panel.rootBox->isEnabled());
                seenRefused.insert ({ input.getFileName(), extension });
            }
        }
    }

    for (const auto& [name, extension] : refused)
        EXPECT_EQ (seenRefused.count ({ name, extension }), 1u) << name << " as " << extension << " was not refused";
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

bool hasIntensityStereo (const juce::MemoryBlock& data)
{
    juce::MemoryInputStream stream (data, false);
    return !DecoderScreen::isSafeToRead (juce::MP3AudioFormat(), stream);
}
} // namespace

TEST (Mp3IntensityStereoCheck, FindsTheFramesThatJucesDecoderWouldDecode)
{
    using S = Mp3Stream;

    struct Case
    {
        const char* name;
        S stream;
        bool expected;
    };

    const Case cases[] = {
        { "intensity stereo", S().frame (S::jointStereo, S::intensity), true },
        { "intensity and mid-side", S().frame (S::jointStereo, S::intensity | S::midSide), true },
        { "mid-side only", S().frame (S::jointStereo, S::midSide).frame (S::jointStereo, S::midSide), false },
        { "stereo, dual channel, mono", S().frame (S::stereo).frame (S::dualChannel).frame (S::mono), false },
        { "after three frames",
          S().frame (S::stereo).frame (S::stereo).frame (S::stereo).frame (S::jointStereo, S::intensity),
          true },
        { "after an ID3 tag", S().id3 (100).frame (S::jointStereo, S::intensity), true },
        { "inside an ID3 tag",
          S().id3 (500, [] (S& s) { s.frame (S::jointStereo, S::intensity); }).frame (S::stereo),
          false },
        { "inside a frame's data",
          S().header (S::stereo).zeros (100).header (S::jointStereo, S::intensity).zeros (309).frame (S::stereo),
          false },
        { "after bytes that hold no frame", S().fill (300, 0x55).frame (S::jointStereo, S::intensity), true },
        { "beyond the decoder's search",
          S().frame (S::stereo).zeros (40000).frame (S::jointStereo, S::intensity),
          false },
        { "in a layer II stream", S().frame (S::stereo, 0, 2).frame (S::jointStereo, S::intensity, 2), false },
        { "after a layer I frame", S().frame (S::stereo, 0, 1).frame (S::jointStereo, S::intensity), false },
        { "a Xing frame, skipped whole",
          S().xingFrame (S::jointStereo, S::intensity).frame (S::stereo).frame (S::stereo),
          false },
        { "after a Xing frame", S().xingFrame (S::stereo).frame (S::jointStereo, S::intensity), true },
        { "after a gap and a frame",
          S().frame (S::stereo).fill (20, 0x55).frame (S::stereo).frame (S::jointStereo, S::intensity),
          true },
        // After a search the decoder looks for a Xing tag in 194 bytes, also where fewer are left, and
        // what it makes of the bytes that are not there may land it anywhere in the tail.
        { "in a short tail after a search",
          S().frame (S::stereo).fill (20, 0x55).frame (S::stereo).header (S::stereo).zeros (16).header (S::jointStereo,
                                                                                                        S::intensity),
          true },
        { "not in a short tail after a search",
          S().frame (S::stereo).fill (20, 0x55).frame (S::stereo).header (S::stereo).zeros (16).header (S::jointStereo,
                                                                                                        S::midSide),
          false },
        { "no data", S(), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (hasIntensityStereo (c.stream.data), c.expected) << c.name;
}

TEST (Mp3IntensityStereoCheck, PassesThePresetRecordingsAndLeavesTheStreamWhereItWas)
{
    const std::pair<const char*, int> recordings[] = {
        { BinaryData::piano_mp3, BinaryData::piano_mp3Size },
        { BinaryData::violin_mp3, BinaryData::violin_mp3Size },
        { BinaryData::taiko_mp3, BinaryData::taiko_mp3Size },
    };

    for (const auto& [data, size] : recordings)
    {
        juce::MemoryInputStream stream (data, static_cast<size_t> (size), false);
        EXPECT_TRUE (DecoderScreen::isSafeToRead (juce::MP3AudioFormat(), stream));
    }

    // The walk starts where the stream is, as JUCE's reader does, and puts it back there.
    auto withPrefix = Mp3Stream().fill (3, 0xff).frame (Mp3Stream::jointStereo, Mp3Stream::intensity);
    juce::MemoryInputStream stream (withPrefix.data, false);
    stream.setPosition (3);
    EXPECT_FALSE (DecoderScreen::isSafeToRead (juce::MP3AudioFormat(), stream));
    EXPECT_EQ (stream.getPosition(), 3);
}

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

TEST (WideFrameCheck, RefusesWavAndAiffFramesWiderThanJucesReadBuffer)
{
    // JUCE reads 5760 bytes at a time: 2880 channels of 16 bits fit, 2881 do not.
    struct Case
    {
        const char* name;
        juce::MemoryBlock file;
        bool safe;
    };

    const juce::WavAudioFormat wav;
    const juce::AiffAudioFormat aiff;
    const std::pair<const Case, const juce::AudioFormat*> cases[] = {
        { { "WAV, stereo", wavFile (2), true }, &wav },
        { { "WAV, 2880 channels", wavFile (2880), true }, &wav },
        { { "WAV, 2881 channels", wavFile (2881), false }, &wav },
        { { "AIFF, stereo", aiffFile (2), true }, &aiff },
        { { "AIFF, 2880 channels", aiffFile (2880), true }, &aiff },
        { { "AIFF, 2881 channels", aiffFile (2881), false }, &aiff },
    };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::MidiKeyboardState keyboard;

    for (const auto& [c, format] : cases)
    {
        SCOPED_TRACE (c.name);
        auto stream = std::make_unique<juce::MemoryInputStream> (c.file, false);
        EXPECT_EQ (DecoderScreen::isSafeToRead (*format, *stream), c.safe);

        // What passes, JUCE reads to the end.
        if (c.safe)
        {
            SamplerSource source (keyboard, nullptr);
            ASSERT_TRUE (source.holdSample (
                std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (std::move (stream)))));
            source.setupSound (72);
            EXPECT_NE (dynamic_cast<juce::SamplerSound*> (source.getSynth().getSound (0).get()), nullptr);
        }
    }
}

//==============================================================================
namespace
{
bool isSafeAsWav (const juce::MemoryBlock& data)
{
    juce::MemoryInputStream stream (data, false);
    return DecoderScreen::isSafeToRead (juce::WavAudioFormat(), stream);
}
} // namespace

TEST (WavChunkCheck, RefusesChunksThatJucesReaderCannotReadSafely)
{
    using W = WavChunks;
    constexpr juce::uint32 fourGigabytes = 0xfffffff0;

    struct Case
    {
        const char* name;
        juce::MemoryBlock file;
        bool safe;
    };

    const Case cases[] = {
        { "plain PCM", W().fmt().chunk ("data", 400).file(), true },
        { "metadata that fits",
          W().fmt()
              .chunk ("bext", 602)
              .chunk ("smpl", 60)
              .chunk ("inst", 7)
              .chunk ("cue ", 28)
              .chunk ("data", 40)
              .file(),
          true },
        { "cue claiming 4 GB", W().fmt().chunk ("cue ", fourGigabytes, 28).file(), false },
        { "bext claiming 4 GB", W().fmt().chunk ("bext", fourGigabytes, 28).file(), false },
        { "smpl claiming 4 GB", W().fmt().chunk ("smpl", fourGigabytes, 28).file(), false },
        { "inst claiming 4 GB", W().fmt().chunk ("inst", fourGigabytes, 28).file(), false },
        { "INST claiming one byte too many", W().fmt().chunk ("INST", 29, 28).file(), false },
        { "cue after the data", W().fmt().chunk ("data", 40).chunk ("cue ", fourGigabytes, 28).file(), false },
        { "an unknown chunk claiming 4 GB", W().fmt().chunk ("junk", fourGigabytes, 28).file(), true },
        { "an adtl list past the end", W().fmt().chunk ("LIST", 1000, 40, "adtl").file(), false },
        { "an adtl list that fits", W().fmt().chunk ("LIST", 40, 40, "adtl").chunk ("data", 40).file(), true },
        { "an INFO list past the end", W().fmt().chunk ("LIST", 1000, 40, "INFO").file(), true },
        { "after a chunk of no length, which ends the reading",
          W().fmt().chunk ("junk", 0).chunk ("cue ", fourGigabytes, 28).file(),
          true },
        { "Ogg Vorbis inside, which the Ogg reader reads",
          W().fmt (0x674f).chunk ("cue ", fourGigabytes, 28).file(),
          true },
        { "RF64 with cue claiming 4 GB", W ("RF64").ds64 (40).fmt().chunk ("cue ", fourGigabytes, 28).file(), false },
        { "RF64 whose data covers the cue",
          W ("RF64").ds64 (1 << 20).fmt().chunk ("data", 0, 40).chunk ("cue ", fourGigabytes, 28).file(),
          true },
        { "not a WAV file", W ("FORM").chunk ("cue ", fourGigabytes, 28).file(), true },
        // Past 64 bits per sample, the reader takes the frame size from the bytes per second.
        { "frames of 5760 bytes from the rate",
          W().fmt (1, 1440, 44100, 44100 * 5760, 65).chunk ("data", 40).file(),
          true },
        { "frames of 5762 bytes from the rate",
          W().fmt (1, 1441, 44100, 44100 * 5762, 65).chunk ("data", 40).file(),
          false },
        { "bytes per second INT_MIN at a rate of -1",
          W().fmt (1, 2, -1, std::numeric_limits<int>::min(), 65).chunk ("data", 40).file(),
          false },
        { "Ogg Vorbis with frames too wide, which the Ogg reader reads", W().fmt (0x674f, 2881).file(), true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isSafeAsWav (c.file), c.safe) << c.name;
}

TEST (AiffChunkCheck, RefusesChunksThatJucesReaderCannotReadSafely)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock file;
        bool safe;
    };

    const Case cases[] = {
        { "plain", aiffFile (2), true },
        { "INST that fits", aiffFile (2, "INST", 20, 20), true },
        { "INST claiming 4 GB", aiffFile (2, "INST", 0xfffffff0, 20), false },
        { "an unknown chunk claiming 4 GB", aiffFile (2, "junk", 0xfffffff0, 20), true },
        // Without a sound chunk the reader takes the length from "COMM", and divides by the frame size.
        { "no sound chunk", aiffFile (2, nullptr, 0, 0, 16, false), true },
        { "4-bit mono, no sound chunk", aiffFile (1, nullptr, 0, 0, 4, false), false },
        { "0-bit stereo, no sound chunk", aiffFile (2, nullptr, 0, 0, 0, false), false },
        // A marker or a comment takes 8 bytes or more; the reader reads as many as counted, wherever.
        { "MARK with 2 markers in 18 bytes", aiffFile (2, "MARK", 18, 18, 16, true, { 0, 2 }), true },
        { "MARK counting 3 markers in 18 bytes", aiffFile (2, "MARK", 18, 18, 16, true, { 0, 3 }), false },
        { "COMT counting 65535 comments in 18 bytes", aiffFile (2, "COMT", 18, 18, 16, true, { 0xff, 0xff }), false },
        { "COMT claiming 4 GB, counting 65535 in 18 bytes",
          aiffFile (2, "COMT", 0xfffffff0, 18, 16, true, { 0xff, 0xff }),
          false },
        { "COMT with no comments", aiffFile (2, "COMT", 2, 2), true },
        { "not an AIFF file", wavFile (2), true },
    };

    for (const auto& c : cases)
    {
        juce::MemoryInputStream stream (c.file, false);
        EXPECT_EQ (DecoderScreen::isSafeToRead (juce::AiffAudioFormat(), stream), c.safe) << c.name;
    }
}
