#include "processor/FlintlowAudioProcessor.h"

#include "processor/Parameters.h"
#include "processor/StateCodec.h"

#include "dsp/LearnedLevelSeeds.h"

#include <cmath>

namespace
{
/** A NaN or an infinity from the host would stay in the detector's running
    sums and in the capture for good, so such samples are heard as silence.
    Finite samples are left exactly as they are. */
void silenceNonFiniteSamples (juce::AudioBuffer<float>& buffer) noexcept
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* samples = buffer.getWritePointer (c);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }
}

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

    outputGainParam = registeredParameter<parameters::FloatParameter> (*this, parameters::outputGainIndex);
    aggressiveTestParam = registeredParameter<parameters::SwitchParameter> (*this, parameters::aggressiveTestIndex);
    glueModeParam = registeredParameter<parameters::SwitchParameter> (*this, parameters::glueModeIndex);
    thresholdParam = registeredParameter<parameters::FloatParameter> (*this, parameters::thresholdIndex);
    attackParam = registeredParameter<parameters::FloatParameter> (*this, parameters::attackIndex);
    releaseParam = registeredParameter<parameters::FloatParameter> (*this, parameters::releaseIndex);
    mixParam = registeredParameter<parameters::FloatParameter> (*this, parameters::mixIndex);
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

//==============================================================================
void FlintlowAudioProcessor::prepareToPlay (double newSampleRate, int)
{
    {
        // What this activation resets itself supersedes a reset that another
        // thread left for the next block; the material detector is not among
        // it, so a waiting material reset or seed is kept.
        const juce::SpinLock::ScopedLockType lock (stateLock);
        pendingChainChanges.restartFade = false;
        pendingChainChanges.resetRunningState = false;
        pendingChainChanges.snapGlue = false;
        // A broken host's rate would size the windows and the capture beyond
        // any memory, or make their lengths undefined.
        sampleRate = usableSampleRate (newSampleRate);
        reserveCaptureStorage();
    }

    chain.prepare (sampleRate, glueModeParam->get(), outputGainParam->get());
}

void FlintlowAudioProcessor::releaseResources() {}

void FlintlowAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    silenceNonFiniteSamples (buffer);

    integerSampleRate = static_cast<std::uint64_t> (std::max (sampleRate, 1.0));

    waitForLaunchedRunWhenOffline();

    // Asking the host for its position is the only play-head work done without
    // the lock; the members it updates are written under stateLock below,
    // where startLearning resets them too.
    const auto reading = readPlayHead (getPlayHead());

    {
        const juce::SpinLock::ScopedLockType lock (stateLock);

        pickUpAnalysisResult();
        const bool wrapped = capture.trackTransport (reading);
        runCaptureStep (buffer, reading, wrapped);
        chain.applyPendingChanges (pendingChainChanges);
        takeBlockLearnedValues();
    }

    runChain (buffer);
}

void FlintlowAudioProcessor::runChain (juce::AudioBuffer<float>& buffer)
{
    // The parameters are read once per block, here.
    ChainParameters parameters;
    parameters.threshold = thresholdParam->get();
    parameters.attack = attackParam->get();
    parameters.release = releaseParam->get();
    parameters.glue = glueModeParam->get();
    parameters.mix = mixParam->get();
    parameters.outputGainDb = outputGainParam->get();

    chain.process (buffer, parameters, blockLearned, learned, relearning, sampleRate);
}

//==============================================================================
double FlintlowAudioProcessor::getGainReductionDb() const { return chain.gainReductionDb(); }
double FlintlowAudioProcessor::getInputPeakDb() const { return chain.inputPeakDb(); }
double FlintlowAudioProcessor::getWetPeakDb() const { return chain.wetPeakDb(); }
double FlintlowAudioProcessor::getOutputPeakDb() const { return chain.outputPeakDb(); }
double FlintlowAudioProcessor::getOutputPeakDb2() const { return chain.outputPeakDb2(); }
double FlintlowAudioProcessor::getDetectorLevel() const { return chain.detector(); }

double FlintlowAudioProcessor::getDetectorLevelDb() const
{
    return 20.0 * std::log10 (std::max (chain.detector(), 1e-9));
}

bool FlintlowAudioProcessor::consumeMaterialChanged() { return chain.consumeMaterialChanged(); }

double FlintlowAudioProcessor::getLearningProgress() const { return capture.progress(); }
bool FlintlowAudioProcessor::isHostLooping() const { return capture.isHostLooping(); }

double FlintlowAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool FlintlowAudioProcessor::acceptsMidi() const { return false; }
bool FlintlowAudioProcessor::producesMidi() const { return false; }

// createEditor is defined with the editor, so that this layer needs nothing of it.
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
        state.analysisDiscarded = analysisDiscarded;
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
            wanted = capture.holdsSamples() ? 0 : captureStorageWanted();
            wanted = capture.storageCapacity() < wanted ? wanted : 0;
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

    if (! capture.holdsSamples() && capture.storageCapacity() < freshStorage.capacity())
        capture.swapStorage (freshStorage);

    learned = state.learned;
    learnedSettings = state;
    analysisDiscarded = state.analysisDiscarded;

    if (state.learned)
        parameters::assignLimited (*outputGainParam, parameters::outputGain, state.autoGain);

    parameters::assignLimited (*thresholdParam, parameters::threshold, state.thresholdUser);
    parameters::assignLimited (*attackParam, parameters::attack, state.attackUser);
    parameters::assignLimited (*releaseParam, parameters::release, state.releaseUser);
    parameters::assignLimited (*mixParam, parameters::mix, state.mixUser);
    *glueModeParam = state.glueMode;

    capture.setProgress (state.learned ? 1.0f : 0.0f);

    // What the pick-up derived from the learned level is not in the chunk, so
    // it is derived again by the same rule, for every level: a learned -120
    // comes from a result whose pick-up set the lowest threshold and left the
    // detector off.
    if (state.learned)
    {
        const auto seeds = levelSeedsFor (state.rmsDb);
        lowLevelThreshold = seeds.lowLevelThreshold;
        pendingChainChanges.seedMaterialDetector (seeds.materialPower);
    }

    // The chain's fade counters belong to the audio thread: it restarts the
    // fade itself at the start of its next block.
    pendingChainChanges.restartFade = true;
    pendingChainChanges.newFadeLength = ChainState::fadeLengthFor (sampleRate);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new FlintlowAudioProcessor();
}
