#pragma once

// The transport that the offline host reports to the plug-in: playing at a
// fixed tempo in 4/4, optionally cycling over a loop as a DAW does in loop mode.
//
// Positions are worked out from the count of frames played, never by adding
// block lengths up: a sum of block lengths in quarter notes drifts by a few
// parts in 10^15 per block, enough to move a wrap that falls on a whole frame
// to the frame after it.

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

class HostPlayHead : public juce::AudioPlayHead
{
public:
    HostPlayHead (double sampleRateToUse, double bpmToUse, double startPpqToUse)
        : sampleRate (sampleRateToUse)
        , bpm (bpmToUse)
        , startPpq (startPpqToUse)
        , ppq (startPpqToUse)
    {
    }

    /** Cycles from the loop end back to the loop start; set before playing. Playback that starts
        at or after the loop end never reaches it, and plays on as a DAW's does. */
    void setLoop (double startPpqOfLoop, double endPpqOfLoop)
    {
        looping = true;
        loopStart = startPpqOfLoop;
        loopEnd = endPpqOfLoop;

        const auto perQuarterNote = framesPerQuarterNote();
        firstEnd = (loopEnd - startPpq) * perQuarterNote;
        loopFrames = (loopEnd - loopStart) * perQuarterNote;
        // What the products above may be off by: they count as whole within it.
        rounding = 1.0e-12 * (std::max (std::abs (startPpq), std::abs (loopEnd)) + 1.0) * perQuarterNote;
        wraps = 0;
        nextWrap = wrapFrame (1);
    }

    /** Frames that the next block may span: up to the next wrap while
        looping, so that no block straddles it. */
    int framesBeforeWrap (int wanted) const
    {
        if (nextWrap == never)
            return wanted;

        return static_cast<int> (std::clamp<std::int64_t> (nextWrap - played, 1, wanted));
    }

    /** Moves the transport on by a processed block. */
    void advance (int frames)
    {
        played += frames;

        if (nextWrap != never && played >= nextWrap)
        {
            wraps = std::max (wraps + 1, wrapsAt (played));
            nextWrap = wrapFrame (wraps + 1);
        }

        ppq = wraps == 0 ? startPpq + static_cast<double> (played) / framesPerQuarterNote()
                         : loopStart + (static_cast<double> (played) - cycleEnd (wraps)) / framesPerQuarterNote();
    }

    double getPpq() const { return ppq; }

    int getWraps() const { return static_cast<int> (std::min<std::int64_t> (wraps, std::numeric_limits<int>::max())); }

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
    static constexpr auto never = std::numeric_limits<std::int64_t>::max();
    // Past this a double no longer holds every whole frame, and no render is that long.
    static constexpr double farthestFrame = 9.0e15;

    double framesPerQuarterNote() const { return sampleRate * 60.0 / bpm; }

    /** Where the loop end falls the nth time, in frames from the first one,
        snapped to the whole frame it lies on within rounding. */
    double cycleEnd (std::int64_t n) const
    {
        const auto end = firstEnd + static_cast<double> (n - 1) * loopFrames;
        const auto whole = std::round (end);
        return std::abs (end - whole) <= rounding + 1.0e-12 * std::abs (end) ? whole : end;
    }

    /** The frame on which the nth wrap falls: the loop end's own where that is
        a whole frame, the first one after it where not; never for a loop end
        that the first frame has reached already. */
    std::int64_t wrapFrame (std::int64_t n) const
    {
        if (! looping || n < 1)
            return never;

        const auto end = std::ceil (cycleEnd (n));

        if (end < 1.0 || ! (end < farthestFrame))
            return never;

        return static_cast<std::int64_t> (end);
    }

    /** How many wraps fall on or before the given frame. */
    std::int64_t wrapsAt (std::int64_t frame) const
    {
        const auto estimate = std::floor ((static_cast<double> (frame) - firstEnd) / loopFrames) + 1.0;
        // (A loop too short for a double to tell from none gives no number.)
        auto n = static_cast<std::int64_t> (estimate > 1.0 ? std::min (estimate, farthestFrame) : 1.0);

        // The estimate is off by at most a wrap either way, save for loops far
        // shorter than a frame, for which a few steps are near enough.
        for (int step = 0; step < 4 && n > 1 && wrapFrame (n) > frame; ++step)
            --n;

        for (int step = 0; step < 4 && wrapFrame (n + 1) <= frame; ++step)
            ++n;

        return n;
    }

    double sampleRate;
    double bpm;
    double startPpq;
    double ppq;
    bool looping = false;
    double loopStart = 0.0;
    double loopEnd = 0.0;
    double firstEnd = 0.0;   // frames from the first frame to the loop end
    double loopFrames = 0.0; // frames in one cycle, not always whole
    double rounding = 0.0;
    std::int64_t played = 0;
    std::int64_t wraps = 0;
    std::int64_t nextWrap = never;
};
