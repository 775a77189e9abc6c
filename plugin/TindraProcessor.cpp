#include "plugin/TindraProcessor.h"

#include "plugin/TindraEditor.h"

#include <algorithm>
#include <utility>

const TindraProcessor::Message TindraProcessor::damagedStateMessage {
    "The saved sound could not be read: the sine tone plays instead.", "无法读取保存的声音：改为播放正弦波。"
};
const TindraProcessor::Message TindraProcessor::newerStateMessage {
    "The saved sound needs a newer Tindra: the sine tone plays instead.",
    "保存的声音需要更新版本的 Tindra：改为播放正弦波。"
};
const TindraProcessor::Message TindraProcessor::missingSampleMessage {
    "The saved sound's file is missing: the sine tone plays instead.", "找不到保存的声音文件：改为播放正弦波。"
};

TindraProcessor::TindraProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , engine (std::make_unique<SamplerSource> (keyboardState, nullptr))
{
    engine->useLockFreeKeyboard();
    engine->loadPreset (tindra::sinePreset);
    engine->onSoundChanged = [this] { soundChanged(); };
}

TindraProcessor::~TindraProcessor()
{
    cancelPendingUpdate();
    engine->onSoundChanged = nullptr;

    // Hosts may delete a plugin on a thread of theirs.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr ||
        juce::MessageManager::existsAndIsCurrentThread())
    {
        engine.reset();
    }
    else
    {
        const juce::MessageManagerLock lock;
        engine.reset();
    }
}

//==============================================================================
void TindraProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    engine->prepareToPlay (maximumExpectedSamplesPerBlock, sampleRate);
}

void TindraProcessor::releaseResources() { engine->releaseResources(); }

bool TindraProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainInputChannelSet().isDisabled() &&
           layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void TindraProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    const juce::ScopedNoDenormals noDenormals;
    engine->renderNextBlock (buffer, midiMessages);
}

juce::AudioProcessorEditor* TindraProcessor::createEditor() { return new TindraEditor (*this); }

const juce::String TindraProcessor::getName() const { return "Tindra"; }

// The sampled sound's release; the sine's is shorter.
double TindraProcessor::getTailLengthSeconds() const { return 0.1; }

//==============================================================================
int TindraProcessor::getNumPrograms() { return static_cast<int> (tindra::presets.size()); }

int TindraProcessor::getCurrentProgram() { return currentProgram; }

void TindraProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= getNumPrograms() || index == currentProgram)
        return;

    // A program change may come from the audio thread: the sound changes on the message thread.
    pendingProgram = index;

    if (juce::MessageManager::existsAndIsCurrentThread())
        handleAsyncUpdate();
    else
        triggerAsyncUpdate();
}

const juce::String TindraProcessor::getProgramName (int index)
{
    return juce::isPositiveAndBelow (index, getNumPrograms()) ? tindra::presets[static_cast<size_t> (index)].name : "";
}

void TindraProcessor::changeProgramName (int, const juce::String&) {}

void TindraProcessor::handleAsyncUpdate()
{
    const auto index = pendingProgram.exchange (-1);

    if (index < 0 || index == currentProgram)
        return;

    engine->restorePreset (tindra::presets[static_cast<size_t> (index)].id, tindra::defaultRootNote);
    showInEditor();
}

//==============================================================================
TindraState TindraProcessor::getState()
{
    const auto sound = engine->getSoundState();

    TindraState state;
    state.presetId = sound.presetId;
    state.rootNote = sound.rootNote;
    state.chinese = chinese;

    if (sound.file != juce::File())
    {
        state.filePath = sound.file.getFullPathName();
        state.audio = compressedAudio (sound);
    }

    return state;
}

void TindraProcessor::getStateInformation (juce::MemoryBlock& destData) { destData = getState().toBinary(); }

void TindraProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    TindraState state;
    const auto reading = state.readFrom (data, static_cast<size_t> (std::max (0, sizeInBytes)));

    // A program chosen before the state must not replace the state's sound afterwards.
    pendingProgram = -1;
    cancelPendingUpdate();

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        restore (std::move (state), reading);
    }
    else
    {
        // The engine's sound changes on the message thread; this waits while it finishes what it does.
        const juce::MessageManagerLock lock;
        restore (std::move (state), reading);
    }
}

void TindraProcessor::restore (TindraState state, TindraState::Reading reading)
{
    const juce::ScopedValueSetter<bool> quietly (restoring, true);
    restoreMessage = nullptr;

    if (reading != TindraState::Reading::good)
    {
        engine->restorePreset (tindra::sinePreset, tindra::defaultRootNote);
        restoreMessage = reading == TindraState::Reading::newer ? &newerStateMessage : &damagedStateMessage;
    }
    else if (state.filePath.isEmpty())
    {
        chinese = state.chinese;
        engine->restorePreset (state.presetId, state.rootNote);
    }
    else
    {
        chinese = state.chinese;
        const auto hasAudio = !state.audio.isEmpty();
        // Saving this sound again gives the same audio, without compressing it again.
        auto savedAudio = state.audio;
        auto audio = hasAudio ? std::make_unique<juce::MemoryInputStream> (std::move (state.audio)) : nullptr;

        if (engine->restoreSample (std::move (audio), juce::File (state.filePath), state.presetId, state.rootNote))
        {
            if (hasAudio)
            {
                const juce::ScopedLock lock (audioCacheLock);
                cachedSample = engine->getSoundState().sample;
                cachedAudio = std::move (savedAudio);
            }
        }
        else
        {
            restoreMessage = hasAudio ? &damagedStateMessage : &missingSampleMessage;
        }
    }

    showInEditor();
}

juce::MemoryBlock TindraProcessor::compressedAudio (const SamplerSource::SoundState& sound)
{
    if (sound.sample == nullptr || sound.sample->getAudioData() == nullptr)
        return {};

    {
        const juce::ScopedLock lock (audioCacheLock);

        if (cachedSample == sound.sample)
            return cachedAudio;
    }

    auto audio = TindraState::encodeAudio (*sound.sample->getAudioData(), sound.numFrames, sound.sampleRate);

    // Kept only while it is the sound that plays: a replaced sound is not held on to.
    const juce::ScopedLock lock (audioCacheLock);

    if (engine->getSoundState().sample == sound.sample)
    {
        cachedSample = sound.sample;
        cachedAudio = audio;
    }

    return audio;
}

//==============================================================================
void TindraProcessor::setChinese (bool shouldBeChinese)
{
    if (chinese.exchange (shouldBeChinese) != shouldBeChinese && !restoring)
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

juce::String TindraProcessor::takeRestoreMessage()
{
    const auto* message = std::exchange (restoreMessage, nullptr);

    if (message == nullptr)
        return {};

    return chinese ? juce::String::fromUTF8 (message->chinese) : juce::String (message->english);
}

void TindraProcessor::soundChanged()
{
    {
        const juce::ScopedLock lock (audioCacheLock);
        cachedSample = nullptr;
        cachedAudio.reset();
    }

    currentProgram = std::max (0, engine->getSoundState().presetId - 1);

    // The host learns of changes made in the editor; a state it restores is no change to its session.
    if (!restoring)
        updateHostDisplay (ChangeDetails().withProgramChanged (true).withNonParameterStateChanged (true));
}

void TindraProcessor::showInEditor()
{
    if (auto* editor = dynamic_cast<TindraEditor*> (getActiveEditor()))
        editor->showProcessorState();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new TindraProcessor(); }
