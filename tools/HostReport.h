#pragma once

// What the offline host prints after a render.

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

/** Peak and RMS of everything that passed one point of the host, all
    channels together, over the finite samples; NaNs and infinities are
    counted apart. */
struct LevelMeter
{
    double peak = 0.0;
    double sumOfSquares = 0.0;
    juce::int64 samples = 0; // finite ones
    juce::int64 nonFinite = 0;

    void add (const juce::AudioBuffer<float>& buffer, int numFrames);
    double peakDb() const;
    double rmsDb() const;
};

/** The largest absolute finite sample value seen: the plug-in hears the
    others as silence. */
struct PeakMeter
{
    float peak = 0.0f;

    void add (float magnitude)
    {
        if (std::isfinite (magnitude))
            peak = std::max (peak, magnitude);
    }

    double peakDb() const;
};

/** Samples beyond full scale, which an integer output cuts to full scale,
    and the places they lie in: runs of frames with one in any channel. */
struct OverFullScaleMeter
{
    juce::int64 samples = 0;
    juce::int64 places = 0;
    bool lastFrameOver = false;

    void add (const juce::AudioBuffer<float>& buffer, int numFrames);
};

/** The gain the plug-in applied, frame by frame, measured from its input
    and output: its chain applies one gain to all channels, so the output
    over the input of the loudest channel is that gain. Frames below -60 dBFS
    are left out, and the make-up gain is taken off. */
struct GainChangeMeter
{
    double sumOfReductionDb = 0.0;
    double maxReductionDb = 0.0;
    double maxLiftDb = 0.0;
    juce::int64 frames = 0;

    void add (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
              int firstFrame, int endFrame, double makeUpDb);
    double averageReductionDb() const { return frames > 0 ? sumOfReductionDb / static_cast<double> (frames) : 0.0; }
};

/** A --set value as the plug-in took it. */
struct GivenSetting
{
    int parameterIndex = -1;
    juce::String text;
    juce::String shown; // the parameter's own text for it, right after setting
};

struct RenderSummary
{
    juce::String inputName;
    juce::String inputFormat; // of a file's samples, e.g. "24-bit PCM"
    juce::File outputFile;
    int outputBits = 32;
    int channels = 0;
    double sampleRate = 0.0;
    int blockSize = 0;
    juce::int64 frames = 0;
    double processingSeconds = 0.0;
    double wallSeconds = 0.0;
    juce::int64 learnedAtFrame = -1;    // first frame of the block that took the learned settings over
    juce::int64 listenedFromFrame = -1; // first frame the plug-in listened to
    PeakMeter listenedLevels;           // the input over the stretch the plug-in analysed
    GainChangeMeter gainChange;         // from shortly after the learned settings took effect
    bool realtime = false;              // real-time mode, paced at real-time speed
    bool looping = false;
    int loopWraps = -1; // -1 without a host loop
    bool bypassed = false;
    std::vector<GivenSetting> givenSettings;
    LevelMeter inputLevels, outputLevels;
    OverFullScaleMeter overFullScale; // of the output
};

/** A frame's time, as the report and the progress give it. */
juce::String secondsText (juce::int64 frame, double sampleRate);

/** A whole number without its ".0" (and never in exponent form), others
    as they are. */
juce::String plainNumber (double value);

/** " dB", " dBFS", " ms", " %" or nothing, after a parameter's value. */
juce::String unitForParameter (const juce::String& parameterName);

void printReport (juce::AudioPluginInstance& instance,
                  const juce::PluginDescription& description,
                  const RenderSummary& summary);
