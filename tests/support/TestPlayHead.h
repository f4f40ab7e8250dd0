#pragma once

// A play head that a test steers block by block, and a transport that drives
// it the way a host plays through a loop.

#include <juce_audio_basics/juce_audio_basics.h>

/** Answers what the test last set: no position at all, or a position whose
    musical time and loop points may each be missing. */
class TestPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};

        return position;
    }

    void set (bool looping, juce::Optional<double> ppq, juce::Optional<LoopPoints> loop)
    {
        hasPosition = true;
        position = {};
        position.setIsLooping (looping);
        position.setPpqPosition (ppq);
        position.setLoopPoints (loop);
    }

    void clear() { hasPosition = false; }

private:
    bool hasPosition = false;
    PositionInfo position;
};

/** Plays at a fixed tempo and, while looping, jumps from the loop end back to
    the loop start within a block, as a host does; the play head reports the
    position at the start of each block. */
struct TestTransport
{
    double sampleRate = 48000.0;
    double beatsPerMinute = 120.0;
    double ppq = 0.0;
    double loopStart = 8.0;
    double loopEnd = 16.0;
    bool looping = true;

    void publish (TestPlayHead& head) const
    {
        head.set (looping, ppq, juce::AudioPlayHead::LoopPoints{ loopStart, loopEnd });
    }

    /** Moves on by one block; true when it jumped back to the loop start. */
    bool advance (int frames)
    {
        ppq += static_cast<double> (frames) * beatsPerMinute / (60.0 * sampleRate);

        if (looping && ppq >= loopEnd)
        {
            ppq = loopStart + (ppq - loopEnd);
            return true;
        }

        return false;
    }

    double framesPerQuarterNote() const { return 60.0 * sampleRate / beatsPerMinute; }
};
