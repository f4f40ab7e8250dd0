#include "processor/FlintlowAudioProcessor.h"
#include "processor/Parameters.h"

#include "dsp/LearnedLevelSeeds.h"

#include <algorithm>
#include <cmath>

// The processor's side of learning on the audio thread: the pick-up of a
// published result, the capture step and the launch of an analysis run.

//==============================================================================
void FlintlowAudioProcessor::waitForLaunchedRunWhenOffline()
{
    // An offline render must not depend on how fast the host calls us, so
    // there the block after a launch waits until the run has published; the
    // pick-up below then always finds its result, and the learned settings
    // take over at the same frame in every render. Every run that started
    // publishes exactly once (a failing analysis publishes the default
    // result), and a run whose promise dies unkept still releases the wait,
    // so no time limit is needed. The wait holds no lock: startLearning may
    // join the same run meanwhile, and whatever it clears under stateLock
    // the pick-up sees as usual. Only this thread touches runPublished.
    // Real-time blocks never wait.
    if (isNonRealtime() && runPublished.valid())
    {
        runPublished.wait();
        runPublished = {};
    }
}

void FlintlowAudioProcessor::pickUpAnalysisResult()
{
    // Tested under the lock: startLearning may have discarded the result
    // since the analysis posted it, and then it must not be applied.
    if (! resultReady.load (std::memory_order_acquire))
        return;

    applyAnalysisResult();
    learned = true;
    analysing = false;
    capture.setProgress (1.0f);
    chain.restartFade (ChainState::fadeLengthFor (sampleRate));
    resultReady = false;
}

void FlintlowAudioProcessor::runCaptureStep (const juce::AudioBuffer<float>& buffer,
                                             const PlayHeadReading& reading,
                                             bool wrapped)
{
    if (learned.load() || analysing.load())
        return;

    const int numChannels = buffer.getNumChannels();

    switch (capture.step (buffer, reading, wrapped, sampleRate, integerSampleRate))
    {
        case LearningCapture::Outcome::listening:
            break;

        case LearningCapture::Outcome::nothingHeard:
            // Go on with the settings held, unanalysed.
            learned = true;
            capture.setProgress (1.0f);
            capture.reset (numChannels);
            break;

        case LearningCapture::Outcome::ready:
            launchAnalysis (numChannels);
            break;
    }
}

void FlintlowAudioProcessor::launchAnalysis (int numChannels)
{
    auto samples = capture.takeSamples();
    const int channels = capture.channels();
    const bool aggressive = aggressiveTestParam->get();
    const bool glue = glueModeParam->get();

    capture.reset (numChannels);
    analysing = true;

    // A joinable thread here has posted a result that was picked up already;
    // it touches nothing of the processor any more.
    if (analysisThread.joinable())
        analysisThread.detach();

    std::unique_ptr<AnalysisArguments> arguments;

    try
    {
        arguments.reset (new AnalysisArguments{ *this, {}, channels, aggressive, glue, sampleRate });
        arguments->samples = std::move (samples);
        runPublished = arguments->published.get_future();
        analysisThread = startAnalysisThread (arguments);
    }
    catch (const std::exception&)
    {
        runPublished = {}; // no thread: nothing to wait for
        // No thread (or no memory for its arguments): nothing would ever post
        // a result, so stop analysing and listen again, on the storage the
        // capture had, kept for the next one.
        analysing = false;
        capture.returnStorage (arguments != nullptr ? std::move (arguments->samples) : std::move (samples));
        capture.reset (numChannels);
    }
}

//==============================================================================
void FlintlowAudioProcessor::applyAnalysisResult()
{
    learnedSettings = learnedSettingsFrom (pendingResult);
    analysisDiscarded = pendingResultDiscarded;
    const auto& settings = learnedSettings;

    const auto seeds = levelSeedsFor (settings.rmsDb);
    lowLevelThreshold = seeds.lowLevelThreshold;

    parameters::assignLimited (*outputGainParam, parameters::outputGain, settings.autoGain);

    // Once per learning cycle: later results leave what the user may have set.
    if (! parametersSeeded)
    {
        parameters::assignLimited (*thresholdParam, parameters::threshold, settings.threshold);
        parameters::assignLimited (*attackParam, parameters::attack, settings.attack);
        parameters::assignLimited (*releaseParam, parameters::release, settings.relSlow);
        parametersSeeded = true;
    }

    // Through the pending changes, which this block applies before its
    // samples: a restore that came before this result must not override it.
    pendingChainChanges.seedMaterialDetector (seeds.materialPower);

    relearning = false;
}

void FlintlowAudioProcessor::publishAnalysisResult (const AnalysisResult& result)
{
    // The one gate every learned value passes: a result that is not finite
    // throughout, or whose capture the analysis could not measure, is replaced
    // as a whole by the default one, as a failed run's is, so nothing
    // downstream ever meets an infinity or NaN from learning, nor takes such
    // material for silence.
    const bool usable = isUsableResult (result);
    pendingResult = usable ? result : AnalysisResult{};
    pendingResultDiscarded = ! usable;

    // The last touch of the processor: after it the processor may detach the
    // analysis thread and move on, or be destroyed.
    resultReady.store (true, std::memory_order_release);
}

void FlintlowAudioProcessor::takeBlockLearnedValues()
{
    blockLearned.settings = learnedSettings;
    blockLearned.lowLevelThreshold = lowLevelThreshold;
}

//==============================================================================
std::size_t FlintlowAudioProcessor::captureStorageWanted() const
{
    // Storage for the longest capture, 30 s of stereo plus one block; the
    // caller holds stateLock or has the processor to itself.
    const double frames = std::ceil (LearningCapture::longestCaptureSeconds * sampleRate) + std::max (getBlockSize(), 4096);
    return frames > 0.0 && frames < 1.0e9 ? 2 * static_cast<std::size_t> (frames) : 0;
}

void FlintlowAudioProcessor::reserveCaptureStorage()
{
    // The caller holds stateLock or has the processor to itself (no block runs).
    // Stereo at most: 30 s plus a block, so a loop capture never grows here.
    capture.reserveStorage (captureStorageWanted(), sampleRate);
}
