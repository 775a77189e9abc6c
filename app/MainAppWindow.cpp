/*
 * Builds the main window around its panel; closing it asks the application to quit.
 */
#include "app/MainAppWindow.h"

#include "app/WindowIcon.h"
#include "ui/BaseComp.h"

MainAppWindow::MainAppWindow()
    : DocumentWindow (juce::JUCEApplication::getInstance()->getApplicationName(),
                      juce::Colours::lightgrey,
                      DocumentWindow::allButtons,
                      true)
{
    centreWithSize (900, 600);
    setUsingNativeTitleBar (true);
    setVisible (true);
    setResizable (true, false);
    setResizeLimits (665, 485, 4096, 4096);
    setTitleBarButtonsRequired (DocumentWindow::allButtons, true);
    // The window owns and deletes the panel, and true makes it take the panel's size, now and
    // whenever that changes.
    setContentOwned (new BaseComp(), true);

    WindowIcon::attachTo (*this);
}

void MainAppWindow::closeButtonPressed() { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }
