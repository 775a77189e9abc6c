#include "app/TindraApplication.h"

#include "app/WindowIcon.h"
#include "engine/SamplerSource.h"

#include <BinaryData.h>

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
    // While the window and the audio device open, other threads find and open the interface's
    // face and decode the pictures of the first paint (JUCE's image cache keeps them for it).
    lookAndFeel.startChoosingDefaultSansSerifTypeface ("Microsoft YaHei");
    firstPaintPictures = std::async (std::launch::async,
                                     []
                                     {
                                         juce::ImageCache::getFromMemory (BinaryData::bg_jpg, BinaryData::bg_jpgSize);
                                         WindowIcon::images();
                                     });
    // JUCE 7 defaults to the dark V4 look; the panel's colours are chosen for the light V3 one.
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    SamplerSource::keepSampleMemoryInTheProcess();
    SamplerSource::keepFFmpegQuietInTheProcess();
    mainWindow = std::make_unique<MainAppWindow>();
}

void TindraApplication::shutdown() { mainWindow = nullptr; }

void TindraApplication::anotherInstanceStarted (const juce::String&) {}

void TindraApplication::systemRequestedQuit() { quit(); }
