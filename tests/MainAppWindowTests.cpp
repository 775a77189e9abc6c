/*
 * Builds the real main window and checks its opening state, its size limits and what its close
 * button does. Each test creates a TindraApplication before the window, so the application object
 * also outlives it. The limits are first read from the window's constrainer and then exercised by
 * asking for sizes outside them.
 */
#include "app/MainAppWindow.h"
#include "app/TindraApplication.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

TEST (MainWindow, OpensCentredAt900By600WithItsTitleAndLimits)
{
    TindraApplication application;
    MainAppWindow window;

    EXPECT_EQ (window.getName(), "Tindra 0.0.1");
    EXPECT_TRUE (window.isVisible());
    EXPECT_TRUE (window.isUsingNativeTitleBar());
    EXPECT_TRUE (window.isResizable());
    EXPECT_EQ (window.getBackgroundColour(), juce::Colours::lightgrey);

    ASSERT_NE (window.getContentComponent(), nullptr);
    EXPECT_NE (dynamic_cast<BaseComp*> (window.getContentComponent()), nullptr);
    // The 900 by 600 is the size of the content, not of the window with its frame.
    EXPECT_EQ (window.getContentComponent()->getBounds().getWidth(), 900);
    EXPECT_EQ (window.getContentComponent()->getBounds().getHeight(), 600);

    auto* limits = window.getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 665);
    EXPECT_EQ (limits->getMinimumHeight(), 485);
    EXPECT_EQ (limits->getMaximumWidth(), 4096);
    EXPECT_EQ (limits->getMaximumHeight(), 4096);

    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    // An odd number of spare pixels cannot be shared equally between two sides, hence the
    // tolerance of one.
    EXPECT_NEAR (window.getBounds().getCentreX(), screen.getCentreX(), 1);
    EXPECT_NEAR (window.getBounds().getCentreY(), screen.getCentreY(), 1);

    const auto flags = window.getDesktopWindowStyleFlags();
    EXPECT_NE (flags & juce::ComponentPeer::windowHasMinimiseButton, 0);
    EXPECT_NE (flags & juce::ComponentPeer::windowHasMaximiseButton, 0);
    EXPECT_NE (flags & juce::ComponentPeer::windowHasCloseButton, 0);
}

TEST (MainWindow, ResizingIsHeldWithinTheLimits)
{
    TindraApplication application;
    MainAppWindow window;

    struct Case
    {
        int width, height, expectedWidth, expectedHeight;
    };

    // One size below both minimums, one above both maximums and one in between, which must come
    // through unchanged: 300 by 200 becomes 665 by 485.
    for (const auto& c :
         { Case { 300, 200, 665, 485 }, Case { 5000, 5000, 4096, 4096 }, Case { 1000, 700, 1000, 700 } })
    {
        // As a drag on the border would.
        window.setBoundsConstrained ({ window.getX(), window.getY(), c.width, c.height });
        EXPECT_EQ (window.getWidth(), c.expectedWidth);
        EXPECT_EQ (window.getHeight(), c.expectedHeight);
        EXPECT_EQ (window.getContentComponent()->getWidth(), c.expectedWidth);
    }
}

// After this the process's message loop is over: ctest runs every test in a process of its own.
TEST (MainWindow, TheCloseButtonQuitsTheApplication)
{
    TindraApplication application;
    // The test owns the window, so closeButtonPressed must not delete it.
    auto window = std::make_unique<MainAppWindow>();
    // Checked beforehand, as a stop already requested would let the final check pass without the
    // button having done anything.
    ASSERT_FALSE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());

    window->closeButtonPressed();

    EXPECT_TRUE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());
    // The window is left for shutdown to delete.
    EXPECT_TRUE (window->isVisible());
}
