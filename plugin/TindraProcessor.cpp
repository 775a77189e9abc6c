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
    , instrument (std::make_unique<Instrument>())
    , keyboardState (instrument->keyboard)
    , engine (&instrument->engine)
{
    engine->loadPreset (tindra::sinePreset);
    engine->onSoundChanged = [this] { soundChanged(); };
}

TindraProcessor::~TindraProcessor()
{
    cancelPendingUpdate();
    engine->onSoundChanged = nullptr;

    // Hosts may delete a plugin on a thread of theirs, and their message thread may be waiting for that
    // thread meanwhile: the instrument is handed to the message thread to go there, not waited for.
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        messageManager != nullptr && !messageManager->isThisTheMessageThread() &&
        !messageManager->currentThreadHasLockedMessageManager())
    {
        juce::MessageManager::callAsync ([leaving = instrument.release()] { delete leaving; });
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
    takePendingRestore();

    const auto index = pendingProgram.exchange (-1);

    if (index < 0 || index == currentProgram)
        return;

    engine->restorePreset (tindra::presets[static_cast<size_t> (index)].id, tindra::defaultRootNote);
    showInEditor();
}

//==============================================================================
TindraState TindraProcessor::getState()
{
    {
        std::unique_lock<std::mutex> lock (restoreLock);

        if (pendingRestore != nullptr)
        {
            auto state = pendingRestore->state;
            const SampledSound::Ptr sample (dynamic_cast<SampledSound*> (pendingRestore->sound.sound.get()));
            lock.unlock();

            // A state that named only its file keeps the sound that was read from it, as once restored.
            if (state.filePath.isNotEmpty() && state.audio.isEmpty() && sample != nullptr)
                state.audio =
                    TindraState::encodeAudio (sample->getSamples(), sample->getLength(), sample->getSampleRate());

            return state;
        }
    }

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

    // Decoded here, holding no lock: the editor and the audio go on meanwhile.
    auto restore = prepareRestore (std::move (state), reading);

    // A program chosen before the state must not replace the state's sound afterwards.
    pendingProgram = -1;

    std::unique_lock<std::mutex> lock (restoreLock);
    pendingRestore = std::move (restore);
    const auto ticket = ++restoresAsked;
    lock.unlock();

    // On the message thread, or holding its lock (as some wrappers do), the sound is handed over here.
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        messageManager == nullptr || messageManager->isThisTheMessageThread() ||
        messageManager->currentThreadHasLockedMessageManager())
    {
        takePendingRestore();
        return;
    }

    // Not under the message thread's lock, which would wait for ever for a message thread that waits
    // for this one.
    triggerAsyncUpdate();
    lock.lock();
    restoreTaken.wait_for (
        lock, std::chrono::milliseconds (handOverWaitMs), [this, ticket] { return restoresTaken >= ticket; });
}

std::unique_ptr<TindraProcessor::PendingRestore> TindraProcessor::prepareRestore (TindraState state,
                                                                                  TindraState::Reading reading)
{
    auto restore = std::make_unique<PendingRestore>();

    if (reading != TindraState::Reading::good)
    {
        restore->sound = engine->preparePreset (tindra::sinePreset, tindra::defaultRootNote);
        restore->message = reading == TindraState::Reading::newer ? &newerStateMessage : &damagedStateMessage;
    }
    else if (state.filePath.isEmpty())
    {
        restore->sound = engine->preparePreset (state.presetId, state.rootNote);
        restore->setsLanguage = true;
    }
    else
    {
        restore->setsLanguage = true;
        const auto hasAudio = !state.audio.isEmpty();
        // Read where it is rather than copied: the sound is decoded, and its reader gone, before the
        // state is kept (saving this sound again gives the same audio, without compressing it again).
        auto audio = hasAudio ? std::make_unique<juce::MemoryInputStream> (state.audio, false) : nullptr;
        restore->sound =
            engine->prepareSample (std::move (audio), juce::File (state.filePath), state.presetId, state.rootNote);

        if (!restore->sound.isTheSavedSound)
            restore->message = hasAudio ? &damagedStateMessage : &missingSampleMessage;
    }

    // What getState gives once the sound has been handed over.
    if (restore->sound.isTheSavedSound && reading == TindraState::Reading::good)
    {
        restore->state = std::move (state);
    }
    else
    {
        restore->state.presetId = tindra::sinePreset;
        restore->state.rootNote = tindra::defaultRootNote;
        restore->state.chinese = reading == TindraState::Reading::good ? state.chinese : chinese.load();
    }

    return restore;
}

void TindraProcessor::takePendingRestore()
{
    std::unique_lock<std::mutex> lock (restoreLock);

    if (pendingRestore == nullptr)
        return;

    // Under the lock, so that getState gives the restored state throughout.
    const auto restore = std::move (pendingRestore);
    const juce::ScopedValueSetter<bool> quietly (restoring, true);

    if (restore->setsLanguage)
        chinese = restore->state.chinese;

    restoreMessage = restore->message;
    engine->restore (std::move (restore->sound));

    if (restore->message == nullptr && !restore->state.audio.isEmpty())
    {
        const juce::ScopedLock cacheLock (audioCacheLock);
        const auto restored = engine->getSoundState().sample;
        cachedSamples = restored != nullptr ? restored->getSharedSamples() : nullptr;
        cachedAudio = std::move (restore->state.audio);
    }

    restoresTaken = restoresAsked;
    lock.unlock();
    restoreTaken.notify_all();

    showInEditor();
}

juce::MemoryBlock TindraProcessor::compressedAudio (const SamplerSource::SoundState& sound)
{
    if (sound.sample == nullptr)
        return {};

    // The same samples at another root note compress to the same audio.
    const auto& samples = sound.sample->getSharedSamples();

    {
        const juce::ScopedLock lock (audioCacheLock);

        if (cachedSamples == samples)
            return cachedAudio;
    }

    auto audio = TindraState::encodeAudio (*samples, sound.numFrames, sound.sampleRate);

    // Kept only while they are the samples that play: replaced samples are not held on to.
    const juce::ScopedLock lock (audioCacheLock);
    const auto playing = engine->getSoundState().sample;

    if (playing != nullptr && playing->getSharedSamples() == samples)
    {
        cachedSamples = samples;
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
        // A new root note keeps the samples, and their compressed audio with them.
        const juce::ScopedLock lock (audioCacheLock);
        const auto playing = engine->getSoundState().sample;

        if (playing == nullptr || playing->getSharedSamples() != cachedSamples)
        {
            cachedSamples = nullptr;
            cachedAudio.reset();
        }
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
