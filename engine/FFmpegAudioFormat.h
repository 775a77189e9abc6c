#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

class FFmpegLibrary;

/** Every audio file that FFmpeg's libraries read and that the sampler has a use for: WAV, AIFF, FLAC,
    Ogg (Vorbis, Opus, FLAC), MP3, AAC and ALAC in MP4, WMA in ASF, Matroska and WebM, and the first audio
    stream of a video in those containers. The bytes decide, not the file's name.

    Reads nothing but the stream it is given: no protocol, no other file, no network. Only the demuxers
    and decoders listed in the .cpp may run, so playlists, concatenation scripts, pictures, subtitles and
    text are refused. FFmpeg itself is loaded by the first call to createReaderFor, not before. */
class FFmpegAudioFormat : public juce::AudioFormat
{
public:
    /** Reads with the library that the function gives when first needed (nullptr: none, and every file
        is refused). */
    explicit FFmpegAudioFormat (std::function<const FFmpegLibrary*()> libraryToUse);
    /** Reads with the system's libraries. */
    FFmpegAudioFormat();
    ~FFmpegAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    /** A reader of the stream's first audio stream, or nullptr when there is none that may be decoded.
        The reader owns the stream; a stream that is refused is deleted only when asked. */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    /** Only reads. */
    juce::AudioFormatWriter*
    createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

    using juce::AudioFormat::createWriterFor;

    /** The demuxers that may read a stream (FFmpeg's names, comma-separated). */
    static const char* const allowedDemuxers;
    /** The decoders that may decode its audio. */
    static const char* const allowedDecoders;

private:
    std::function<const FFmpegLibrary*()> library;
};
