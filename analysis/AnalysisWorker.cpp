/*
 * Runs the learning analysis on heap-allocated arguments and publishes it to the processor. The
 * result is written to pendingResult first, and only then is resultReady set with release
 * ordering, so a reader that loads the flag with acquire ordering sees the finished result.
 */
#include "analysis/LearningAnalysis.h"
#include "processor/FlintlowAudioProcessor.h"

void analysisThreadEntry (AnalysisArguments* arguments)
{
    // Owning the arguments here frees them when this entry returns.
    std::unique_ptr<AnalysisArguments> owned (arguments);
    runLearningAnalysis (owned->processor, std::move (owned->samples), owned->numChannels,
                         owned->aggressive, owned->glue, owned->sampleRate);
}

void runLearningAnalysis (FlintlowAudioProcessor& processor, std::vector<float> samples, int numChannels,
                          bool aggressive, bool glue, double sampleRate)
{
    processor.pendingResult = analyseCapture (samples, numChannels, aggressive, glue, sampleRate);
    processor.resultReady.store (true, std::memory_order_release);
}
