// An audio thread processes varied material under a moving play head while
// this thread, the message thread, restarts learning, sets parameters, saves
// and restores state and runs an open editor's ticks as fast as it can. Run under ThreadSanitizer to prove the hand-over of the
// analysis thread and the state lock; afterwards the plug-in must still learn
// and compress.

#include "FlintlowEditorTestAccess.h"
#include "StateTestHelpers.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

using namespace state_test;

namespace
{
constexpr double stressRate = 44100.0;

/** Plays at 120 bpm; while looping, a loop of two quarter notes (one second)
    wraps inside the block, so a loop capture completes about once a second. */
class StressPlayHead final : public juce::AudioPlayHead
{
public:
    enum class Mode
    {
        looping,
        playing,
        noPosition
    };

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (mode == Mode::noPosition)
            return {};

        PositionInfo info;
        info.setIsLooping (mode == Mode::looping);
        info.setPpqPosition (ppq);
        info.setLoopPoints (LoopPoints{ loopStart, loopEnd });
        return info;
    }

    void advance (int frames)
    {
        ppq += static_cast<double> (frames) * 2.0 / stressRate;

        if (mode == Mode::looping && ppq >= loopEnd)
            ppq = loopStart + (ppq - loopEnd);
    }

    Mode mode = Mode::looping;
    double ppq = 0.0;
    double loopStart = 0.0;
    double loopEnd = 2.0;
};

/** Beats over a low tone, with quiet sections and gaps of silence. */
struct Material
{
    std::mt19937 random{ 5 };
    std::int64_t position = 0;

    void fill (juce::AudioBuffer<float>& buffer)
    {
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

        for (int i = 0; i < buffer.getNumSamples(); ++i, ++position)
        {
            const auto t = static_cast<double> (position) / stressRate;
            const auto hit = static_cast<float> (std::exp (-std::fmod (t, 0.25) * 25.0)) * 0.7f * noise (random);
            const auto tone = 0.25f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 82.0 * t));
            const auto bar = std::fmod (t, 4.0);
            const auto level = bar < 1.0 ? 1.0f : (bar < 2.5 ? 0.1f : (bar < 3.6 ? 0.5f : 0.0f));

            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, i, level * (hit + tone));
        }
    }
};

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}

int iterationsWanted()
{
    if (const auto* text = std::getenv ("FLINTLOW_STRESS_ITERATIONS"))
        return std::max (1, std::atoi (text));
    return 5000;
}

/** Processes blocks until the plug-in has learned; false if 60 s of audio were not enough. */
bool learnWithin (FlintlowAudioProcessor& p, StressPlayHead& head, Material& material)
{
    juce::AudioBuffer<float> buffer (2, testBlock);
    juce::MidiBuffer midi;

    for (int block = 0; block < static_cast<int> (60.0 * stressRate) / testBlock; ++block)
    {
        head.advance (testBlock);
        material.fill (buffer);
        p.processBlock (buffer, midi);

        if (p.isLearned())
            return true;

        if (Access::analysing (p).load())
            std::this_thread::sleep_for (std::chrono::microseconds (200)); // let the analysis finish
    }

    return false;
}
} // namespace

TEST (StateStress, ControlCallsRaceTheAudioThreadAndThePluginStillLearns)
{
    FlintlowAudioProcessor p;
    StressPlayHead head;
    p.setPlayHead (&head);
    p.prepareToPlay (stressRate, 1024);

    std::atomic<bool> stop{ false };
    std::atomic<int> blocks{ 0 }, launches{ 0 }, nonFiniteBlocks{ 0 };

    std::thread audio ([&]
                       {
        Material material;
        juce::AudioBuffer<float> buffer (2, 1024);
        juce::MidiBuffer midi;
        std::mt19937 random (9);
        bool wasAnalysing = false;

        while (! stop.load())
        {
            const int n = blocks.load();

            // About three seconds in each transport mode, and now and then a mono block.
            head.mode = static_cast<StressPlayHead::Mode> ((n / 260) % 3 == 2 ? ((n / 780) % 2 == 0 ? 1 : 2) : 0);
            const int channels = n % 997 == 0 ? 1 : 2;
            const int size = std::uniform_int_distribution<int> (1, 1024) (random);

            buffer.setSize (channels, size, false, false, true);
            material.fill (buffer);
            p.processBlock (buffer, midi);
            head.advance (size);

            if (! allFinite (buffer))
                ++nonFiniteBlocks;

            const bool isAnalysing = Access::analysing (p).load();
            if (isAnalysing && ! wasAnalysing)
                ++launches;
            wasAnalysing = isAnalysing;
            ++blocks;
        } });

    const auto learnedChunk = []
    {
        FlintlowAudioProcessor source;
        makeLearned (source, distinctSettings());
        return save (source);
    }();
    const auto listeningChunk = []
    {
        FlintlowAudioProcessor source;
        return save (source);
    }();
    const auto hostileChunk = chunkFromText (R"(<FlintlowState learned="1" ratio="nan" maxGR="-1e300" knee="inf"/>)");

    // The editor polls the processor at every tick and restarts learning
    // through its buttons' callbacks, all on this thread.
    using EditorAccess = FlintlowEditorTestAccess;
    const std::unique_ptr<juce::AudioProcessorEditor> openEditor (p.createEditor());
    auto& editor = dynamic_cast<FlintlowAudioProcessorEditor&> (*openEditor);
    juce::Image window (juce::Image::ARGB, 500, 340, true, juce::SoftwareImageType());
    int ticks = 0, edges = 0;
    bool sawLearned = EditorAccess::wasLearned (editor);

    std::mt19937 random (17);
    std::uniform_real_distribution<double> anyValue (-100.0, 6000.0);
    juce::MemoryBlock lastSaved = listeningChunk;
    int learnCalls = 0, learnCallsWithThread = 0, nextLearnBlock = 0;
    const int iterations = iterationsWanted();

    for (int i = 0; i < iterations; ++i)
    {
        switch (random() % 12)
        {
            case 0:
                // Often while an analysis runs, so that the wait is exercised;
                // otherwise after a random stretch of audio, so that captures
                // get the chance to complete.
                if (Access::analysing (p).load() ? random() % 2 == 0 : blocks.load() >= nextLearnBlock)
                {
                    nextLearnBlock = blocks.load() + 20 + static_cast<int> (random() % 400);
                    {
                        const juce::SpinLock::ScopedLockType lock (Access::stateLock (p));
                        learnCallsWithThread += Access::analysisThread (p).joinable() ? 1 : 0;
                    }
                    if (random() % 3 == 0)
                    {
                        p.startLearning();
                    }
                    else if (random() % 2 == 0)
                    {
                        EditorAccess::learnButton (editor).onClick();
                    }
                    else
                    {
                        // A click on GLUE flips the toggle before its callback.
                        auto& glue = EditorAccess::glueButton (editor);
                        glue.setToggleState (! glue.getToggleState(), juce::dontSendNotification);
                        glue.onClick();
                    }
                    ++learnCalls;
                }
                break;
            case 1:
                p.setThreshold (anyValue (random));
                break;
            case 2:
                p.setAttack (anyValue (random));
                break;
            case 3:
                p.setRelease (anyValue (random));
                break;
            case 4:
                p.setMix (anyValue (random));
                break;
            case 5:
                p.setOutputGain (anyValue (random) * 0.01);
                break;
            case 6:
                p.setGlueMode (random() % 2 == 0);
                p.setAggressiveTest (random() % 2 == 0);
                break;
            case 7:
                lastSaved = save (p);
                break;
            case 8:
            {
                // A learned restore stops the capture until the next restart, so not too often.
                const juce::MemoryBlock* chunks[] = { &learnedChunk, &listeningChunk, &hostileChunk, &lastSaved,
                                                      &listeningChunk, &listeningChunk };
                if (random() % 3 == 0)
                    restore (p, *chunks[random() % 6]);
                break;
            }
            case 9:
            case 10:
                EditorAccess::tick (editor);
                edges += EditorAccess::wasLearned (editor) != sawLearned ? 1 : 0;
                sawLearned = EditorAccess::wasLearned (editor);
                if (++ticks % 16 == 0)
                {
                    juce::Graphics g (window);
                    editor.paintEntireComponent (g, false);
                }
                break;
            default:
                // Polling by other callers.
                (void) (p.getRatio() + p.getAutoGain() + p.getPeakDb() + p.getRmsDb() + p.getDrDb() + p.getOutDrDb() + p.getDrPct() + p.getLearningProgress() + p.getGainReductionDb() + p.getThreshold() + p.getAttack() + p.getRelease() + p.getMix() + p.getOutputGain());
                (void) (p.isLearned() || p.isGlueMode() || p.isHostLooping());
                break;
        }

        if (i % 8 == 0)
            std::this_thread::sleep_for (std::chrono::microseconds (random() % 2000));
    }

    stop = true;
    audio.join();

    // After the storm the editor still follows the processor.
    EditorAccess::tick (editor);
    EXPECT_EQ (EditorAccess::glueButton (editor).getToggleState(), p.isGlueMode());
    EXPECT_NEAR (EditorAccess::mixSlider (editor).getValue(), p.getMix(), 0.001);

    std::cout << "control iterations " << iterations << ", editor ticks " << ticks << " (" << edges << " changes of the learned flag)"
              << ", startLearning calls " << learnCalls << " ("
              << learnCallsWithThread << " with an analysis thread to join), audio blocks " << blocks.load()
              << ", analyses launched " << launches.load() << std::endl;

    EXPECT_EQ (nonFiniteBlocks.load(), 0);
    EXPECT_GT (launches.load(), 0) << "analyses ran during the storm";

    // After the storm: it learns from scratch and compresses.
    p.setThreshold (-18.0);
    p.setMix (100.0);
    p.setGlueMode (false);
    p.startLearning();
    head.mode = StressPlayHead::Mode::looping;
    Material material;
    ASSERT_TRUE (learnWithin (p, head, material));
    EXPECT_TRUE (std::isfinite (p.getRatio()));

    processNoise (p, 100, 1.0f);
    EXPECT_GT (p.getGainReductionDb(), 0.0);
    EXPECT_TRUE (std::isfinite (p.getOutputPeakDb()));

    p.setPlayHead (nullptr);
}
