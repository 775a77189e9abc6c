// Plays one note through a VST3 module as a host would and writes what it played, for the Windows build's
// tests under Wine, where the Linux tests' VST3 host does not run.
//
// Usage: tindra_vst3_play_note MODULE.vst3 NOTE OUTPUT [PROGRAM]
// The note is held for 0.8 s at full velocity and followed by 0.6 s more; OUTPUT gets the two channels as
// interleaved 32-bit floats at 44100 Hz. With a program's name, the host first chooses that program, and
// plays the note once the sound has changed (for up to 20 s) or, failing that, as it still sounds.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <cstring>

namespace
{
constexpr double rate = 44100.0;
constexpr int block = 512;
constexpr double heldSeconds = 0.8;
constexpr double afterSeconds = 0.6;
constexpr int changeTimeoutMs = 20000;

int fail (const juce::String& why)
{
    std::fprintf (stderr, "%s\n", why.toRawUTF8());
    return 1;
}

/** The note as the plugin plays it now, held and let go. */
juce::AudioBuffer<float> playNote (juce::AudioProcessor& plugin, int note)
{
    const auto held = static_cast<int> (heldSeconds * rate);
    const auto total = held + static_cast<int> (afterSeconds * rate);
    const auto blocks = (total + block - 1) / block;
    juce::AudioBuffer<float> played (2, blocks * block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;

    for (int start = 0; start < played.getNumSamples(); start += block)
    {
        midi.clear();

        if (start == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, static_cast<juce::uint8> (127)), 0);

        if (held >= start && held < start + block)
            midi.addEvent (juce::MidiMessage::noteOff (1, note), held - start);

        buffer.clear();
        plugin.processBlock (buffer, midi);

        for (int channel = 0; channel < 2; ++channel)
            played.copyFrom (channel, start, buffer, channel, 0, block);
    }

    return played;
}

bool same (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int channel = 0; channel < 2; ++channel)
        if (std::memcmp (a.getReadPointer (channel),
                         b.getReadPointer (channel),
                         sizeof (float) * static_cast<size_t> (a.getNumSamples())) != 0)
            return false;

    return true;
}

int programNamed (juce::AudioProcessor& plugin, const juce::String& name)
{
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        if (plugin.getProgramName (i) == name)
            return i;

    return -1;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 4 && argc != 5)
    {
        std::fprintf (stderr, "usage: %s MODULE.vst3 NOTE OUTPUT [PROGRAM]\n", argv[0]);
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::String module (argv[1]);
    const auto note = juce::String (argv[2]).getIntValue();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, module);

    if (types.size() != 1)
        return fail (juce::String (types.size()) + " plugins found in " + module);

    juce::String error;
    auto plugin = format.createInstanceFromDescription (*types[0], rate, block, error);

    if (plugin == nullptr)
        return fail ("the module made no plugin: " + error);

    if (plugin->getTotalNumOutputChannels() != 2)
        return fail ("the plugin has " + juce::String (plugin->getTotalNumOutputChannels()) + " outputs, not 2");

    plugin->setRateAndBufferSizeDetails (rate, block);
    plugin->prepareToPlay (rate, block);

    auto played = playNote (*plugin, note);

    if (argc == 5)
    {
        const auto program = programNamed (*plugin, argv[4]);

        if (program < 0)
            return fail ("no program named " + juce::String (argv[4]));

        const auto before = played;
        plugin->setCurrentProgram (program);
        const auto deadline = juce::Time::getMillisecondCounter() + changeTimeoutMs;

        // The plugin may change its sound on its message thread, which is this one.
        while (same (played = playNote (*plugin, note), before) && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    juce::FileOutputStream output (juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]));

    if (output.failedToOpen() || !output.setPosition (0) || output.truncate().failed())
        return fail ("cannot write " + juce::String (argv[3]));

    for (int i = 0; i < played.getNumSamples(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            output.writeFloat (played.getSample (channel, i));

    plugin->releaseResources();
    output.flush();
    return output.getStatus().wasOk() ? 0 : fail ("cannot write " + juce::String (argv[3]));
}
