#include "processor/FlintlowAudioProcessor.h"

#include "processor/Parameters.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace
{
/** Gets `wanted` floats of storage, or nothing when memory is short. */
void reserveOrLeaveEmpty (std::vector<float>& storage, std::size_t wanted)
{
    try
    {
        std::vector<float> fresh;
        fresh.reserve (wanted);
        storage.swap (fresh);
    }
    catch (const std::exception&)
    {
    }
}

/** Back to the initial class and figures of the material. */
void forgetMaterial (LearnedSettings& settings) noexcept
{
    const LearnedSettings initial;
    settings.transient = initial.transient;
    settings.sustained = initial.sustained;
    settings.peakDb = initial.peakDb;
    settings.rmsDb = initial.rmsDb;
    settings.drDb = initial.drDb;
    settings.outDrDb = initial.outDrDb;
    settings.drPct = initial.drPct;
}

/** Exits a lock that a loop entered, when the function returns. */
struct ExitWhenDone
{
    const juce::SpinLock& lock;
    ~ExitWhenDone() { lock.exit(); }
};
} // namespace

//==============================================================================
std::size_t FlintlowAudioProcessor::joinRunAndEnterLock (std::vector<float>& freshStorage)
{
    // The audio thread replaces the thread handle only under stateLock, when it
    // launches an analysis. So the handle is moved out under the lock and
    // joined outside it, and the test is repeated: a run launched during the
    // wait (after a restore that was not learned, say) is joined in turn. Only
    // when a hold of the lock finds no joinable thread does the caller go on,
    // in that same hold, so no run can still be writing pendingResult when a
    // new capture may start. Capture storage, which a launch gives away, is
    // reserved outside the lock the same way. One caller at a time, as from
    // the message thread, is assumed.
    for (;;)
    {
        stateLock.enter();

        if (analysisThread.joinable())
        {
            auto running = std::move (analysisThread);
            stateLock.exit();
            running.join();
            continue;
        }

        const auto wantedStorage = captureStorageWanted();

        if (capture.storageCapacity() >= wantedStorage || freshStorage.capacity() >= wantedStorage)
            return wantedStorage;

        stateLock.exit();
        reserveOrLeaveEmpty (freshStorage, wantedStorage);

        if (freshStorage.capacity() < wantedStorage)
        {
            stateLock.enter(); // no memory: the capture grows as it goes
            if (! analysisThread.joinable())
                return wantedStorage;
            stateLock.exit();
        }
    }
}

void FlintlowAudioProcessor::startLearning()
{
    // Declared before the lock is entered so that the storage it takes over
    // is freed only after the lock has been left.
    std::vector<float> freshStorage;
    const auto wantedStorage = joinRunAndEnterLock (freshStorage);
    const ExitWhenDone exitWhenDone{ stateLock };

    analysing = false;
    resultReady = false;

    const bool hadLearned = learned.load();
    relearning = hadLearned;

    if (capture.storageCapacity() < wantedStorage && freshStorage.capacity() >= wantedStorage)
        capture.swapStorage (freshStorage);

    capture.reset (0);

    learned = false;
    parametersSeeded = false;
    analysisDiscarded = false;

    // The class and the figures of the material go. Learned settings stay in
    // use until the new result arrives; without any, the initial ones return.
    if (hadLearned)
        forgetMaterial (learnedSettings);
    else
        learnedSettings = LearnedSettings{};

    capture.setProgress (0.0f);
    capture.resetTransport();
    chain.clearMaterialChanged();
    pendingChainChanges.resetMaterial = true;
    pendingChainChanges.seedMaterial = false; // a restore's seed waiting before this call

    if (! hadLearned)
    {
        lowLevelThreshold = -30.0;
        *outputGainParam = 0.0f;

        // The chain's own state is reset by the audio thread at its next block.
        pendingChainChanges.restartFade = true;
        pendingChainChanges.newFadeLength = 0;
        pendingChainChanges.resetRunningState = true;

        chain.resetMeters();
    }

    pendingChainChanges.snapGlue = true;
    pendingChainChanges.newGlueAmount = glueModeParam->get() ? 1.0f : 0.0f;
}

//==============================================================================
bool FlintlowAudioProcessor::isLearned() const { return learned.load(); }

double FlintlowAudioProcessor::getThreshold() const { return thresholdParam->get(); }
double FlintlowAudioProcessor::getAttack() const { return attackParam->get(); }
double FlintlowAudioProcessor::getRelease() const { return releaseParam->get(); }
double FlintlowAudioProcessor::getMix() const { return mixParam->get(); }
double FlintlowAudioProcessor::getOutputGain() const { return outputGainParam->get(); }

void FlintlowAudioProcessor::setThreshold (double valueDb) { parameters::assignLimited (*thresholdParam, parameters::threshold, valueDb); }
void FlintlowAudioProcessor::setAttack (double valueMs) { parameters::assignLimited (*attackParam, parameters::attack, valueMs); }
void FlintlowAudioProcessor::setRelease (double valueMs) { parameters::assignLimited (*releaseParam, parameters::release, valueMs); }
void FlintlowAudioProcessor::setMix (double valuePercent) { parameters::assignLimited (*mixParam, parameters::mix, valuePercent); }
void FlintlowAudioProcessor::setOutputGain (double valueDb) { parameters::assignLimited (*outputGainParam, parameters::outputGain, valueDb); }

bool FlintlowAudioProcessor::isGlueMode() const { return glueModeParam->get(); }
void FlintlowAudioProcessor::setGlueMode (bool shouldBeOn) { *glueModeParam = shouldBeOn; }
bool FlintlowAudioProcessor::isAggressiveTest() const { return aggressiveTestParam->get(); }
void FlintlowAudioProcessor::setAggressiveTest (bool shouldBeOn) { *aggressiveTestParam = shouldBeOn; }

//==============================================================================
// Learned values are written under stateLock by other threads; each getter
// copies its field under the lock.
double FlintlowAudioProcessor::getRatio() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return learnedSettings.ratio;
}

double FlintlowAudioProcessor::getAutoGain() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return learnedSettings.autoGain;
}

double FlintlowAudioProcessor::getPeakDb() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return learned.load() ? learnedSettings.peakDb : -120.0;
}

double FlintlowAudioProcessor::getRmsDb() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return learned.load() ? learnedSettings.rmsDb : -120.0;
}

double FlintlowAudioProcessor::getDrDb() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return learned.load() ? learnedSettings.drDb : 0.0;
}

double FlintlowAudioProcessor::getOutDrDb() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return learned.load() ? learnedSettings.outDrDb : 0.0;
}

double FlintlowAudioProcessor::getDrPct() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return learned.load() ? learnedSettings.drPct : 0.0;
}

bool FlintlowAudioProcessor::wasAnalysisDiscarded() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return analysisDiscarded;
}
