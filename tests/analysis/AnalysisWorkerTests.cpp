// The analysis run as the processor sees it: one result in pendingResult,
// then resultReady, whatever happens inside the run.

#include "analysis/LearningAnalysis.h"
#include "AnalysisResultMatchers.h"
#include "FailingAllocator.h"
#include "FlintlowProcessorTestAccess.h"
#include "SyntheticAudio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

namespace
{
using Access = FlintlowProcessorTestAccess;

// A result that no run produces, so a field left unwritten shows.
AnalysisResult sentinelResult()
{
    AnalysisResult r;
    r.threshold = r.ratio = r.attack = r.relFast = r.relSlow = r.knee = r.maxGR = 1234.5;
    r.autoGain = r.peakDb = r.rmsDb = r.drDb = r.outDrDb = r.drPct = -987.0;
    r.transient = r.sustained = true;
    return r;
}

struct AnalysisWorker : ::testing::Test
{
    void SetUp() override
    {
        Access::pendingResult (processor) = sentinelResult();
        Access::resultReady (processor) = false;
    }

    bool published() { return Access::resultReady (processor).load(); }
    const AnalysisResult& pending() { return Access::pendingResult (processor); }

    FlintlowAudioProcessor processor;
};

// Short and low-rate, so that a run costs little; long enough for a result.
constexpr double smallRate = 8000.0;
std::vector<float> smallCapture() { return synthetic::decayingHits (4.0, smallRate, 2); }
} // namespace

TEST_F (AnalysisWorker, PublishesTheDefaultWhenThereIsNothingToAnalyse)
{
    struct Case
    {
        const char* name;
        std::vector<float> samples;
        int channels;
    };

    for (const auto& c : { Case { "empty", {}, 2 }, Case { "no channels", smallCapture(), 0 },
                           Case { "less than one frame", { 0.25f }, 2 } })
    {
        SCOPED_TRACE (c.name);
        SetUp();
        runLearningAnalysis (processor, c.samples, c.channels, false, false, smallRate);
        EXPECT_TRUE (published());
        expectSameResult (pending(), defaultAnalysisResult());
    }
}

TEST_F (AnalysisWorker, PublishesTheComputedResult)
{
    const auto capture = smallCapture();
    const auto expected = analyseCapture (capture, 2, true, false, smallRate);
    ASSERT_TRUE (expected.transient); // a real result, not the default

    runLearningAnalysis (processor, capture, 2, true, false, smallRate);
    EXPECT_TRUE (published());
    expectSameResult (pending(), expected);
}

TEST_F (AnalysisWorker, NonFiniteSamplesCountAsSilence)
{
    auto clean = smallCapture();
    auto dirty = clean;

    for (const std::size_t i : { std::size_t { 3 }, clean.size() / 2, clean.size() - 1 })
    {
        clean[i] = 0.0f;
        dirty[i] = i == 3 ? std::numeric_limits<float>::quiet_NaN() : (i % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
    }

    const auto expected = analyseCapture (clean, 2, false, false, smallRate);
    ASSERT_TRUE (expected.transient);

    runLearningAnalysis (processor, dirty, 2, false, false, smallRate);
    EXPECT_TRUE (published());
    expectSameResult (pending(), expected);
}

TEST_F (AnalysisWorker, ARunThatRunsOutOfMemoryPublishesTheDefault)
{
    const auto capture = smallCapture();

    std::uint64_t total = 0;
    {
        auto samples = capture;
        failing_allocator::Scope counting;
        runLearningAnalysis (processor, std::move (samples), 2, false, false, smallRate);
        total = counting.allocations();
    }
    const auto computed = pending();
    ASSERT_GT (total, 10u); // measurement, lists, percentile copies, trace, windows

    // Fail each allocation of the run in turn: every such run still publishes,
    // and what it publishes is the default result.
    for (std::uint64_t failAt = 0; failAt < total; ++failAt)
    {
        SCOPED_TRACE (failAt);
        SetUp();
        auto samples = capture;

        failing_allocator::Scope failing (failAt);
        runLearningAnalysis (processor, std::move (samples), 2, false, false, smallRate);

        ASSERT_TRUE (failing.failed());
        EXPECT_TRUE (published());
        expectSameResult (pending(), defaultAnalysisResult());
    }

    // With no failure the same run gives its computed result again.
    SetUp();
    {
        auto samples = capture;
        failing_allocator::Scope failing (total);
        runLearningAnalysis (processor, std::move (samples), 2, false, false, smallRate);
        EXPECT_FALSE (failing.failed());
    }
    expectSameResult (pending(), computed);
}

TEST_F (AnalysisWorker, AReaderThatAcquiresTheFlagSeesTheWholeResult)
{
    const auto capture = smallCapture();
    const auto expected = analyseCapture (capture, 2, false, false, smallRate);

    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE (round);
        SetUp();
        AnalysisResult seen;

        std::thread reader ([&]
                            {
                                while (! Access::resultReady (processor).load (std::memory_order_acquire))
                                    std::this_thread::yield();
                                seen = Access::pendingResult (processor);
                            });

        // The thread entry takes the argument block over and frees it.
        std::thread worker (analysisThreadEntry, new AnalysisArguments { processor, capture, 2, false, false, smallRate });

        worker.join();
        reader.join();
        expectSameResult (seen, expected);
    }
}
