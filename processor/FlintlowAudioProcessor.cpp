#include "processor/FlintlowAudioProcessor.h"

#include "processor/Parameters.h"
#include "processor/StateCodec.h"

namespace
{
template <typename Parameter>
Parameter* registeredParameter (juce::AudioProcessor& processor, parameters::Index index)
{
    auto* parameter = dynamic_cast<Parameter*> (processor.getParameters()[index]);
    jassert (parameter != nullptr);
    return parameter;
}
} // namespace

FlintlowAudioProcessor::FlintlowAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    for (const auto& info : parameters::table)
        addParameter (parameters::create (info).release());

    outputGainParam = registeredParameter<juce::AudioParameterFloat> (*this, parameters::outputGainIndex);
    aggressiveTestParam = registeredParameter<juce::AudioParameterBool> (*this, parameters::aggressiveTestIndex);
    glueModeParam = registeredParameter<juce::AudioParameterBool> (*this, parameters::glueModeIndex);
    thresholdParam = registeredParameter<juce::AudioParameterFloat> (*this, parameters::thresholdIndex);
    attackParam = registeredParameter<juce::AudioParameterFloat> (*this, parameters::attackIndex);
    releaseParam = registeredParameter<juce::AudioParameterFloat> (*this, parameters::releaseIndex);
    mixParam = registeredParameter<juce::AudioParameterFloat> (*this, parameters::mixIndex);
}

FlintlowAudioProcessor::~FlintlowAudioProcessor()
{
    analysing = false;

    // The analysis writes into this object until its last step, so it must
    // have finished before any member goes.
    if (analysisThread.joinable())
        analysisThread.join();
}

const juce::String FlintlowAudioProcessor::getName() const { return "Flintlow"; }

void FlintlowAudioProcessor::releaseResources() {}

double FlintlowAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool FlintlowAudioProcessor::acceptsMidi() const { return false; }
bool FlintlowAudioProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* FlintlowAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

bool FlintlowAudioProcessor::hasEditor() const { return true; }

int FlintlowAudioProcessor::getNumPrograms() { return 1; }
int FlintlowAudioProcessor::getCurrentProgram() { return 0; }
void FlintlowAudioProcessor::setCurrentProgram (int) {}
const juce::String FlintlowAudioProcessor::getProgramName (int) { return {}; }
void FlintlowAudioProcessor::changeProgramName (int, const juce::String&) {}

bool FlintlowAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    const auto input = layouts.getMainInputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return input == output;
}

std::thread FlintlowAudioProcessor::startAnalysisThread (std::unique_ptr<AnalysisArguments>& arguments)
{
    // The thread takes the block over only once it exists.
    std::thread thread (analysisThreadEntry, arguments.get());
    arguments.release();
    return thread;
}

//==============================================================================
void FlintlowAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    SavedState state;

    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        state.learned = learned.load();
        static_cast<LearnedSettings&> (state) = learnedSettings;
    }

    state.thresholdUser = static_cast<double> (thresholdParam->get());
    state.attackUser = static_cast<double> (attackParam->get());
    state.releaseUser = static_cast<double> (releaseParam->get());
    state.mixUser = static_cast<double> (mixParam->get());
    state.glueMode = glueModeParam->get();

    writeState (state, destData);
}

void FlintlowAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Reading the chunk touches nothing shared, so it is done before the lock;
    // everything the other threads see changes in one hold of it.
    const auto restored = readState (data, sizeInBytes);

    if (! restored.has_value())
        return;

    const auto& state = *restored;

    // A state that is not learned lets the capture run; if a launch gave its
    // storage away, new storage is reserved here rather than on the audio
    // thread. Declared before the lock so that what it takes over is freed
    // after the lock has been left.
    std::vector<float> freshStorage;

    if (! state.learned)
    {
        std::size_t wanted = 0;
        {
            const juce::SpinLock::ScopedLockType lock (stateLock);
            wanted = capturedSamples.empty() ? captureStorageWanted() : 0;
            wanted = capturedSamples.capacity() < wanted ? wanted : 0;
        }

        try
        {
            freshStorage.reserve (wanted);
        }
        catch (const std::exception&)
        {
        }
    }

    const juce::SpinLock::ScopedLockType lock (stateLock);

    if (capturedSamples.empty() && capturedSamples.capacity() < freshStorage.capacity())
        capturedSamples.swap (freshStorage);

    learned = state.learned;
    learnedSettings = state;

    if (state.learned)
        *outputGainParam = static_cast<float> (parameters::outputGain.limit (state.autoGain));

    *thresholdParam = static_cast<float> (state.thresholdUser);
    *attackParam = static_cast<float> (state.attackUser);
    *releaseParam = static_cast<float> (state.releaseUser);
    *mixParam = static_cast<float> (state.mixUser);
    *glueModeParam = state.glueMode;

    learningProgress = state.learned ? 1.0f : 0.0f;

    // The chain's fade counters belong to the audio thread: it restarts the
    // fade itself at the start of its next block.
    pendingChainChanges.restartFade = true;
    pendingChainChanges.newFadeLength = static_cast<int> (sampleRate * 0.5);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new FlintlowAudioProcessor();
}
