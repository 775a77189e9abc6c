#include "engine/FFmpegAudioFormat.h"

#include "engine/FFmpegAudioFormatReader.h"
#include "engine/FFmpegLibrary.h"
#include "engine/Instrument.h"

// Audio files and the containers that carry audio. Not here: playlists and scripts that name other
// resources (hls, dash, concat), images, subtitles, raw streams that anything would probe as.
const char* const FFmpegAudioFormat::allowedDemuxers = "wav,w64,aiff,caf,flac,ogg,mp3,aac,ac3,eac3,wv,mov,asf,matroska";

// Audio decoders for what those containers hold.
const char* const FFmpegAudioFormat::allowedDecoders =
    "pcm_u8,pcm_s8,pcm_s16le,pcm_s16be,pcm_s24le,pcm_s24be,pcm_s32le,pcm_s32be,pcm_f32le,pcm_f32be,pcm_f64le,"
    "pcm_f64be,pcm_alaw,pcm_mulaw,adpcm_ms,adpcm_ima_wav,adpcm_ima_qt,gsm_ms,flac,alac,wavpack,mp1float,mp2float,"
    "mp3float,mp1,mp2,mp3,aac,aac_latm,vorbis,opus,wmav1,wmav2,wmapro,wmalossless,ac3,eac3";

FFmpegAudioFormat::FFmpegAudioFormat (std::function<const FFmpegLibrary*()> libraryToUse)
    : juce::AudioFormat ("FFmpeg", { ".wav",  ".bwf", ".aif",  ".aiff", ".aifc", ".flac", ".ogg", ".oga",
                                     ".opus", ".mp3", ".m4a",  ".mp4",  ".aac",  ".wma",  ".asf", ".wmv",
                                     ".wm",   ".mka", ".webm", ".caf",  ".w64",  ".wv",   ".ac3" })
    , library (std::move (libraryToUse))
{
}

FFmpegAudioFormat::FFmpegAudioFormat()
    : FFmpegAudioFormat (FFmpegLibrary::shared)
{
}

FFmpegAudioFormat::~FFmpegAudioFormat() = default;

juce::AudioFormatReader* FFmpegAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                             bool deleteStreamIfOpeningFails)
{
    if (sourceStream != nullptr)
        if (const auto* ffmpeg = library())
            if (auto reader = FFmpegAudioFormatReader::open (sourceStream, *ffmpeg, tindra::maxSampleSeconds))
                return reader.release();

    if (deleteStreamIfOpeningFails)
        delete sourceStream;

    return nullptr;
}
