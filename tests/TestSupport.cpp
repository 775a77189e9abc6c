#include "tests/TestSupport.h"

#include <cmath>

namespace tindra::test
{
void runMessageLoop (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMilliseconds);

    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        runMessageLoop (10);
    }

    return true;
}

juce::AlertWindow* RecordingLookAndFeel::createAlertWindow (const juce::String& title,
                                                            const juce::String& message,
                                                            const juce::String& button1,
                                                            const juce::String& button2,
                                                            const juce::String& button3,
                                                            juce::MessageBoxIconType iconType,
                                                            int numButtons,
                                                            juce::Component* associatedComponent)
{
    messageBoxes.push_back ({ title, message, button1 });
    return TindraLookAndFeel::createAlertWindow (
        title, message, button1, button2, button3, iconType, numButtons, associatedComponent);
}

ModalDismisser::ModalDismisser() { startTimer (30); }

ModalDismisser::~ModalDismisser() { stopTimer(); }

void ModalDismisser::timerCallback()
{
    auto* modalManager = juce::ModalComponentManager::getInstance();

    if (modalManager->getNumModalComponents() > 0)
    {
        if (auto* modal = modalManager->getModalComponent (0))
        {
            modal->exitModalState (0);
            ++dismissed;
        }
    }
}

void TestPanel::comboBoxChanged (juce::ComboBox* box)
{
    comboCalls.push_back ({ box, box->getSelectedId() });
    BaseComp::comboBoxChanged (box);
}

void TestPanel::buttonClicked (juce::Button* button)
{
    buttonCalls.push_back (button);
    BaseComp::buttonClicked (button);
}

void TestPanel::forgetCalls()
{
    comboCalls.clear();
    buttonCalls.clear();
}

juce::AudioBuffer<float> render (SamplerSource& source, int numSamples, int numChannels, int blockSize)
{
    juce::AudioBuffer<float> output (numChannels, numSamples);
    juce::AudioBuffer<float> block (numChannels, blockSize);

    for (int start = 0; start < numSamples; start += blockSize)
    {
        const auto num = std::min (blockSize, numSamples - start);
        block.setSize (numChannels, num, false, false, true);
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, num));

        for (int channel = 0; channel < numChannels; ++channel)
            output.copyFrom (channel, start, block, channel, 0, num);
    }

    return output;
}

void pressKey (juce::MidiKeyboardState& state, int note, float velocity) { state.noteOn (1, note, velocity); }

double peakFrequency (const float* samples, int numSamples, double sampleRate, double lowHz, double highHz)
{
    // A Hann-windowed DFT evaluated on a coarse grid, then refined around the best bin.
    std::vector<double> windowed (static_cast<size_t> (numSamples));

    for (int i = 0; i < numSamples; ++i)
    {
        const auto w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (numSamples - 1));
        windowed[static_cast<size_t> (i)] = samples[i] * w;
    }

    const auto magnitude = [&] (double frequency)
    {
        const auto step = 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;
        double re = 0.0, im = 0.0;

        for (size_t i = 0; i < windowed.size(); ++i)
        {
            re += windowed[i] * std::cos (step * static_cast<double> (i));
            im -= windowed[i] * std::sin (step * static_cast<double> (i));
        }

        return re * re + im * im;
    };

    const auto search = [&] (double from, double to, double step)
    {
        double best = from, bestMagnitude = -1.0;

        for (auto f = from; f <= to; f += step)
        {
            const auto m = magnitude (f);

            if (m > bestMagnitude)
            {
                bestMagnitude = m;
                best = f;
            }
        }

        return best;
    };

    const auto coarseStep = sampleRate / numSamples / 4.0;
    const auto coarse = search (lowHz, highHz, coarseStep);
    const auto medium = search (coarse - coarseStep, coarse + coarseStep, coarseStep / 20.0);
    return search (medium - coarseStep / 20.0, medium + coarseStep / 20.0, 0.01);
}

float peakLevel (const juce::AudioBuffer<float>& buffer, int channel, int start, int num)
{
    if (num < 0)
        num = buffer.getNumSamples() - start;

    return buffer.getMagnitude (channel, start, num);
}

double cents (double frequency, double reference) { return 1200.0 * std::log2 (frequency / reference); }

juce::File fixturesFolder() { return juce::File (juce::SystemStats::getEnvironmentVariable ("TINDRA_FIXTURES", {})); }

void click (juce::Button& button)
{
    // triggerClick posts a message: deliver it, as a real click would be delivered.
    button.triggerClick();
    runMessageLoop (20);
}
} // namespace tindra::test
