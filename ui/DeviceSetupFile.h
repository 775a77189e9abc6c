#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

/** Where the audio and MIDI set-up is kept between runs: the driver, the devices, the rate, the
    buffer size and the enabled MIDI inputs, as the device manager describes them in its state XML.

    The file is replaced atomically: a crash or a full disk while saving leaves the old file whole.
    A file that is missing, unreadable or not such a state loads as nothing, and the program then
    starts on its default set-up. The file is read as text and parsed from that alone: a document type,
    an entity or any other `<!` declaration, or nesting deeper than a set-up's, makes it no set-up, so
    parsing it never opens anything else. */
class DeviceSetupFile : private juce::ChangeListener
{
public:
    explicit DeviceSetupFile (juce::File fileToUse = defaultFile());
    ~DeviceSetupFile() override;

    /** tindra/device-setup.xml in $XDG_CONFIG_HOME, or in ~/.config when that is unset or relative;
        on Windows Tindra\device-setup.xml in %APPDATA%. */
    static juce::File defaultFile();

    const juce::File& getFile() const noexcept { return file; }

    /** The saved set-up, or null when there is none that could be used. */
    std::unique_ptr<juce::XmlElement> load() const;

    /** Replaces the file with this set-up, creating its folder if needed; returns whether it is on disk. */
    bool save (const juce::XmlElement& setup) const;

    /** From now on, saves the manager's set-up whenever it differs from what it was at this call or at
        the last save. The manager's own start-up therefore writes nothing; a set-up that the user
        chose does. The manager must outlive this object, or be given up with stopFollowing(). */
    void follow (juce::AudioDeviceManager& manager);
    void stopFollowing();

    /** Files larger than this are not device set-ups. */
    static constexpr juce::int64 maxFileSize = 1 << 20;

    /** A set-up nests its elements two deep (the set-up, its MIDI inputs); deeper than this is no set-up. */
    static constexpr int maxNesting = 8;

private:
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    static juce::String stateText (const juce::AudioDeviceManager& manager);

    juce::File file;
    juce::AudioDeviceManager* followed = nullptr;
    juce::String lastState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceSetupFile)
};
