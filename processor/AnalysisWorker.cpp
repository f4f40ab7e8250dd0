#include "analysis/LearningAnalysis.h"
#include "processor/FlintlowAudioProcessor.h"

#include <cmath>

void analysisThreadEntry (AnalysisArguments* arguments)
{
    std::unique_ptr<AnalysisArguments> owned (arguments);
    auto samples = std::move (owned->samples);
    runLearningAnalysis (owned->processor, std::move (samples), owned->numChannels,
                         owned->aggressive, owned->glue, owned->sampleRate);

    // Touches only the run's own block, never the processor, which may have
    // detached this thread or be gone by now.
    owned->published.set_value();
}

void runLearningAnalysis (FlintlowAudioProcessor& processor, std::vector<float> samples, int numChannels,
                          bool aggressive, bool glue, double sampleRate)
{
    // The capture holds the host's input as it came. A NaN or infinity would
    // poison the filter states and running sums for the rest of the capture:
    // like the live chain, the analysis hears such a sample as silence.
    for (auto& x : samples)
        if (! std::isfinite (x))
            x = 0.0f;

    AnalysisResult result;

    // A run that cannot finish (memory running out in the measurement, a list
    // or a simulation) still publishes one result, the default one: otherwise
    // the processor would stay in `analysing` and never capture again.
    try
    {
        result = analyseCapture (samples, numChannels, aggressive, glue, sampleRate);
    }
    catch (...)
    {
        result = AnalysisResult{};
    }

    processor.publishAnalysisResult (result);
}
