#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace tindra::test
{
/** A device type whose one output device is driven by the test: it renders a block when asked, and
    delivers MIDI to the device manager the way a MIDI input device does, through the object that the
    manager hands to its devices and MIDI inputs alike. */
class ManualAudioDeviceType : public juce::AudioIODeviceType
{
public:
    class Device : public juce::AudioIODevice
    {
    public:
        explicit Device (ManualAudioDeviceType& owner);
        ~Device() override;

        juce::StringArray getOutputChannelNames() override { return { "left", "right" }; }
        juce::StringArray getInputChannelNames() override { return {}; }
        juce::Array<double> getAvailableSampleRates() override { return { sampleRate }; }
        juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
        int getDefaultBufferSize() override { return blockSize; }
        juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override;
        void close() override;
        bool isOpen() override { return opened; }
        void start (juce::AudioIODeviceCallback* callbackToUse) override;
        void stop() override;
        bool isPlaying() override { return callback != nullptr; }
        juce::String getLastError() override { return {}; }
        int getCurrentBufferSizeSamples() override { return blockSize; }
        double getCurrentSampleRate() override { return sampleRate; }
        int getCurrentBitDepth() override { return 32; }
        juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
        juce::BigInteger getActiveInputChannels() const override { return 0; }
        int getOutputLatencyInSamples() override { return 0; }
        int getInputLatencyInSamples() override { return 0; }

        /** Asks the manager for one block, as the audio thread does; returns it. */
        juce::AudioBuffer<float> renderBlock();

        /** Hands a message, stamped now, to the manager as a MIDI input device would; false when the
            device has no manager callback to give it to. */
        bool receiveMidi (juce::MidiMessage message);

        /** Closes the device behind the manager's back, as JUCE's JACK device does when its server goes. */
        void shutDown() { close(); }

    private:
        ManualAudioDeviceType& owner;
        juce::AudioIODeviceCallback* callback = nullptr;
        juce::BigInteger activeOutputs;
        bool opened = false;
    };

    static constexpr const char* typeName = "Manual";
    static constexpr const char* deviceName = "Manual Output";
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 480;

    /** A driver of another name, to stand in for one of JUCE's. */
    explicit ManualAudioDeviceType (const juce::String& name = typeName)
        : AudioIODeviceType (name)
    {
    }

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

    /** The device that the manager opened last, while it exists. */
    Device* device = nullptr;
    /** How many devices the manager has made, trial ones included. */
    int numDevicesMade = 0;
    /** What opening a device says while it is not empty, as a driver whose server is not reachable. */
    juce::String openError;
};
} // namespace tindra::test
