#include "engine/DecoderScreen.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace
{
/** JUCE's WAV and AIFF readers (WavAudioFormatReader and AiffAudioFormatReader::readSamples in
    juce_WavAudioFormat.cpp and juce_AiffAudioFormat.cpp) read whole frames through a buffer of this
    many bytes: they loop for ever on a wider frame (more than 2880 channels of 16 bits, say, as a
    damaged header can claim), and the AIFF reader divides by zero on a frame of no bytes. */
constexpr int juceReadBufferBytes = 480 * 3 * 4;

/** A chunk's four-letter name as the readers compare it: the bytes read as a little-endian int. */
juce::uint32 name (const char* text) { return juce::ByteOrder::littleEndianInt (text); }

/** Random access to a stream's bytes through a window, for walking a file that may be large. */
class ByteWindow
{
public:
    explicit ByteWindow (juce::InputStream& streamToUse)
        : stream (streamToUse)
        , size (std::max<juce::int64> (0, streamToUse.getTotalLength()))
    {
    }

    /** The byte at pos, or 0 past what the stream gives. */
    juce::uint8 operator[] (juce::int64 pos)
    {
        if (pos < start || pos >= start + length)
        {
            start = pos;
            length = stream.setPosition (pos) ? std::max (0, stream.read (window, int (sizeof (window)))) : 0;
        }

        return pos - start < length ? window[pos - start] : juce::uint8 {};
    }

    /** InputStream::readInt at pos: 0 unless all four bytes are there. */
    juce::uint32 littleEndianAt (juce::int64 pos)
    {
        if (pos < 0 || pos + 4 > size)
            return 0;

        return juce::uint32 ((*this)[pos]) | (juce::uint32 ((*this)[pos + 1]) << 8) |
               (juce::uint32 ((*this)[pos + 2]) << 16) | (juce::uint32 ((*this)[pos + 3]) << 24);
    }

    /** InputStream::readShort at pos: 0 unless both bytes are there. */
    juce::uint16 littleEndian16At (juce::int64 pos)
    {
        return pos < 0 || pos + 2 > size ? 0 : juce::uint16 ((*this)[pos] | ((*this)[pos + 1] << 8));
    }

    juce::uint16 bigEndian16At (juce::int64 pos)
    {
        return pos < 0 || pos + 2 > size ? 0 : juce::uint16 (((*this)[pos] << 8) | (*this)[pos + 1]);
    }

    juce::uint64 littleEndian64At (juce::int64 pos)
    {
        return pos + 8 > size ? 0 : littleEndianAt (pos) | (juce::uint64 (littleEndianAt (pos + 4)) << 32);
    }

    juce::uint32 bigEndianAt (juce::int64 pos)
    {
        return (juce::uint32 ((*this)[pos]) << 24) | (juce::uint32 ((*this)[pos + 1]) << 16) |
               (juce::uint32 ((*this)[pos + 2]) << 8) | juce::uint32 ((*this)[pos + 3]);
    }

    juce::InputStream& stream;
    const juce::int64 size;

private:
    juce::uint8 window[65536];
    juce::int64 start = 0;
    int length = 0;
};

/** The way that JUCE's MP3 decoder (MP3Decoder::MP3Stream and MP3Reader in juce_MP3AudioFormat.cpp)
    goes from frame to frame, reading headers only: which frames it would decode. */
class Mp3FrameWalk
{
public:
    explicit Mp3FrameWalk (juce::InputStream& stream)
        : bytes (stream)
        , start (stream.getPosition())
    {
    }

    bool meetsIntensityStereo()
    {
        auto pos = afterId3Tag();
        // MP3Stream::lastFrameSize is -1 until the first header, needToSyncBitStream after each search.
        bool beforeFirstHeader = true, searched = true;

        for (;;)
        {
            const auto header = nextHeader (pos);

            // MP3Stream::readVBRHeader: a Xing or Info tag at the search's start is skipped instead.
            if (beforeFirstHeader || searched)
            {
                searched = false;

                // It reads 194 bytes whether or not the stream has them, and looks at the rest too: any
                // header left in so short a tail may be decoded.
                if (bytes.size - pos < vbrTagBytes)
                    return anyIntensityStereoFrom (pos);

                if (const auto tagSize = xingTagSize (pos); tagSize.has_value())
                {
                    pos += std::max (*tagSize, 1);
                    continue;
                }
            }

            if (header < 0)
                return false;

            if (header > pos)
                searched = true, beforeFirstHeader = false;

            const auto word = bytes.bigEndianAt (header);

            // The first header fixes the layer for good; only layer III has intensity stereo.
            if (layerOf (word) != 3)
                return false;

            layer = 3;

            // MP3Frame::decodeHeader refuses free format; a later read searches on after it.
            if (bitrateIndexOf (word) == 0)
            {
                pos = header + 4;
                continue;
            }

            if (isIntensityStereo (word))
                return true;

            beforeFirstHeader = false;
            pos = header + 4 + frameSizeOf (word);
        }
    }

private:
    static constexpr int vbrTagBytes = 194, searchLimit = 32768;

    static int layerOf (juce::uint32 word) { return 4 - int ((word >> 17) & 3); }
    static int bitrateIndexOf (juce::uint32 word) { return int ((word >> 12) & 15); }
    static bool isIntensityStereo (juce::uint32 word) { return ((word >> 6) & 3) == 1 && ((word >> 4) & 1) != 0; }

    /** MP3Frame::decodeHeader's frame length for layer III, less its four header bytes. */
    static int frameSizeOf (juce::uint32 word)
    {
        static constexpr int kilobitsPerSecond[2][16] = {
            { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 },
            { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },
        };
        static constexpr int frequencies[] = { 44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000 };

        const bool mpeg25 = (word & (1u << 20)) == 0;
        const int lsf = mpeg25 ? 1 : ((word & (1u << 19)) != 0 ? 0 : 1);
        const int sampleRateIndex = int ((word >> 10) & 3) + (mpeg25 ? 6 : lsf * 3);
        const int padding = int ((word >> 9) & 1);

        return kilobitsPerSecond[lsf][bitrateIndexOf (word)] * 144000 / (frequencies[sampleRateIndex] << lsf) +
               padding - 4;
    }

    /** MP3Stream::isValidHeader. */
    bool isValidHeaderAt (juce::int64 pos)
    {
        const auto word = bytes.bigEndianAt (pos);
        const auto newLayer = layerOf (word);
        return (word & 0xffe00000) == 0xffe00000 && newLayer != 4 && (layer <= 0 || newLayer == layer) &&
               bitrateIndexOf (word) != 15 && ((word >> 10) & 3) != 3 && (word & 3) != 2;
    }

    /** MP3Stream::scanForNextFrameHeader: the first valid header that starts within its search limit
        of pos, or -1. Positions only grow, so each byte is looked at about once. */
    juce::int64 nextHeader (juce::int64 pos)
    {
        if (found < pos || !isValidHeaderAt (found))
        {
            found = -1;

            for (scanned = std::max (scanned, pos); scanned + 4 <= bytes.size; ++scanned)
            {
                if (isValidHeaderAt (scanned))
                {
                    found = scanned++;
                    break;
                }
            }
        }

        return found >= 0 && found - pos <= searchLimit - 3 ? found : -1;
    }

    bool anyIntensityStereoFrom (juce::int64 pos)
    {
        for (; pos + 4 <= bytes.size; ++pos)
            if (isValidHeaderAt (pos) && layerOf (bytes.bigEndianAt (pos)) == 3 &&
                isIntensityStereo (bytes.bigEndianAt (pos)))
                return true;

        return false;
    }

    /** MP3Reader::skipID3. */
    juce::int64 afterId3Tag()
    {
        if (bytes.size - start >= 10 && bytes[start] == 'I' && bytes[start + 1] == 'D' && bytes[start + 2] == '3' &&
            bytes[start + 4] != 0xff &&
            ((bytes[start + 6] | bytes[start + 7] | bytes[start + 8] | bytes[start + 9]) & 0x80) == 0)
        {
            return start + 10 +
                   ((juce::int64 (bytes[start + 6]) << 21) | (juce::int64 (bytes[start + 7]) << 14) |
                    (juce::int64 (bytes[start + 8]) << 7) | juce::int64 (bytes[start + 9]));
        }

        return start;
    }

    /** VBRTagData::read: the length that a Xing or Info tag at pos makes the decoder skip. */
    std::optional<int> xingTagSize (juce::int64 pos)
    {
        static constexpr int bitrates[2][16] = {
            { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1 },
            { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1 },
        };
        static constexpr int sampleRates[3][4] = {
            { 22050, 24000, 16000, -1 },
            { 44100, 48000, 32000, -1 },
            { 11025, 12000, 8000, -1 },
        };

        if (((bytes[pos + 1] >> 1) & 3) != 1)
            return std::nullopt;

        const int type = (bytes[pos + 1] >> 3) & 1;
        const int sampleRateIndex = (bytes[pos + 2] >> 2) & 3;
        const int mode = (bytes[pos + 3] >> 6) & 3;
        const int bitrate = bitrates[type][(bytes[pos + 2] >> 4) & 15];
        const int sampleRate =
            (bytes[pos + 1] >> 4) == 0xe ? sampleRates[2][sampleRateIndex] : sampleRates[type][sampleRateIndex];
        const auto tag = pos + (type != 0 ? (mode != 3 ? 36 : 21) : (mode != 3 ? 21 : 13));

        const auto isTag = [this, tag] (const char* name)
        {
            for (int i = 0; i < 4; ++i)
                if (bytes[tag + i] != static_cast<juce::uint8> (name[i]))
                    return false;

            return true;
        };

        if (!isTag ("Xing") && !isTag ("Info"))
            return std::nullopt;

        return (type + 1) * 72000 * bitrate / sampleRate;
    }

    ByteWindow bytes;
    const juce::int64 start;
    int layer = 0; // MP3Frame::layer: 0 until the first header, which any layer may have
    juce::int64 found = -1, scanned = 0;
};

/** The way that JUCE's WAV reader (WavAudioFormatReader's constructor, juce_WavAudioFormat.cpp) goes
    through the chunks of a RIFF or RF64 file, reading their headers only. */
class WavChunkWalk
{
public:
    explicit WavChunkWalk (juce::InputStream& stream)
        : bytes (stream)
        , pos (stream.getPosition())
    {
    }

    /** Whether the reader would meet a chunk that it cannot read safely:
        - a "fmt " chunk whose frames are wider than the read buffer, or whose bytes per second and
          sample rate (with more than 64 bits per sample) make it divide INT_MIN by -1;
        - a "bext", "smpl", "inst" or "cue " chunk claiming more bytes than the file holds: it copies
          such a chunk whole into a block of the length claimed, up to 4 GB from a few bytes of file,
          and writes through a null pointer when the block cannot be had;
        - a "LIST" chunk of type "adtl" that claims to go past the end of the file: it reads its
          sub-chunks until the chunk's end, and loops for ever at the end of the file. */
    bool meetsUnreadableChunk()
    {
        juce::uint64 end = 0;
        bool isRF64 = false;
        juce::uint64 rf64DataLength = 0;

        if (const auto first = read32(); first == name ("RF64"))
        {
            pos += 4;
            isRF64 = true;
        }
        else if (first == name ("RIFF"))
        {
            const auto length = read32();
            end = length + juce::uint64 (pos);
        }
        else
        {
            return false;
        }

        const auto startOfRiffChunk = pos;

        if (read32() != name ("WAVE"))
            return false;

        if (isRF64 && read32() == name ("ds64"))
        {
            const auto length = read32();

            if (length < 28)
                return false;

            const auto chunkEnd = pos + length + (length & 1);
            end = bytes.littleEndian64At (pos) + juce::uint64 (startOfRiffChunk);
            rf64DataLength = bytes.littleEndian64At (pos + 8);
            pos = chunkEnd;
        }

        while (juce::uint64 (pos) < end && pos < bytes.size)
        {
            const auto type = read32();
            const auto length = read32();
            auto chunkEnd = pos + length + (length & 1);

            if (type == name ("fmt "))
            {
                // The fields as the reader takes them, sign extension and all.
                const auto format = bytes.littleEndian16At (pos);
                const auto numChannels = juce::uint32 (juce::int16 (bytes.littleEndian16At (pos + 2)));
                const auto sampleRate = juce::int32 (bytes.littleEndianAt (pos + 4));
                const auto bytesPerSecond = juce::int32 (bytes.littleEndianAt (pos + 8));
                const auto bitsPerSample = juce::uint32 (juce::int16 (bytes.littleEndian16At (pos + 14)));
                int bytesPerFrame = 0;

                if (bitsPerSample > 64 && sampleRate != 0)
                {
                    // It divides the one by the other, and the processor traps on the quotient that
                    // does not fit.
                    if (bytesPerSecond == std::numeric_limits<juce::int32>::min() && sampleRate == -1)
                        return true;

                    bytesPerFrame = bytesPerSecond / sampleRate;
                }
                else
                {
                    bytesPerFrame = int (numChannels * bitsPerSample / 8);
                }

                // Ogg Vorbis inside a WAV file goes to the Ogg reader, which reads no chunks.
                if (format == 0x674f || format == 0x6750 || format == 0x6751 || format == 0x676f || format == 0x6770 ||
                    format == 0x6771)
                    return false;

                if (bytesPerFrame > juceReadBufferBytes)
                    return true;
            }
            else if (type == name ("data"))
            {
                if (isRF64 && juce::int64 (rf64DataLength) > 0)
                    chunkEnd = pos + juce::int64 (rf64DataLength) + juce::int64 (rf64DataLength & 1);
            }
            else if (type == name ("bext") || type == name ("smpl") || type == name ("inst") || type == name ("INST") ||
                     type == name ("cue "))
            {
                if (juce::int64 (length) > std::max<juce::int64> (0, bytes.size - pos))
                    return true;
            }
            else if (type == name ("LIST"))
            {
                if (bytes.littleEndianAt (pos) == name ("adtl") && chunkEnd > bytes.size)
                    return true;
            }
            else if (type != name ("axml") && type != name ("iXML") && type != name ("acid") && type != name ("Trkn") &&
                     chunkEnd <= pos)
            {
                break;
            }

            pos = chunkEnd;
        }

        return false;
    }

private:
    juce::uint32 read32()
    {
        const auto value = bytes.littleEndianAt (pos);
        pos += 4;
        return value;
    }

    ByteWindow bytes;
    juce::int64 pos;
};

/** The way that JUCE's AIFF reader (AiffAudioFormatReader's constructor, juce_AiffAudioFormat.cpp) goes
    through the chunks of an AIFF or AIFF-C file, reading their headers only. */
class AiffChunkWalk
{
public:
    explicit AiffChunkWalk (juce::InputStream& stream)
        : bytes (stream)
        , pos (stream.getPosition())
    {
    }

    /** Whether the reader would meet a chunk that it cannot read safely:
        - a "COMM" chunk whose frames are wider than the read buffer or shorter than a byte (less than
          8 bits in all, which only a file without an "SSND" chunk gets read with);
        - a "MARK" or "COMT" chunk counting more entries than it holds;
        - an "INST" chunk claiming more bytes than the file holds, which it copies whole into a block of
          the length claimed, as the WAV reader does its metadata. */
    bool meetsUnreadableChunk()
    {
        if (bytes.littleEndianAt (pos) != name ("FORM"))
            return false;

        const auto length = juce::int64 (juce::int32 (bytes.bigEndianAt (pos + 4)));
        const auto end = pos + 8 + length;
        const auto type = bytes.littleEndianAt (pos + 8);

        if (pos + 12 > bytes.size || (type != name ("AIFF") && type != name ("AIFC")))
            return false;

        pos += 12;
        bool hasVersion = false, hasData = false, hasType = false;

        while (pos < end && pos < bytes.size)
        {
            const auto chunkType = pos + 4 <= bytes.size ? bytes.littleEndianAt (pos) : 0;
            const auto chunkLength = pos + 8 <= bytes.size ? bytes.bigEndianAt (pos + 4) : 0;
            pos += 8;
            const auto chunkEnd = pos + chunkLength;

            if (chunkType == name ("FVER"))
                hasVersion = true;
            else if (chunkType == name ("COMM"))
            {
                hasType = true;
                const auto numChannels = juce::uint32 (juce::int16 (bytes.bigEndian16At (pos)));
                const auto bitsPerSample = juce::uint32 (juce::int16 (bytes.bigEndian16At (pos + 6)));

                const auto bytesPerFrame = int ((numChannels * bitsPerSample) >> 3);

                if (bytesPerFrame <= 0 || bytesPerFrame > juceReadBufferBytes)
                    return true;
            }
            else if (chunkType == name ("SSND"))
                hasData = true;
            else if (chunkType == name ("MARK") || chunkType == name ("COMT"))
            {
                // It reads as many markers or comments as the count says, past the chunk and the end of
                // the file: a damaged count of 65535 costs a 40-byte file most of a second and
                // megabytes of strings. Each takes 8 bytes or more.
                const auto count = juce::int64 (bytes.bigEndian16At (pos));
                const auto held = std::min (juce::int64 (chunkLength), std::max<juce::int64> (0, bytes.size - pos));

                if (count > 0 && count * 8 > held - 2)
                    return true;
            }
            else if (chunkType == name ("INST"))
            {
                if (juce::int64 (chunkLength) > std::max<juce::int64> (0, bytes.size - pos))
                    return true;
            }
            else if (chunkType != name ("basc") && chunkType != name ("cate") &&
                     ((hasVersion && hasData && hasType) || pos >= bytes.size))
                break;

            pos = chunkEnd + (chunkEnd & 1);
        }

        return false;
    }

private:
    ByteWindow bytes;
    juce::int64 pos;
};
} // namespace

bool DecoderScreen::isSafeToRead (const juce::AudioFormat& format, juce::InputStream& data)
{
    const auto position = data.getPosition();
    auto safe = true;

    // MP3Decoder::MP3Stream reads frames in intensity stereo through Layer3SideInfo::Info::doIStereo
    // (juce_MP3AudioFormat.cpp), which, for long blocks whose right channel reaches the last
    // scale-factor band, writes up to 158 values past its 576 lines. Telling those frames apart takes
    // decoding them, so any frame in intensity stereo is refused; encoders rarely write one.
    if (dynamic_cast<const juce::MP3AudioFormat*> (&format) != nullptr)
        safe = !Mp3FrameWalk (data).meetsIntensityStereo();
    else if (dynamic_cast<const juce::WavAudioFormat*> (&format) != nullptr)
        safe = !WavChunkWalk (data).meetsUnreadableChunk();
    else if (dynamic_cast<const juce::AiffAudioFormat*> (&format) != nullptr)
        safe = !AiffChunkWalk (data).meetsUnreadableChunk();

    data.setPosition (position);
    return safe;
}
