// The processor's block path on 48 kHz stereo blocks of 512 frames, next to
// the framework's own compressor on the same audio in the same run, and on
// the silence after loud material, where the chain's running state decays
// towards zero through the denormal range unless the guard flushes it.

#include "FlintlowProcessorTestAccess.h"

// Only the framework compressor and its envelope follower are compiled here,
// not the whole dsp module.
#include <juce_dsp/juce_dsp.h>
#include <juce_dsp/processors/juce_BallisticsFilter.cpp>
#include <juce_dsp/widgets/juce_Compressor.cpp>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace
{
constexpr double benchRate = 48000.0;
constexpr int benchBlock = 512;
constexpr int benchChannels = 2;

/** Ten seconds of drums over a bass tone with loud and quiet sections, so that
    every branch of the chain is taken (detector rules, low-level lift, attack
    and release). */
const juce::AudioBuffer<float>& material()
{
    static const juce::AudioBuffer<float> audio = []
    {
        const int frames = static_cast<int> (10.0 * benchRate);
        juce::AudioBuffer<float> result (benchChannels, frames);
        juce::Random random (42);

        for (int i = 0; i < frames; ++i)
        {
            const double t = i / benchRate;
            const double hit = std::exp (-std::fmod (t, 0.5) * 30.0) * 0.6;
            const double tone = 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * t);
            const double section = std::fmod (t, 3.0) < 1.0 ? 0.05 : 1.0;

            for (int ch = 0; ch < benchChannels; ++ch)
                result.setSample (ch, i, static_cast<float> (section * (hit * (random.nextFloat() * 2.0f - 1.0f) + tone)));
        }

        return result;
    }();

    return audio;
}

/** Copies the next block of the material into `block`, wrapping at its end.
    Both contestants pay for this copy inside the timing, a fraction of a
    percent of a block's processing. */
void nextBlock (juce::AudioBuffer<float>& block, int& position)
{
    const auto& source = material();
    if (position + benchBlock > source.getNumSamples())
        position = 0;

    for (int ch = 0; ch < benchChannels; ++ch)
        block.copyFrom (ch, 0, source, ch, position, benchBlock);

    position += benchBlock;
}

void setRateCounters (benchmark::State& state)
{
    const auto samples = static_cast<double> (state.iterations()) * benchBlock;
    state.counters["ns_per_sample"] = benchmark::Counter (samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter (samples / benchRate, benchmark::Counter::kIsRate);
}

enum Mode
{
    notLearned,
    learnedTransient,
    learnedSustained,
    silenceTail,
    silenceTailUnguarded
};

bool isSubnormal (float x) { return std::fpclassify (x) == FP_SUBNORMAL; }

void processorBlocks (benchmark::State& state)
{
    const auto mode = static_cast<Mode> (state.range (0));

    FlintlowAudioProcessor processor;
    using Access = FlintlowProcessorTestAccess;

    if (mode == notLearned)
    {
        // Keeps the capture out, so that the figure is the chain's and no
        // analysis changes the mode half-way.
        Access::analysing (processor) = true;
    }
    else
    {
        auto& settings = Access::learnedSettings (processor);
        settings.transient = mode == learnedTransient;
        settings.sustained = mode == learnedSustained;
        settings.ratio = 4.0;
        settings.relFast = 120.0;
        settings.relSlow = 420.0;
        settings.knee = 6.0;
        settings.maxGR = 10.0;
        Access::learned (processor) = true;
    }

    processor.prepareToPlay (benchRate, benchBlock);

    juce::AudioBuffer<float> block (benchChannels, benchBlock);
    juce::MidiBuffer midi;
    int position = 0;

    const bool tail = mode == silenceTail || mode == silenceTailUnguarded;

    // Without processBlock's denormal guard only the chain runs, which is
    // all that a learned processor does besides taking its lock.
    const auto process = [&]
    {
        if (mode == silenceTailUnguarded)
            Access::runChain (processor, block);
        else
            processor.processBlock (block, midi);
    };

    if (tail)
    {
        // A first block through processBlock hands the learned values to the
        // chain. Then 3 s of material ending in a loud section, and 32 s of
        // silence: the low-level envelope falls from full scale below the
        // smallest normal float in about 26 s (300 ms time constant), the
        // gain-reduction state sooner, and the timed blocks are more silence.
        nextBlock (block, position);
        processor.processBlock (block, midi);

        while (position < static_cast<int> (3.0 * benchRate))
        {
            nextBlock (block, position);
            process();
        }

        for (int i = 0; i < static_cast<int> (32.0 * benchRate) / benchBlock; ++i)
        {
            block.clear();
            process();
        }
    }

    for (auto _ : state)
    {
        if (tail)
            block.clear();
        else
            nextBlock (block, position);

        process();
        benchmark::DoNotOptimize (block.getWritePointer (0));
    }

    setRateCounters (state);

    if (tail)
        state.counters["subnormal_state"] = isSubnormal (Access::chain (processor).envelope()) || isSubnormal (Access::chain (processor).reductionState()) ? 1.0 : 0.0;
}

void frameworkCompressorBlocks (benchmark::State& state)
{
    juce::dsp::Compressor<float> compressor;
    compressor.setThreshold (-18.0f);
    compressor.setRatio (4.0f);
    compressor.setAttack (18.0f);
    compressor.setRelease (200.0f);
    compressor.prepare ({ benchRate, static_cast<juce::uint32> (benchBlock), static_cast<juce::uint32> (benchChannels) });

    juce::AudioBuffer<float> block (benchChannels, benchBlock);
    int position = 0;

    for (auto _ : state)
    {
        nextBlock (block, position);

        juce::dsp::AudioBlock<float> audio (block);
        compressor.process (juce::dsp::ProcessContextReplacing<float> (audio));
        benchmark::DoNotOptimize (block.getWritePointer (0));
    }

    setRateCounters (state);
}

/** Prints as usual and keeps each benchmark's ns per sample for the summary. */
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
        {
            const auto found = run.counters.find ("ns_per_sample");
            if (found == run.counters.end())
                continue;

            // With repetitions, the median stands for the benchmark.
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                nsPerSample[run.run_name.function_name + "/" + run.run_name.args] = found->second.value;
        }
    }

    std::map<std::string, double> nsPerSample;
};
} // namespace

BENCHMARK (processorBlocks)->ArgName ("notLearned")->Arg (notLearned);
BENCHMARK (processorBlocks)->ArgName ("learnedTransient")->Arg (learnedTransient);
BENCHMARK (processorBlocks)->ArgName ("learnedSustained")->Arg (learnedSustained);
BENCHMARK (processorBlocks)->ArgName ("silenceTail")->Arg (silenceTail);
BENCHMARK (processorBlocks)->ArgName ("silenceTailNoDenormalGuard")->Arg (silenceTailUnguarded);
BENCHMARK (frameworkCompressorBlocks);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    const auto framework = reporter.nsPerSample.find ("frameworkCompressorBlocks/");

    std::printf ("\n%-40s %12s %12s %18s\n", "48 kHz stereo, 512-frame blocks", "ns/sample", "x real time", "x framework time");
    for (const auto& [name, ns] : reporter.nsPerSample)
    {
        const double versusFramework = framework != reporter.nsPerSample.end() ? ns / framework->second : 0.0;
        std::printf ("%-40s %12.1f %12.1f %18.2f\n", name.c_str(), ns, 1e9 / (ns * benchRate), versusFramework);
    }

    benchmark::Shutdown();
    return 0;
}
