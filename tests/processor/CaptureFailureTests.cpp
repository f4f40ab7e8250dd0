// When memory or a thread cannot be had, and destruction during an analysis.

#include "CaptureTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>

using namespace capture_test;

//==============================================================================
// This binary's allocations go through here, so that a test can make every
// allocation of its own thread fail for a while.
namespace
{
thread_local bool refuseAllocations = false;

void* allocate (std::size_t size) noexcept
{
    return refuseAllocations ? nullptr : std::malloc (size == 0 ? 1 : size);
}
} // namespace

void* operator new (std::size_t size)
{
    if (auto* p = allocate (size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

namespace
{
/** Runs `action` with every allocation of this thread refused; true if it threw. */
template <typename Action>
bool threwWithoutMemory (Action action)
{
    bool threw = false;
    refuseAllocations = true;

    try
    {
        action();
    }
    catch (...)
    {
        threw = true;
    }

    refuseAllocations = false;
    return threw;
}

bool launched (FlintlowAudioProcessor& p) { return Access::analysing (p).load(); }

/** Runs blocks until a capture has been analysed and its result picked up. */
void learnFromHere (FlintlowAudioProcessor& p, Render& render)
{
    ASSERT_LT (render.blocksUntil ([&]
                                   { return launched (p); },
                                   2000),
               2000);
    finishAnalysis (p);
    render.block();
    EXPECT_TRUE (p.isLearned());
}

/** A system that refuses the analysis thread while `refuse` is set. */
class RefusingProcessor : public FlintlowAudioProcessor
{
public:
    bool refuse = true;
    int attempts = 0;

protected:
    std::thread startAnalysisThread (std::unique_ptr<AnalysisArguments>& arguments) override
    {
        ++attempts;

        if (refuse)
            throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again));

        return FlintlowAudioProcessor::startAnalysisThread (arguments);
    }
};

/** An analysis that takes its time and reports when it has ended. */
class SlowAnalysisProcessor : public FlintlowAudioProcessor
{
public:
    explicit SlowAnalysisProcessor (std::atomic<bool>& finishedFlag)
        : finished (finishedFlag)
    {
    }

protected:
    std::thread startAnalysisThread (std::unique_ptr<AnalysisArguments>& arguments) override
    {
        auto* flag = &finished;
        std::thread thread ([raw = arguments.get(), flag]
                            {
                                std::this_thread::sleep_for (std::chrono::milliseconds (300));
                                analysisThreadEntry (raw);
                                flag->store (true); });
        arguments.release();
        return thread;
    }

private:
    std::atomic<bool>& finished;
};
} // namespace

//==============================================================================
TEST (CaptureFailure, RefusedAnalysisThreadGoesBackToListening)
{
    RefusingProcessor p;
    prepare (p, 2);
    Render render (p, steadyTone);

    // 8 s of tone end the capture; the launch fails.
    EXPECT_EQ (render.blocksUntil ([&]
                                   { return p.attempts > 0; },
                                   2000),
               750);
    EXPECT_FALSE (launched (p));
    EXPECT_FALSE (p.isLearned());
    EXPECT_EQ (Access::capture (p).frames(), 0u);
    // The samples came back: their storage serves the next capture.
    EXPECT_TRUE (Access::capture (p).samples().empty());
    EXPECT_GE (Access::capture (p).samples().capacity(), 2u * 384000u);

    render.block();
    EXPECT_TRUE (Access::capture (p).started());

    p.refuse = false;
    learnFromHere (p, render);
    EXPECT_EQ (p.attempts, 2);
}

TEST (CaptureFailure, NoMemoryForTheCaptureStartsItAfresh)
{
    FlintlowAudioProcessor p;
    prepare (p, 2);
    Render render (p, steadyTone);
    render.seconds (3.5);
    ASSERT_TRUE (Access::capture (p).started());

    // The next sample needs more storage than the capture holds.
    {
        std::vector<float> exact (Access::capture (p).samples().begin(), Access::capture (p).samples().end());
        Access::capture (p).swapStorage (exact);
    }
    const auto& samples = Access::capture (p).samples();
    ASSERT_EQ (samples.capacity(), samples.size());

    EXPECT_FALSE (threwWithoutMemory ([&]
                                      { render.block(); }));
    EXPECT_FALSE (Access::capture (p).started());
    EXPECT_EQ (Access::capture (p).frames(), 0u);
    EXPECT_TRUE (samples.empty());
    EXPECT_FALSE (launched (p));

    learnFromHere (p, render);
}

TEST (CaptureFailure, NoMemoryToReserveTheCaptureStillLearns)
{
    FlintlowAudioProcessor p;
    p.setPlayConfigDetails (2, 2, rate, blockSize);
    Access::sampleRate (p) = rate;

    EXPECT_FALSE (threwWithoutMemory ([&]
                                      { Access::reserveCaptureStorage (p); }));
    EXPECT_EQ (Access::capture (p).samples().capacity(), 0u);

    // The capture then grows as it goes.
    Render render (p, steadyTone);
    learnFromHere (p, render);
}

TEST (ProcessorLifetime, DestructionWaitsForARunningAnalysis)
{
    std::atomic<bool> finished{ false };
    auto p = std::make_unique<SlowAnalysisProcessor> (finished);
    prepare (*p, 2);
    Render render (*p, steadyTone);

    ASSERT_EQ (render.blocksUntil ([&]
                                   { return launched (*p); },
                                   2000),
               750);
    ASSERT_FALSE (finished.load());

    p.reset();
    EXPECT_TRUE (finished.load());
}
