/*
 * Estimates the mean gain reduction a compressor setting would give on a capture. findExcerpt
 * picks the loudest 2 s stretch of the interleaved samples at a 100 ms hop. traceDetector runs the
 * detector rule over that excerpt once, recording per frame the linear detector level and whether
 * the frame's peak clears the sound gate. simulateGainReduction then feeds those levels through
 * computeCompressorGain and averages the gain-reduction state over the active frames. Keeping the
 * trace apart from the gain computer lets a threshold search reuse one trace for every candidate.
 */
#include "analysis/GainReductionSimulation.h"

#include "dsp/ChainLevels.h"
#include "dsp/Levels.h"

#include <algorithm>
#include <cmath>

namespace
{
// Loudness score of a window: |x| summed over count frames of every channel, accumulated in
// double.
double absoluteSum (const float* frames, std::uint64_t count, std::size_t channels) noexcept
{
    double score = 0.0;
    const auto n = static_cast<std::size_t> (count) * channels;

    for (std::size_t i = 0; i < n; ++i)
        score += std::abs (static_cast<double> (frames[i]));

    return score;
}
} // namespace

ExcerptRange findExcerpt (const std::vector<float>& samples, int numChannels, double sampleRate)
{
    ExcerptRange excerpt;

    // A rate that is not positive (the analysis never passes one) gives an empty excerpt.
    if (samples.empty() || numChannels <= 0 || ! (sampleRate > 0.0))
        return excerpt;

    const auto channels = static_cast<std::size_t> (numChannels);
    const std::uint64_t frames = samples.size() / channels;
    // At 48000 Hz this is 96000 frames; a shorter capture gives an excerpt of the whole capture at
    // frame 0.
    const auto twoSeconds = static_cast<std::uint64_t> (std::round (2.0 * sampleRate));
    const std::uint64_t len = std::min (frames, twoSeconds);
    excerpt.length = len;

    // When the capture fits in one window there is nothing to search, and start stays 0.
    if (frames <= len)
        return excerpt;

    const std::uint64_t hop = framesForSeconds (0.1, sampleRate);
    const float* data = samples.data();

    // The search starts from the window at frame 0 with its own score, so it
    // yields the loudest window and the earliest of equally loud ones.
    double score = absoluteSum (data, len, channels);
    double bestScore = score;

    // Window k starts at k*hop, and the loop ends at the last window that fits whole. Each step
    // slides the running sum, subtracting the hop of frames that leaves at the front and adding
    // the hop that enters at the back. A step therefore costs 2*hop*channels additions instead of
    // len*channels.
    for (std::uint64_t k = 1; k * hop + len <= frames; ++k)
    {
        const std::uint64_t leaving = (k - 1) * hop;
        const std::uint64_t entering = leaving + len;

        for (std::size_t i = static_cast<std::size_t> (leaving * channels); i < static_cast<std::size_t> ((leaving + hop) * channels); ++i)
            score -= std::abs (static_cast<double> (data[i]));

        for (std::size_t i = static_cast<std::size_t> (entering * channels); i < static_cast<std::size_t> ((entering + hop) * channels); ++i)
            score += std::abs (static_cast<double> (data[i]));

        if (score > bestScore)
        {
            bestScore = score;
            excerpt.start = k * hop;
        }
    }

    return excerpt;
}

DetectorTrace traceDetector (const std::vector<float>& samples,
                             int numChannels,
                             double sampleRate,
                             bool transient,
                             bool sustained)
{
    DetectorTrace trace;
    const auto excerpt = findExcerpt (samples, numChannels, sampleRate);

    if (excerpt.length == 0)
        return trace;

    const auto channels = static_cast<std::size_t> (numChannels);
    const std::uint64_t blockLength = framesForSeconds (0.4, sampleRate);
    const std::uint64_t shortTermLength = framesForSeconds (3.0, sampleRate);
    const chain_levels::DetectorRule rule (transient, sustained);

    SlidingWindow window400ms, window3s;
    window400ms.values.reserve (static_cast<std::size_t> (std::min (blockLength, excerpt.length)));
    window3s.values.reserve (static_cast<std::size_t> (std::min (shortTermLength, excerpt.length)));
    trace.levels.reserve (static_cast<std::size_t> (excerpt.length));
    trace.active.reserve (static_cast<std::size_t> (excerpt.length));

    // The first frame of the excerpt; the loop advances it by one frame, that is channels samples,
    // per step.
    const float* frame = samples.data() + static_cast<std::size_t> (excerpt.start) * channels;

    for (std::uint64_t n = 0; n < excerpt.length; ++n, frame += channels)
    {
        float peak = 0.0f;
        double sq = 0.0;

        for (std::size_t c = 0; c < channels; ++c)
        {
            peak = std::max (peak, std::abs (frame[c]));
            const auto x = static_cast<double> (frame[c]);
            sq += x * x;
        }

        // The channels' squares are averaged, not summed: a stereo frame of (0.5, 0.5) gives 0.25.
        const auto ms = static_cast<float> (sq / static_cast<double> (numChannels));
        pushWindowSample (window400ms, ms, blockLength);
        pushWindowSample (window3s, ms, shortTermLength);

        // The live detector rule, on windows that may still be filling.
        const double detectorDb = chain_levels::plainDetectorDb (peak, window400ms, window3s, true, rule);

        // Turns the detector's dB into a linear level: -20 dB gives 0.1.
        trace.levels.push_back (static_cast<float> (std::pow (10.0, detectorDb * 0.05)));
        // Frames at or below the gate stay in levels, because they still drive the gain state, but
        // they are left out of the mean.
        trace.active.push_back (peak > levels::soundGate ? 1 : 0);
    }

    return trace;
}

// Starts the gain computer from 0 and runs it over every traced frame in order, since the state
// carries from one frame to the next. Only active frames enter the mean, and an empty trace or one
// with no active frame gives 0.
double simulateGainReduction (const DetectorTrace& trace, const CompressorSettings& settings, double sampleRate)
{
    float state = 0.0f;
    double sum = 0.0;
    std::uint64_t count = 0;

    for (std::size_t n = 0; n < trace.levels.size(); ++n)
    {
        computeCompressorGain (trace.levels[n], state, settings, sampleRate, true);

        if (trace.active[n] != 0)
        {
            sum += static_cast<double> (state);
            ++count;
        }
    }

    return count > 0 ? sum / static_cast<double> (count) : 0.0;
}

// Traces the excerpt and runs the gain computer once; a search over many settings should trace
// once and call the trace overload for each candidate.
double simulateGainReduction (const std::vector<float>& samples,
                              int numChannels,
                              double sampleRate,
                              const CompressorSettings& settings,
                              bool transient,
                              bool sustained)
{
    return simulateGainReduction (traceDetector (samples, numChannels, sampleRate, transient, sustained),
                                  settings, sampleRate);
}
