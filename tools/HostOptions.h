#pragma once

// Command line of the offline host.

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

struct HostOptions
{
    juce::File input;    // none: render the built-in demo material
    juce::File output;   // resolved by resolveOutput when not given
    juce::File plugin;   // the VST3 module to load
    juce::File saveDemo; // where to keep a copy of the demo input, if anywhere
    int blockSize = 512;
    double demoRate = 48000.0;
    double demoSeconds = 24.0;
    int demoChannels = 2;
    int outputBits = 32;
    double tempo = 120.0;
    double startPpq = 0.0;
    bool loop = false;
    double loopStartPpq = 0.0;
    double loopEndPpq = 0.0;
    std::vector<std::pair<juce::String, juce::String>> parameterSettings; // name, value text
    juce::File demoOutput;                                                // the demo's output when -o is not given
    bool realtime = false;                                                // real-time mode, paced at real-time speed
    bool quiet = false;
    bool help = false;
    bool rateGiven = false; // these three apply to the demo only
    bool secondsGiven = false;
    bool monoGiven = false;
};

/** The host's exit codes, as its usage text lists them. */
enum HostExitCode
{
    exitRendered = 0,
    exitFailed = 1, // a file, the plug-in or the render failed
    exitUsage = 2   // the command line asks for something the host cannot do
};

/** A failure that ends the run with one line on stderr, and its exit code. */
struct HostError
{
    juce::String message;
    int exitCode = exitFailed;
};

/** A finite number written in full, with or without white space around
    it, or nothing. */
std::optional<double> parseNumber (const juce::String& text);

/** Parses the arguments; on a bad argument returns nothing and sets `error`. */
std::optional<HostOptions> parseHostOptions (const juce::StringArray& arguments, juce::String& error);

/** The output path when none was given: beside the input; for the demo,
    --demo-output or flintlow-demo-out.wav in the working directory. */
juce::File defaultOutputFor (const HostOptions& options);

juce::String hostUsage();
