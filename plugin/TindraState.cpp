#include "plugin/TindraState.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include <zlib.h>

namespace
{
// The saved form, little-endian throughout:
//   "TNDR", version, payload size, CRC-32 of the payload, then the payload:
//   preset id, root note, language (1: Chinese, 0: English), path size and UTF-8 path, audio size and FLAC.
constexpr char magic[4] = { 'T', 'N', 'D', 'R' };
constexpr size_t headerSize = 16;

juce::uint32 checksum (const void* data, size_t size)
{
    return static_cast<juce::uint32> (
        crc32 (crc32 (0L, Z_NULL, 0), static_cast<const Bytef*> (data), static_cast<uInt> (size)));
}

/** Reads the payload's fields in turn; any read past its end fails this and every later read. */
class PayloadReader
{
public:
    PayloadReader (const char* dataToRead, size_t sizeToRead)
        : data (dataToRead)
        , size (sizeToRead)
    {
    }

    bool readInt (int& value)
    {
        if (!has (4))
            return false;

        value = static_cast<int> (juce::ByteOrder::littleEndianInt (data + position));
        position += 4;
        return true;
    }

    /** A size field and that many bytes after it. */
    bool readBlock (const char*& start, size_t& length)
    {
        int field = 0;

        if (!readInt (field) || !has (static_cast<juce::uint32> (field)))
            return false;

        start = data + position;
        length = static_cast<juce::uint32> (field);
        position += length;
        return true;
    }

    bool isAtEnd() const noexcept { return ok && position == size; }

private:
    bool has (size_t bytes)
    {
        ok = ok && bytes <= size - position;
        return ok;
    }

    const char* data;
    size_t size;
    size_t position = 0;
    bool ok = true;
};
} // namespace

juce::MemoryBlock TindraState::toBinary() const
{
    const auto path = filePath.toUTF8();
    const auto pathSize = path.sizeInBytes() - 1;
    const auto payloadSize = 4 * 3 + 4 + pathSize + 4 + audio.getSize();

    // Written in place, in one block: the audio is the bulk of it.
    juce::MemoryBlock saved;
    saved.ensureSize (headerSize + payloadSize);
    {
        juce::MemoryOutputStream out (saved, false);
        out.write (magic, sizeof (magic));
        out.writeInt (static_cast<int> (currentVersion));
        out.writeInt (static_cast<int> (payloadSize));
        out.writeInt (0); // the checksum, once the payload is there
        out.writeInt (presetId);
        out.writeInt (rootNote);
        out.writeInt (chinese ? 1 : 0);
        out.writeInt (static_cast<int> (pathSize));
        out.write (path.getAddress(), pathSize);
        out.writeInt (static_cast<int> (audio.getSize()));
        out << audio;
    }

    auto* bytes = static_cast<char*> (saved.getData());
    const auto crc = juce::ByteOrder::swapIfBigEndian (checksum (bytes + headerSize, payloadSize));
    std::memcpy (bytes + 12, &crc, sizeof (crc));
    return saved;
}

TindraState::Reading TindraState::readFrom (const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);

    if (bytes == nullptr || size < 8 || std::memcmp (bytes, magic, sizeof (magic)) != 0)
        return Reading::damaged;

    // A newer Tindra may lay out everything after the version differently.
    const auto version = juce::ByteOrder::littleEndianInt (bytes + 4);

    if (version > currentVersion)
        return Reading::newer;

    if (version == 0 || size < headerSize)
        return Reading::damaged;

    const auto payloadSize = juce::ByteOrder::littleEndianInt (bytes + 8);
    const auto* payload = bytes + headerSize;

    if (payloadSize != size - headerSize ||
        checksum (payload, payloadSize) != juce::ByteOrder::littleEndianInt (bytes + 12))
        return Reading::damaged;

    TindraState read;
    PayloadReader reader (payload, payloadSize);
    int language = 0;
    const char* path = nullptr;
    const char* flac = nullptr;
    size_t pathSize = 0, flacSize = 0;

    if (!(reader.readInt (read.presetId) && reader.readInt (read.rootNote) && reader.readInt (language) &&
          reader.readBlock (path, pathSize) && reader.readBlock (flac, flacSize) && reader.isAtEnd()))
        return Reading::damaged;

    if (!juce::CharPointer_UTF8::isValidString (path, static_cast<int> (pathSize)))
        return Reading::damaged;

    read.chinese = language == 1;
    read.filePath = juce::String::fromUTF8 (path, static_cast<int> (pathSize));
    read.audio.replaceAll (flac, flacSize);

    // Only what this Tindra could have written: its presets and root notes, a full path for a file, audio
    // only with a file.
    const auto knownPreset = std::any_of (
        tindra::presets.begin(), tindra::presets.end(), [&read] (const auto& p) { return p.id == read.presetId; });
    const auto pathIsUsable = read.filePath.isEmpty() || juce::File::isAbsolutePath (read.filePath);

    if (!knownPreset || tindra::rootItemForNote (read.rootNote) == 0 || (language != 0 && language != 1) ||
        !pathIsUsable || (read.filePath.isEmpty() && !read.audio.isEmpty()) ||
        read.filePath.toUTF8().sizeInBytes() - 1 != pathSize)
        return Reading::damaged;

    *this = std::move (read);
    return Reading::good;
}

juce::MemoryBlock TindraState::encodeAudio (const juce::AudioBuffer<float>& audio, int numFrames, double sampleRate)
{
    constexpr int bits = 24;
    constexpr int chunk = 4096;
    const auto numChannels = audio.getNumChannels();
    numFrames = std::min (numFrames, audio.getNumSamples());

    if (numChannels == 0 || numFrames <= 0)
        return {};

    juce::MemoryBlock flac;
    juce::FlacAudioFormat format;
    auto stream = std::make_unique<juce::MemoryOutputStream> (flac, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (numChannels), bits, {}, 5));

    if (writer == nullptr)
        return {};

    stream.release(); // the writer owns it now

    // The writer takes 32-bit integers and keeps their top 24 bits.
    std::vector<std::vector<int>> samples (static_cast<size_t> (numChannels), std::vector<int> (chunk));
    std::vector<const int*> channels (static_cast<size_t> (numChannels) + 1, nullptr);
    constexpr auto fullScale = static_cast<double> (1 << (bits - 1));

    for (int start = 0; start < numFrames; start += chunk)
    {
        const auto num = std::min (chunk, numFrames - start);

        for (int c = 0; c < numChannels; ++c)
        {
            const auto* source = audio.getReadPointer (c, start);
            auto& dest = samples[static_cast<size_t> (c)];

            for (int i = 0; i < num; ++i)
            {
                // A floating-point recording may hold values that no integer can: they become silence.
                const auto scaled = std::isfinite (source[i]) ? std::round (source[i] * fullScale) : 0.0;
                const auto value = std::clamp (scaled, -fullScale, fullScale - 1.0);
                dest[static_cast<size_t> (i)] = static_cast<int> (value) * (1 << (32 - bits));
            }

            channels[static_cast<size_t> (c)] = dest.data();
        }

        if (!writer->write (channels.data(), num))
            return {};
    }

    writer.reset(); // finishes the stream
    return flac;
}

bool TindraState::operator== (const TindraState& other) const
{
    // Not MemoryBlock's ==, which passes an empty block's null data to memcmp.
    const auto sameAudio =
        audio.getSize() == other.audio.getSize() &&
        (audio.isEmpty() || std::memcmp (audio.getData(), other.audio.getData(), audio.getSize()) == 0);
    return presetId == other.presetId && rootNote == other.rootNote && chinese == other.chinese &&
           filePath == other.filePath && sameAudio;
}
