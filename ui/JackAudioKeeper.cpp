#include "ui/JackAudioKeeper.h"

// Mirrors how JUCE's JACK device shuts itself down when its server goes, which JUCE 7.0.5 and 8.0 do
// alike: look again before building with another JUCE.
static_assert ((JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5) ||
                   (JUCE_MAJOR_VERSION == 8 && JUCE_MINOR_VERSION == 0),
               "written against JUCE 7.0.5 and 8.0");

namespace
{
constexpr const char* jackTypeName = "JACK";
} // namespace

JackAudioKeeper::JackAudioKeeper (juce::AudioDeviceManager& managerToUse)
    : manager (managerToUse)
{
}

JackAudioKeeper::~JackAudioKeeper() { stopTimer(); }

juce::AudioIODevice* JackAudioKeeper::stillLostDevice() const
{
    // A device that the user chose meanwhile, of another driver, may even have the lost one's address.
    auto* current = manager.getCurrentAudioDevice();
    return current != nullptr && current == lostDevice && current->getTypeName() == jackTypeName ? current : nullptr;
}

void JackAudioKeeper::serverLost()
{
    // Gone again before the device came back: the next return reopens it.
    if (isReopening())
        stopTimer();

    auto* device = manager.getCurrentAudioDevice();

    if (device == nullptr || device->getTypeName() != jackTypeName)
        return;

    lostDevice = device;
    lostAt = juce::Time::getMillisecondCounter();
    sawShutDown = false;
    startTimer (10);
}

void JackAudioKeeper::timerCallback()
{
    if (isReopening())
    {
        reopen();
        return;
    }

    // The device's own shutdown ends by marking it closed, on libjack's thread and without a lock: one
    // more tick gives that thread time to leave the device.
    auto* device = stillLostDevice();
    const auto shutDown = device != nullptr && !device->isOpen();

    if (device == nullptr || std::exchange (sawShutDown, shutDown) ||
        juce::Time::getMillisecondCounter() - lostAt >= maxWaitMilliseconds)
        closeLostDevice();
}

void JackAudioKeeper::closeLostDevice()
{
    stopTimer();

    if (stillLostDevice() != nullptr)
    {
        setupToReopen = manager.getAudioDeviceSetup();
        manager.closeAudioDevice();
        closedByLoss = true;
    }

    lostDevice = nullptr;
}

void JackAudioKeeper::serverReturned()
{
    if (lostDevice != nullptr)
        closeLostDevice();

    reopen();
}

bool JackAudioKeeper::stillToReopen() const
{
    return closedByLoss && manager.getCurrentAudioDevice() == nullptr &&
           manager.getCurrentAudioDeviceType() == jackTypeName;
}

void JackAudioKeeper::reopen()
{
    if (stillToReopen())
    {
        // The new server's clients, which JUCE lists as its JACK devices.
        if (auto* type = manager.getCurrentDeviceTypeObject())
            type->scanForDevices();

        // Not restartLastAudioDevice(): a failed open makes the manager forget the device's name.
        manager.setAudioDeviceSetup (setupToReopen, false);

        if (manager.getCurrentAudioDevice() == nullptr)
        {
            if (!isTimerRunning())
                startTimer (reopenMilliseconds);

            return;
        }
    }

    closedByLoss = false;
    stopTimer();
}
