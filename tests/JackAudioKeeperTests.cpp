// Carrying the JACK audio device over a restart of its server, on a device manager whose only driver
// stands in for JUCE's JACK driver.

#include "tests/ManualAudioDeviceType.h"
#include "tests/TestSupport.h"
#include "ui/JackAudioKeeper.h"

#include <gtest/gtest.h>

using namespace tindra::test;

namespace
{
// Checks how a JackAudioKeeper carries a device manager over the loss and return of its server,
// with manual device types in place of real drivers. SetUp leaves a device of the "JACK" type
// open, and each test then calls serverLost and serverReturned by hand and looks at the manager's
// current device. Closing and repeated tries happen while the message loop runs, so the tests pump
// it between steps. The fixture's jack pointer serves to shut the device down, make opens fail and
// count the devices made.
struct KeptManager : public ::testing::Test
{
    void SetUp() override
    {
        auto type = std::make_unique<ManualAudioDeviceType> ("JACK");
        jack = type.get();
        // The manager takes ownership here, so the raw pointer has to be taken before the move.
        manager.addAudioDeviceType (std::move (type));
        manager.addAudioDeviceType (std::make_unique<ManualAudioDeviceType> ("ALSA"));
        ASSERT_TRUE (manager.initialise (0, 2, nullptr, true, {}, nullptr).isEmpty());
        ASSERT_EQ (manager.getCurrentAudioDeviceType(), "JACK");
        ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
    }

    /** The server goes and the device shuts itself down, as JUCE's does; whether the keeper closed it. */
    bool closedByLostServer()
    {
        keeper.serverLost();
        jack->device->shutDown();
        // The close comes from the message loop, not from either call above, so it has to be
        // waited for.
        return runMessageLoopUntil ([&] { return manager.getCurrentAudioDevice() == nullptr; });
    }

    // Declared before the keeper that is built on it, so it is also destroyed after it.
    juce::AudioDeviceManager manager;
    ManualAudioDeviceType* jack = nullptr;
    JackAudioKeeper keeper { manager };
};
} // namespace

TEST_F (KeptManager, TheDeviceIsClosedOnlyOnceItHasShutItselfDown)
{
    auto* device = manager.getCurrentAudioDevice();
    keeper.serverLost();
    // Must stay shorter than maxWaitMilliseconds, or the close after a timeout would end the wait
    // first.
    runMessageLoop (100);
    EXPECT_EQ (manager.getCurrentAudioDevice(), device) << "closed while it was still shutting down";

    jack->device->shutDown();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return manager.getCurrentAudioDevice() == nullptr; }, 200));
}

TEST_F (KeptManager, ADeviceThatNeverShutsItselfDownIsClosedAfterAWhile)
{
    keeper.serverLost();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return manager.getCurrentAudioDevice() == nullptr; },
                                      2 * JackAudioKeeper::maxWaitMilliseconds));
}

TEST_F (KeptManager, AReturningServerGetsTheSameDeviceAgain)
{
    const auto before = manager.getAudioDeviceSetup();
    ASSERT_TRUE (closedByLostServer());

    keeper.serverReturned();
    // No message loop runs in between, so the first try has to happen inside serverReturned
    // itself.
    auto* device = manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_TRUE (device->isOpen());
    EXPECT_EQ (device->getTypeName(), "JACK");
    EXPECT_EQ (manager.getAudioDeviceSetup().outputDeviceName, before.outputDeviceName);
}

TEST_F (KeptManager, AReopenThatTheServerRefusesIsTriedAgainUntilItOpens)
{
    ASSERT_TRUE (closedByLostServer());

    // A server that has only just come back may not take clients yet.
    jack->openError = "Unable to connect to JACK server";
    const auto made = jack->numDevicesMade;
    keeper.serverReturned();
    runMessageLoop (3 * JackAudioKeeper::reopenMilliseconds);
    EXPECT_EQ (manager.getCurrentAudioDevice(), nullptr);
    // One try at once and at least one repeat: if one device had been made before, there are now
    // three or more.
    EXPECT_GE (jack->numDevicesMade, made + 2) << "the reopen was not tried again";

    // Nobody calls serverReturned again, so only a repeated try can open the device.
    jack->openError = {};
    ASSERT_TRUE (runMessageLoopUntil ([&] { return manager.getCurrentAudioDevice() != nullptr; },
                                      4 * JackAudioKeeper::reopenMilliseconds));
    EXPECT_TRUE (manager.getCurrentAudioDevice()->isOpen());
    EXPECT_EQ (manager.getCurrentAudioDeviceType(), "JACK");
}

TEST_F (KeptManager, AServerThatGoesAgainStopsTheTriesUntilItReturns)
{
    ASSERT_TRUE (closedByLostServer());
    jack->openError = "Unable to connect to JACK server";
    keeper.serverReturned();

    keeper.serverLost();
    // Opening would succeed from here on, so a stray try would show in the device as well as in
    // the count.
    jack->openError = {};
    const auto made = jack->numDevicesMade;
    runMessageLoop (3 * JackAudioKeeper::reopenMilliseconds);
    EXPECT_EQ (jack->numDevicesMade, made) << "tried to reopen with no server";
    EXPECT_EQ (manager.getCurrentAudioDevice(), nullptr);

    keeper.serverReturned();
    ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (manager.getCurrentAudioDevice()->isOpen());
}

TEST_F (KeptManager, AServerThatReturnsBeforeTheDeviceShutDownStillGetsAFreshDevice)
{
    const auto made = jack->numDevicesMade;
    keeper.serverLost();
    keeper.serverReturned();

    auto* device = manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    // Counted rather than compared by pointer, since a new device could be given the old one's
    // address.
    EXPECT_EQ (jack->numDevicesMade, made + 1);
    EXPECT_TRUE (device->isOpen());
}

TEST_F (KeptManager, WhatTheUserChoseMeanwhileStays)
{
    keeper.serverLost();
    manager.setCurrentAudioDeviceType ("ALSA", true);
    auto* chosen = manager.getCurrentAudioDevice();
    ASSERT_NE (chosen, nullptr);
    // Runs past the time at which a device that never shut down would be closed.
    runMessageLoop (2 * JackAudioKeeper::maxWaitMilliseconds);
    EXPECT_EQ (manager.getCurrentAudioDevice(), chosen);

    keeper.serverReturned();
    EXPECT_EQ (manager.getCurrentAudioDevice(), chosen);
    EXPECT_EQ (manager.getCurrentAudioDeviceType(), "ALSA");
}

TEST_F (KeptManager, AnotherDriversDeviceIsLeftAlone)
{
    manager.setCurrentAudioDeviceType ("ALSA", true);
    auto* device = manager.getCurrentAudioDevice();

    keeper.serverLost();
    runMessageLoop (2 * JackAudioKeeper::maxWaitMilliseconds);
    keeper.serverReturned();

    EXPECT_EQ (manager.getCurrentAudioDevice(), device);
}
