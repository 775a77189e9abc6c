/*
 * Provides an audio device type with one output device that needs no hardware and runs only when
 * called. A created Device registers itself with its type, and start stores the callback that
 * renderBlock then asks for audio and receiveMidi hands messages to.
 */
#include "tests/ManualAudioDeviceType.h"

namespace tindra::test
{
ManualAudioDeviceType::Device::Device (ManualAudioDeviceType& ownerToUse)
    : AudioIODevice (ManualAudioDeviceType::deviceName, ownerToUse.getTypeName())
    , owner (ownerToUse)
{
    owner.device = this;
}

ManualAudioDeviceType::Device::~Device()
{
    close();

    // If a newer device has registered meanwhile, its pointer must stay.
    if (owner.device == this)
        owner.device = nullptr;
}

juce::String
ManualAudioDeviceType::Device::open (const juce::BigInteger&, const juce::BigInteger& outputChannels, double, int)
{
    if (owner.openError.isNotEmpty())
        return owner.openError;

    activeOutputs = outputChannels;
    // Keeps channels 0 and 1 only, matching renderBlock's two. With bits 0 to 3 set, bits 2 to 5
    // are cleared.
    activeOutputs.setRange (2, activeOutputs.getHighestBit() + 1, false);
    opened = true;
    return {};
}

void ManualAudioDeviceType::Device::close()
{
    stop();
    opened = false;
}

void ManualAudioDeviceType::Device::start (juce::AudioIODeviceCallback* callbackToUse)
{
    // Restarting with the same callback does not prepare it again.
    if (callbackToUse != nullptr && callbackToUse != callback)
        callbackToUse->audioDeviceAboutToStart (this);

    callback = callbackToUse;
}

void ManualAudioDeviceType::Device::stop()
{
    // Cleared before the call, so close after stop notifies nobody twice.
    if (auto* stopped = std::exchange (callback, nullptr))
        stopped->audioDeviceStopped();
}

juce::AudioBuffer<float> ManualAudioDeviceType::Device::renderBlock()
{
    juce::AudioBuffer<float> block (2, blockSize);
    // Leaves silence when no callback is set.
    block.clear();

    if (callback != nullptr)
        callback->audioDeviceIOCallbackWithContext (nullptr, 0, block.getArrayOfWritePointers(), 2, blockSize, {});

    return block;
}

bool ManualAudioDeviceType::Device::receiveMidi (juce::MidiMessage message)
{
    // The manager gives its devices and its MIDI inputs one and the same handler.
    auto* midiHandler = dynamic_cast<juce::MidiInputCallback*> (callback);

    if (midiHandler == nullptr)
        return false;

    // JUCE's MIDI timestamps are in seconds, on this same clock.
    message.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
    midiHandler->handleIncomingMidiMessage (nullptr, message);
    return true;
}

juce::StringArray ManualAudioDeviceType::getDeviceNames (bool wantInputNames) const
{
    return wantInputNames ? juce::StringArray() : juce::StringArray (deviceName);
}

int ManualAudioDeviceType::getIndexOfDevice (juce::AudioIODevice* deviceToFind, bool asInput) const
{
    // Without the null test, a null argument would match an absent device.
    return !asInput && deviceToFind != nullptr && deviceToFind == device ? 0 : -1;
}

juce::AudioIODevice* ManualAudioDeviceType::createDevice (const juce::String& outputDeviceName, const juce::String&)
{
    if (outputDeviceName != deviceName)
        return nullptr;

    ++numDevicesMade;
    return new Device (*this);
}
} // namespace tindra::test
