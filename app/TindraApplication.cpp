#include "app/TindraApplication.h"

TindraApplication::~TindraApplication()
{
    mainWindow = nullptr;

    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

const juce::String TindraApplication::getApplicationName() { return "Tindra 0.0.1"; }

const juce::String TindraApplication::getApplicationVersion() { return "1.0.0"; }

bool TindraApplication::moreThanOneInstanceAllowed() { return true; }

void TindraApplication::initialise (const juce::String&)
{
    // The interface's face is found and opened meanwhile, on another thread.
    lookAndFeel.startChoosingDefaultSansSerifTypeface ("Microsoft YaHei");
    // JUCE 7 defaults to the dark V4 look; the panel's colours are chosen for the light V3 one.
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    mainWindow = std::make_unique<MainAppWindow>();
}

void TindraApplication::shutdown() { mainWindow = nullptr; }

void TindraApplication::anotherInstanceStarted (const juce::String&) {}

void TindraApplication::systemRequestedQuit() { quit(); }
