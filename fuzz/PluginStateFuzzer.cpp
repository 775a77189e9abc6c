// Arbitrary bytes as a plugin's saved state, restored into the engine as the plugin restores a host's
// session: the state's checks, its audio through the reader on FFmpeg, the sampled sound at the state's
// root note, and blocks played at a few keys. The file that a state names is never there, so that what
// runs depends on the input alone.

#include "engine/SamplerSource.h"
#include "fuzz/OutputChecks.h"
#include "plugin/TindraState.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    constexpr int blockSize = 512;
    static const juce::File absent = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                         .getNonexistentChildFile ("tindra-state-fuzz-absent", ".wav");

    juce::MidiKeyboardState keyboard;
    SamplerSource source (keyboard, nullptr);
    source.prepareToPlay (blockSize, 44100.0);

    // An input that starts as a saved state does is read as one, checksum and all. Any other input is
    // the audio of a well-formed state (a crafted session's, whose checksum holds): the way to the reader.
    juce::MemoryBlock saved (data, size);
    TindraState probe;

    if (size < 4 || std::memcmp (data, probe.toBinary().getData(), 4) != 0)
    {
        TindraState made;
        made.presetId = tindra::sinePreset;
        made.rootNote = tindra::defaultRootNote;
        made.filePath = absent.getFullPathName();
        // (Assigning an empty block hands memcpy a null pointer inside JUCE.)
        if (size > 0)
            made.audio = saved;
        saved = made.toBinary();
    }

    TindraState state;

    if (state.readFrom (saved.getData(), saved.getSize()) != TindraState::Reading::good)
        source.restorePreset (tindra::sinePreset, tindra::defaultRootNote);
    else if (state.filePath.isEmpty())
        source.restorePreset (state.presetId, state.rootNote);
    else
        source.restoreSample (state.audio.isEmpty() ? nullptr
                                                    : std::make_unique<juce::MemoryInputStream> (state.audio, false),
                              absent,
                              state.presetId,
                              state.rootNote);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    tindra::fuzz::checkSound (source);

    for (const auto key : { 0, 72, 127 })
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, key, 1.0f), 0);
        source.renderNextBlock (block, midi);
        tindra::fuzz::checkBlock (block);
    }

    return 0;
}
