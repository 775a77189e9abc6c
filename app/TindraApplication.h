#pragma once

#include "app/MainAppWindow.h"
#include "app/TindraLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <future>
#include <memory>

/** The application object: owns the main window for the program's whole run. */
class TindraApplication : public juce::JUCEApplication
{
public:
    TindraApplication() = default;
    ~TindraApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

private:
    // Declared before the window so that it outlives every component drawn with it.
    TindraLookAndFeel lookAndFeel;
    std::future<void> firstPaintPictures;
    std::unique_ptr<MainAppWindow> mainWindow;

    JUCE_DECLARE_NON_COPYABLE (TindraApplication)
};
