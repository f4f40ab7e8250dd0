/*
 * Turns the offline host's command line into HostOptions. parseHostOptions walks the arguments
 * with ArgumentReader, and readArgument dispatches each one by name to a helper that consumes its
 * value, if it has one. The first bad argument ends the parse, leaving one message in the caller's
 * error string. Numbers go through parseNumber and parseWhole and are checked against ranges;
 * paths are resolved through systemPath, and at most one bare argument is taken as the input file.
 */
#include "HostOptions.h"
#include "HostUsageText.h"
#include "tools/SystemPath.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

std::optional<double> parseNumber (const juce::String& text)
{
    // White space around a number is taken on either side alike; strtod
    // alone skips it only before.
    constexpr const char* space = " \t\n\v\f\r";
    auto utf8 = text.toStdString();
    // When the text is all white space, find_first_not_of gives npos and this empties the string.
    // On an empty string, find_last_not_of also gives npos, and npos + 1 wraps to 0, so the next
    // erase is harmless.
    utf8.erase (0, utf8.find_first_not_of (space));
    utf8.erase (utf8.find_last_not_of (space) + 1);

    if (utf8.empty())
        return std::nullopt;

    char* end = nullptr;
    // strtod sets errno only on failure, so it must be cleared first for the check below to mean
    // anything.
    errno = 0;
    const double value = std::strtod (utf8.c_str(), &end);

    // Underflow is a range error too, but its result is the number written,
    // rounded; overflow gives an infinity.
    if ((errno != 0 && errno != ERANGE) || end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

namespace
{
std::optional<int> parseWhole (const juce::String& text)
{
    const auto value = parseNumber (text);
    // Refuses fractions and magnitudes above 1e9, so the cast to int below cannot overflow. "3.0"
    // and "1e3" are taken as 3 and 1000.
    if (! value.has_value() || *value != std::floor (*value) || std::abs (*value) > 1.0e9)
        return std::nullopt;

    return static_cast<int> (*value);
}

/** Walks the arguments one option at a time; an option's value is the
    argument after it. A reader that fails has set the error. */
class ArgumentReader
{
public:
    // Keeps references to both, so the arguments and the error string must outlive the reader.
    // Index −1 makes the first call to next() land on argument 0.
    ArgumentReader (const juce::StringArray& argumentsToRead, juce::String& errorToSet)
        : arguments (argumentsToRead)
        , error (errorToSet)
    {
    }

    bool next()
    {
        if (++index >= arguments.size())
            return false;

        option = arguments[index];
        return true;
    }

    const juce::String& current() const noexcept { return option; }

    // Returning nullopt_t lets any helper that produces an optional return this directly.
    std::nullopt_t fail (const juce::String& message)
    {
        error = message;
        return std::nullopt;
    }

    bool refuse (const juce::String& message)
    {
        error = message;
        return false;
    }

    // Consumes the argument after the option. When the option is the last argument, it fails with
    // "needs a value" instead.
    std::optional<juce::String> value()
    {
        if (index + 1 >= arguments.size())
            return fail (option + " needs a value");

        return arguments[++index];
    }

    // For example, "--tempo 1000" fails with "--tempo takes a number from 20 to 999, not "1000"".
    std::optional<double> number (double low, double high)
    {
        const auto text = value();
        if (! text.has_value())
            return std::nullopt;

        const auto parsed = parseNumber (*text);
        if (! parsed.has_value() || *parsed < low || *parsed > high)
            return fail (option + " takes a number from " + juce::String (low) + " to " + juce::String (high) + ", not \"" + *text + "\"");

        return parsed;
    }

    std::optional<int> whole (int low, int high)
    {
        const auto text = value();
        if (! text.has_value())
            return std::nullopt;

        const auto parsed = parseWhole (*text);
        if (! parsed.has_value() || *parsed < low || *parsed > high)
            return fail (option + " takes a whole number from " + juce::String (low) + " to " + juce::String (high) + ", not \"" + *text + "\"");

        return parsed;
    }

private:
    const juce::StringArray& arguments;
    juce::String& error;
    int index = -1;
    juce::String option;
};

/** Stores in `target` the file that the system finds at the path given,
    links and `..` as it resolves them; refuses a relative path with no
    working folder to start from. */
bool storeFile (ArgumentReader& reader, const juce::String& text, juce::File& target)
{
    const auto path = systemPath (text.toStdString());
    if (path.empty())
        return reader.refuse ("cannot look up " + text + ": the working folder cannot be found (was it deleted?)");

    // The resolved path's bytes are read as UTF-8.
    target = juce::File (juce::String::fromUTF8 (path.data(), static_cast<int> (path.size())));
    return true;
}

/** Stores `value` in `target` when there is one; says whether there was. */
template <typename Value, typename Target>
bool store (const std::optional<Value>& value, Target& target)
{
    if (! value.has_value())
        return false;

    target = *value;
    return true;
}

bool readFileOption (ArgumentReader& reader, HostOptions& options)
{
    const auto& arg = reader.current();
    // -o and --output fall through to the last branch and set the output file.
    auto& target = arg == "--plugin"        ? options.plugin
                   : arg == "--save-demo"   ? options.saveDemo
                   : arg == "--demo-output" ? options.demoOutput
                                            : options.output;

    const auto text = reader.value();
    // storeFile is reached only when a value was present; its failure sets the error itself.
    return text.has_value() && storeFile (reader, *text, target);
}

bool readParameterSetting (ArgumentReader& reader, HostOptions& options)
{
    const auto text = reader.value();
    if (! text.has_value())
        return false;

    if (! text->contains ("="))
        return reader.refuse ("--set takes NAME=VALUE, e.g. \"Glue Mode=On\", not \"" + *text + "\"");

    // Splits at the first "=", so "A=B=C" sets parameter A to "B=C". Both sides are trimmed.
    const auto name = text->upToFirstOccurrenceOf ("=", false, false).trim();
    const auto value = text->fromFirstOccurrenceOf ("=", false, false).trim();

    // A second value for one parameter would silently replace the first.
    for (const auto& [earlierName, earlierValue] : options.parameterSettings)
        if (earlierName.equalsIgnoreCase (name))
            return reader.refuse ("--set gives " + name + " twice (\"" + earlierName + "=" + earlierValue + "\", then \"" + name + "=" + value + "\"); give each parameter once");

    options.parameterSettings.emplace_back (name, value);
    return true;
}

bool readOutputBits (ArgumentReader& reader, HostOptions& options)
{
    const auto text = reader.value();
    if (! text.has_value())
        return false;

    const auto v = parseWhole (*text);
    // parseWhole accepts "24.0" as 24; anything other than 16, 24 or 32 is refused.
    if (! v || (*v != 16 && *v != 24 && *v != 32))
        return reader.refuse ("--bits takes 16, 24 or 32, not \"" + *text + "\"");

    options.outputBits = *v;
    return true;
}

bool readLoop (ArgumentReader& reader, HostOptions& options)
{
    const auto text = reader.value();
    if (! text.has_value())
        return false;

    // Without a colon, the start is the whole text and the end is empty, so the contains check
    // below is still needed to refuse it. "4:8" loops from quarter note 4 to 8; "8:8" is refused.
    const auto start = parseNumber (text->upToFirstOccurrenceOf (":", false, false));
    const auto end = parseNumber (text->fromFirstOccurrenceOf (":", false, false));

    if (! text->contains (":") || ! start || ! end || *start < 0.0 || *end <= *start)
        return reader.refuse ("--loop takes START:END in quarter notes with END after START, not \"" + *text + "\"");

    options.loop = true;
    options.loopStartPpq = *start;
    options.loopEndPpq = *end;
    return true;
}

bool readInputFile (ArgumentReader& reader, HostOptions& options)
{
    const auto& arg = reader.current();

    // A lone "-" is not treated as an option, so it falls through and is taken as a file name.
    if (arg.startsWith ("-") && arg.length() > 1)
        return reader.refuse ("unknown option " + arg + " (see --help)");

    // A default-constructed File means no input has been given yet.
    if (options.input != juce::File())
        return reader.refuse ("more than one input file given: " + arg);

    return storeFile (reader, arg, options.input);
}

/** Reads the current argument (and its value); false on a bad one. */
bool readArgument (ArgumentReader& reader, HostOptions& options)
{
    const auto arg = reader.current();

    if (arg == "-h" || arg == "--help")
        options.help = true;
    else if (arg == "-q" || arg == "--quiet")
        options.quiet = true;
    else if (arg == "-o" || arg == "--output" || arg == "--plugin" || arg == "--save-demo" || arg == "--demo-output")
        return readFileOption (reader, options);
    else if (arg == "-b" || arg == "--block")
        return store (reader.whole (1, 65536), options.blockSize);
    else if (arg == "-r" || arg == "--rate")
    {
        options.rateGiven = true; // a bad value refuses the whole command line anyway
        // A WAV header holds whole hertz: a fraction would be reported as one
        // rate and written as another.
        return store (reader.whole (8000, 384000), options.demoRate);
    }
    else if (arg == "--seconds")
    {
        options.secondsGiven = true;
        return store (reader.number (1.0, 3600.0), options.demoSeconds);
    }
    else if (arg == "--realtime")
        options.realtime = true;
    else if (arg == "--fast")
        return true; // offline renders run at full speed and repeat exactly, as this asked; kept for old commands
    else if (arg == "--set")
        return readParameterSetting (reader, options);
    else if (arg == "--mono")
    {
        options.demoChannels = 1;
        options.monoGiven = true;
    }
    else if (arg == "--bits")
        return readOutputBits (reader, options);
    else if (arg == "--tempo")
        return store (reader.number (20.0, 999.0), options.tempo);
    else if (arg == "--start")
        return store (reader.number (0.0, 1.0e6), options.startPpq);
    else if (arg == "--loop")
        return readLoop (reader, options);
    else
        return readInputFile (reader, options);

    return true;
}
} // namespace

// The plug-in path defaults to the one set at build time, if any; a --plugin argument replaces it.
std::optional<HostOptions> parseHostOptions (const juce::StringArray& arguments, juce::String& error)
{
    HostOptions options;
#ifdef FLINTLOW_VST3_PATH
    options.plugin = juce::File (FLINTLOW_VST3_PATH);
#endif

    ArgumentReader reader (arguments, error);

    // Stops at the first argument that fails, leaving the error its helper set.
    while (reader.next())
        if (! readArgument (reader, options))
            return std::nullopt;

    return options;
}

juce::File defaultOutputFor (const HostOptions& options)
{
    if (options.input == juce::File())
        return options.demoOutput != juce::File() ? options.demoOutput
                                                  : juce::File::getCurrentWorkingDirectory().getChildFile ("flintlow-demo-out.wav");

    // For example, song.wav becomes song-flintlow.wav in the same folder.
    return options.input.getSiblingFile (options.input.getFileNameWithoutExtension() + "-flintlow.wav");
}

juce::String hostUsage()
{
    return juce::String::fromUTF8 (hostUsageText);
}
