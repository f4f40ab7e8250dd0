// Offline renders (the host's non-realtime mode) pick the analysis result up
// at a fixed block however long the analysis takes, so renders repeat bit for
// bit; real-time blocks never wait. Threaded: run under ThreadSanitizer too.

#include "CaptureTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

using namespace capture_test;

namespace
{
/** An analysis thread that starts its run only after a delay of its own
    choosing, as a busy machine would. */
class DelayedAnalysisProcessor : public FlintlowAudioProcessor
{
public:
    explicit DelayedAnalysisProcessor (std::function<int()> delayMsToUse)
        : delayMs (std::move (delayMsToUse))
    {
    }

protected:
    std::thread startAnalysisThread (std::unique_ptr<AnalysisArguments>& arguments) override
    {
        const auto delay = std::chrono::milliseconds (delayMs());
        std::thread thread ([raw = arguments.get(), delay]
                            {
                                std::this_thread::sleep_for (delay);
                                analysisThreadEntry (raw); });
        arguments.release();
        return thread;
    }

private:
    std::function<int()> delayMs;
};

class RefusingProcessor : public FlintlowAudioProcessor
{
protected:
    std::thread startAnalysisThread (std::unique_ptr<AnalysisArguments>&) override
    {
        throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again));
    }
};

/** Renders the signal until the block that launches the analysis; returns
    that block's index, or -1 if none did within `maxBlocks`. */
int renderUntilLaunch (FlintlowAudioProcessor& p, Render& render, int maxBlocks)
{
    for (int n = 0; n < maxBlocks; ++n)
    {
        render.block();
        if (Access::analysing (p).load())
            return n;
    }

    return -1;
}

struct OfflineRender
{
    std::vector<float> left;
    int launchBlock = -1;
    int learnedBlock = -1;
};

/** One offline render of `blocks` blocks of varied stereo material. */
OfflineRender renderOffline (FlintlowAudioProcessor& p, int blocks)
{
    p.setNonRealtime (true);
    prepare (p, 2);
    Render render (p, variedPulses);
    OfflineRender result;

    for (int n = 0; n < blocks; ++n)
    {
        render.block();
        result.left.insert (result.left.end(), render.buffer.getReadPointer (0), render.buffer.getReadPointer (0) + blockSize);

        if (result.launchBlock < 0 && Access::analysing (p).load())
            result.launchBlock = n;
        if (result.learnedBlock < 0 && p.isLearned())
            result.learnedBlock = n;
    }

    return result;
}
} // namespace

//==============================================================================
TEST (OfflinePickup, TheBlockAfterTheLaunchTakesTheResultOverOnlyWhenOffline)
{
    struct Case
    {
        const char* what;
        bool offline;
        bool learnedAtNextBlock;
    };

    const Case cases[] = {
        { "offline: the next block waits for the slow run", true, true },
        { "real time: the next block goes on without it", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DelayedAnalysisProcessor p ([]
                                    { return 300; });
        p.setNonRealtime (c.offline);
        prepare (p, 2);
        Render render (p, steadyTone);

        ASSERT_GE (renderUntilLaunch (p, render, 2000), 0);
        EXPECT_FALSE (p.isLearned());

        const auto start = std::chrono::steady_clock::now();
        render.block();
        const auto took = std::chrono::steady_clock::now() - start;

        EXPECT_EQ (p.isLearned(), c.learnedAtNextBlock);
        EXPECT_EQ (Access::analysing (p).load(), ! c.learnedAtNextBlock);
        if (! c.offline)
            EXPECT_LT (took, std::chrono::milliseconds (250)) << "a real-time block waited for the analysis";

        finishAnalysis (p);
    }
}

TEST (OfflinePickup, ARunWhoseThreadNeverStartedIsNotWaitedFor)
{
    RefusingProcessor p;
    p.setNonRealtime (true);
    prepare (p, 2);
    Render render (p, steadyTone);

    // The capture ends, the launch fails and the plug-in listens afresh; a
    // wait for the missing run would hang here.
    render.seconds (10.0);
    EXPECT_FALSE (p.isLearned());
    EXPECT_FALSE (Access::analysing (p).load());
    EXPECT_GT (Access::capture (p).frames(), 0u);
}

TEST (OfflinePickup, RendersAreBitIdenticalWhateverTheAnalysisThreadTakes)
{
    // Each render's analysis starts after its own random delay of up to 60 ms,
    // which at the speed of an in-process render spans many blocks.
    std::mt19937 random (14);
    std::uniform_int_distribution<int> delays (0, 60);
    constexpr int blocks = 1000; // 10.7 s at 48 kHz: learning ends near 8.5 s

    OfflineRender first;

    for (int run = 0; run < 10; ++run)
    {
        SCOPED_TRACE ("render " + std::to_string (run));
        const int delay = delays (random);
        DelayedAnalysisProcessor p ([delay]
                                    { return delay; });
        const auto render = renderOffline (p, blocks);

        ASSERT_GE (render.launchBlock, 0);
        EXPECT_EQ (render.learnedBlock, render.launchBlock + 1);

        if (run == 0)
        {
            first = render;
            continue;
        }

        EXPECT_EQ (render.launchBlock, first.launchBlock);
        ASSERT_EQ (render.left.size(), first.left.size());
        EXPECT_TRUE (std::memcmp (render.left.data(), first.left.data(), render.left.size() * sizeof (float)) == 0)
            << "render differs from the first";
    }
}

TEST (OfflinePickup, LearningRestartedDuringTheWaitEndsTheWaitAndDiscardsOrKeepsTheResultWhole)
{
    // A host loop of 0.75 s ends a capture within two cycles. The audio
    // thread renders offline while this thread restarts learning at random
    // moments, also while the audio thread waits for a run. Nothing may hang,
    // and the block after a launch never ends with that run still in flight.
    DelayedAnalysisProcessor p ([]
                                { return 5; });
    p.setNonRealtime (true);
    prepare (p, 2);

    TestPlayHead head;
    TestTransport transport;
    transport.loopStart = 0.0;
    transport.loopEnd = 1.5;
    p.setPlayHead (&head);

    std::atomic<bool> done{ false };
    std::atomic<int> launches{ 0 };
    std::atomic<int> runsInFlightAtBlockEnd{ 0 };
    std::atomic<int> blocksDone{ 0 };
    std::atomic<bool> launchSeen{ false };

    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> buffer (2, blockSize);
                           juce::MidiBuffer midi;
                           std::int64_t position = 0;
                           bool launchedInPreviousBlock = false;

                           for (int n = 0; n < 3000; ++n)
                           {
                               transport.publish (head);
                               for (int i = 0; i < blockSize; ++i)
                                   for (int c = 0; c < 2; ++c)
                                       buffer.setSample (c, i, variedPulses (position + i, c));

                               const bool wasAnalysing = Access::analysing (p).load();
                               p.processBlock (buffer, midi);
                               position += blockSize;
                               transport.advance (blockSize);

                               // The block after a launch has picked the run up, or
                               // startLearning discarded it: either way no run is left.
                               if (launchedInPreviousBlock && Access::analysing (p).load())
                                   ++runsInFlightAtBlockEnd;

                               launchedInPreviousBlock = ! wasAnalysing && Access::analysing (p).load();
                               if (launchedInPreviousBlock)
                               {
                                   ++launches;
                                   launchSeen = true;
                               }

                               ++blocksDone;
                           }

                           done = true; });

    // Restarts after a random number of blocks, counted so that a slow
    // (sanitized) audio thread still completes captures between them, and
    // often right after a launch, while the audio thread waits for that run.
    std::mt19937 random (3);
    std::uniform_int_distribution<int> pause (50, 250);
    std::bernoulli_distribution reactToLaunch (0.5);

    while (! done.load())
    {
        const int target = blocksDone.load() + pause (random);

        while (! done.load() && blocksDone.load() < target)
        {
            if (launchSeen.exchange (false) && reactToLaunch (random))
                break;

            std::this_thread::sleep_for (std::chrono::microseconds (50));
        }

        p.startLearning();
    }

    audio.join();
    p.startLearning();

    EXPECT_GT (launches.load(), 3);
    EXPECT_EQ (runsInFlightAtBlockEnd.load(), 0);
    EXPECT_FALSE (Access::analysisThread (p).joinable());
}
