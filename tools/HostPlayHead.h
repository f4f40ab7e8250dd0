#pragma once

// The transport that the offline host reports to the plug-in: playing at a
// fixed tempo in 4/4, optionally cycling over a loop as a DAW does in loop mode.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>

class HostPlayHead : public juce::AudioPlayHead
{
public:
    HostPlayHead (double sampleRateToUse, double bpmToUse, double startPpq)
        : sampleRate (sampleRateToUse)
        , bpm (bpmToUse)
        , ppq (startPpq)
    {
    }

    void setLoop (double startPpq, double endPpq)
    {
        looping = true;
        loopStart = startPpq;
        loopEnd = endPpq;
    }

    /** Frames that the next block may span: up to the loop end while looping,
        so that no block straddles the wrap. */
    int framesBeforeWrap (int wanted) const
    {
        if (! looping || ppq >= loopEnd)
            return wanted;

        const auto frames = std::ceil ((loopEnd - ppq) * framesPerQuarterNote() - 1.0e-9);
        return static_cast<int> (juce::jlimit (1.0, static_cast<double> (wanted), frames));
    }

    /** Moves the transport on by a processed block. */
    void advance (int frames)
    {
        ppq += frames / framesPerQuarterNote();

        if (looping && ppq >= loopEnd - 1.0e-9)
        {
            ppq = loopStart + std::fmod (std::max (0.0, ppq - loopEnd), loopEnd - loopStart);
            ++wraps;
        }
    }

    double getPpq() const { return ppq; }
    int getWraps() const { return wraps; }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature{ 4, 4 });
        // The timeline position follows the musical one, wraps included.
        const auto samples = static_cast<std::int64_t> (std::llround (ppq * framesPerQuarterNote()));
        info.setTimeInSamples (samples);
        info.setTimeInSeconds (static_cast<double> (samples) / sampleRate);
        info.setPpqPosition (ppq);
        info.setPpqPositionOfLastBarStart (std::floor (ppq / 4.0) * 4.0);
        info.setIsLooping (looping);

        if (looping)
            info.setLoopPoints (LoopPoints{ loopStart, loopEnd });

        return info;
    }

private:
    double framesPerQuarterNote() const { return sampleRate * 60.0 / bpm; }

    double sampleRate;
    double bpm;
    double ppq;
    bool looping = false;
    double loopStart = 0.0;
    double loopEnd = 0.0;
    int wraps = 0;
};
