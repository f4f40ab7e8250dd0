#include "HostOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

std::optional<double> parseNumber (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    if (utf8.empty())
        return std::nullopt;

    char* end = nullptr;
    errno = 0;
    const double value = std::strtod (utf8.c_str(), &end);

    if (errno != 0 || end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

namespace
{
std::optional<int> parseWhole (const juce::String& text)
{
    const auto value = parseNumber (text);
    if (! value.has_value() || *value != std::floor (*value) || std::abs (*value) > 1.0e9)
        return std::nullopt;

    return static_cast<int> (*value);
}

juce::File fileFromArgument (const juce::String& text)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}
} // namespace

std::optional<HostOptions> parseHostOptions (const juce::StringArray& arguments, juce::String& error)
{
    HostOptions options;
#ifdef FLINTLOW_VST3_PATH
    options.plugin = juce::File (FLINTLOW_VST3_PATH);
#endif

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& arg = arguments[i];

        const auto value = [&]() -> std::optional<juce::String>
        {
            if (i + 1 >= arguments.size())
            {
                error = arg + " needs a value";
                return std::nullopt;
            }
            return arguments[++i];
        };

        const auto number = [&] (double low, double high) -> std::optional<double>
        {
            const auto text = value();
            if (! text.has_value())
                return std::nullopt;

            const auto parsed = parseNumber (*text);
            if (! parsed.has_value() || *parsed < low || *parsed > high)
            {
                error = arg + " takes a number from " + juce::String (low) + " to " + juce::String (high) + ", not \"" + *text + "\"";
                return std::nullopt;
            }
            return parsed;
        };

        const auto whole = [&] (int low, int high) -> std::optional<int>
        {
            const auto text = value();
            if (! text.has_value())
                return std::nullopt;

            const auto parsed = parseWhole (*text);
            if (! parsed.has_value() || *parsed < low || *parsed > high)
            {
                error = arg + " takes a whole number from " + juce::String (low) + " to " + juce::String (high) + ", not \"" + *text + "\"";
                return std::nullopt;
            }
            return parsed;
        };

        if (arg == "-h" || arg == "--help")
        {
            options.help = true;
        }
        else if (arg == "-q" || arg == "--quiet")
        {
            options.quiet = true;
        }
        else if (arg == "-o" || arg == "--output" || arg == "--plugin" || arg == "--save-demo" || arg == "--demo-output")
        {
            const auto text = value();
            if (! text.has_value())
                return std::nullopt;

            auto& target = arg == "--plugin"        ? options.plugin
                           : arg == "--save-demo"   ? options.saveDemo
                           : arg == "--demo-output" ? options.demoOutput
                                                    : options.output;
            target = fileFromArgument (*text);
        }
        else if (arg == "-b" || arg == "--block")
        {
            const auto v = whole (1, 65536);
            if (! v)
                return std::nullopt;
            options.blockSize = *v;
        }
        else if (arg == "-r" || arg == "--rate")
        {
            const auto v = number (8000.0, 384000.0);
            if (! v)
                return std::nullopt;
            options.demoRate = *v;
            options.rateGiven = true;
        }
        else if (arg == "--seconds")
        {
            const auto v = number (1.0, 3600.0);
            if (! v)
                return std::nullopt;
            options.demoSeconds = *v;
        }
        else if (arg == "--realtime")
        {
            options.realtime = true;
        }
        else if (arg == "--fast")
        {
            // Offline renders run at full speed and repeat exactly, which is
            // what this asked for; kept so that existing commands still work.
        }
        else if (arg == "--set")
        {
            const auto text = value();
            if (! text.has_value())
                return std::nullopt;

            if (! text->contains ("="))
            {
                error = "--set takes NAME=VALUE, e.g. \"Glue Mode=On\", not \"" + *text + "\"";
                return std::nullopt;
            }

            options.parameterSettings.emplace_back (text->upToFirstOccurrenceOf ("=", false, false).trim(),
                                                    text->fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (arg == "--mono")
        {
            options.demoChannels = 1;
        }
        else if (arg == "--bits")
        {
            const auto text = value();
            if (! text.has_value())
                return std::nullopt;

            const auto v = parseWhole (*text);
            if (! v || (*v != 16 && *v != 24 && *v != 32))
            {
                error = "--bits takes 16, 24 or 32, not \"" + *text + "\"";
                return std::nullopt;
            }
            options.outputBits = *v;
        }
        else if (arg == "--tempo")
        {
            const auto v = number (20.0, 999.0);
            if (! v)
                return std::nullopt;
            options.tempo = *v;
        }
        else if (arg == "--start")
        {
            const auto v = number (0.0, 1.0e6);
            if (! v)
                return std::nullopt;
            options.startPpq = *v;
        }
        else if (arg == "--loop")
        {
            const auto text = value();
            if (! text.has_value())
                return std::nullopt;

            const auto start = parseNumber (text->upToFirstOccurrenceOf (":", false, false));
            const auto end = parseNumber (text->fromFirstOccurrenceOf (":", false, false));

            if (! text->contains (":") || ! start || ! end || *start < 0.0 || *end <= *start)
            {
                error = "--loop takes START:END in quarter notes with END after START, not \"" + *text + "\"";
                return std::nullopt;
            }

            options.loop = true;
            options.loopStartPpq = *start;
            options.loopEndPpq = *end;
        }
        else if (arg.startsWith ("-") && arg.length() > 1)
        {
            error = "unknown option " + arg + " (see --help)";
            return std::nullopt;
        }
        else if (options.input == juce::File())
        {
            options.input = fileFromArgument (arg);
        }
        else
        {
            error = "more than one input file given: " + arg;
            return std::nullopt;
        }
    }

    return options;
}

juce::File defaultOutputFor (const HostOptions& options)
{
    if (options.input == juce::File())
        return options.demoOutput != juce::File() ? options.demoOutput
                                                  : juce::File::getCurrentWorkingDirectory().getChildFile ("flintlow-demo-out.wav");

    return options.input.getSiblingFile (options.input.getFileNameWithoutExtension() + "-flintlow.wav");
}

juce::String hostUsage()
{
    return "Usage: flintlow_offline_host [options] [INPUT.wav]\n"
           "\n"
           "Runs the Flintlow VST3 plug-in over a WAV file the way a DAW exports a mix:\n"
           "offline, in host-sized blocks, as fast as the machine allows. It writes the\n"
           "processed WAV and reports what the plug-in listened to and learned, the gain\n"
           "reduction it applied, its parameters, the levels and the speed. The same\n"
           "input and options always give the same output file. Without INPUT it renders\n"
           "built-in demo material (drums and bass with quiet and loud passages).\n"
           "\n"
           "Options:\n"
           "  -o, --output FILE   output WAV (default: INPUT-flintlow.wav beside the input,\n"
           "                      or the --demo-output file for the demo)\n"
           "      --demo-output F where the demo's render goes when -o is not given\n"
           "                      (default: flintlow-demo-out.wav in the current folder)\n"
           "      --plugin PATH   VST3 module to load (default: the one this build made)\n"
           "  -b, --block N       host block size in frames (default 512)\n"
           "      --bits N        output sample format: 16, 24 or 32 (float; default)\n"
           "  -r, --rate HZ       sample rate of the demo (default 48000)\n"
           "      --seconds S     length of the demo in seconds (default 24)\n"
           "      --mono          make the demo mono instead of stereo\n"
           "      --save-demo F   also write the demo input to F\n"
           "      --tempo BPM     tempo the play head reports (default 120)\n"
           "      --start PPQ     transport position of the first frame, in quarter notes\n"
           "      --loop A:B      the play head reports a host loop from quarter note A to\n"
           "                      B; the transport wraps at B (blocks are split there) while\n"
           "                      the input plays straight through\n"
           "      --set N=V       set parameter N to V before rendering, e.g.\n"
           "                      --set \"Glue Mode=On\" --set Mix=50 (repeatable; names in\n"
           "                      any case; a value outside the parameter's range is refused)\n"
           "      --realtime      play the input as live playback would: real-time mode at\n"
           "                      real-time speed. The learning analysis then runs on its own\n"
           "                      thread while the audio plays on, so where the learned\n"
           "                      settings take over can vary a little from run to run.\n"
           "      --fast          the default (offline at full speed); kept for old commands\n"
           "  -q, --quiet         no progress lines\n"
           "  -h, --help          this text\n";
}
