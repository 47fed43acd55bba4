/*
 * Turns the command line into a RenderOptions, or throws a RenderError with the usage exit code at
 * the first argument it cannot accept. parseOptions walks the arguments once, and the small
 * parsers above it check each value's form and range as it is read. Rules that involve several
 * options wait until the walk is over, so the order of the options does not matter to them.
 * Neither files nor parameter names are looked up here.
 */
#include "tools/render/RenderOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tessary::render
{
// Fixed text, not built from the parser: an option added or changed in parseOptions must be
// changed here by hand.
const char* const usageText =
    "Usage: tessary-render [options] [INPUT] --output FILE\n"
    "Renders INPUT (WAV, AIFF or FLAC; mono or stereo) through the Tessary VST2 module into FILE (.wav or\n"
    ".flac) at the input's own rate and bit depth. Without INPUT it renders a short demo phrase.\n"
    "\n"
    "  -o, --output FILE       the file to write; it must not exist unless --force is given\n"
    "      --set NAME=VALUE    sets a parameter by name (see --list), VALUE from 0 to 1; may repeat\n"
    "      --bypass            turns BYPASS on: the output is the input\n"
    "      --list              prints the parameters with their values and texts, then stops\n"
    "      --tail SECONDS      silence appended so the echoes ring out (default: until they have\n"
    "                          decayed below -90 dB, at most 30 s; none with --bypass)\n"
    "      --block N           frames per processing call (default 512)\n"
    "      --rate HZ           renders at this rate (the input is resampled)\n"
    "      --bits N            bit depth of the output: 16, 24 or 32 (32 is float; WAV only); by default\n"
    "                          the input's (8-bit input is written as 16-bit)\n"
    "      --dither tpdf|none  TPDF dither where the output has fewer bits than the input (default tpdf)\n"
    "      --stereo            runs a mono file through the stereo layout, the file on both inputs, and\n"
    "                          writes stereo. Without it a mono file takes the plug-in's mono layout: the\n"
    "                          file feeds both delay lines and the left output is written, so the left\n"
    "                          controls (ldelay, lfeedback, lfilter, lpanorama) shape it, with what the\n"
    "                          right line's panorama sends across, and output and mix; delaystereo\n"
    "                          (the width) has nothing to narrow in one channel\n"
    "      --plot FILE.png     draws the input and output waveforms\n"
    "      --impulse           adds the impulse response of the settings to the plot, as an echo diagram\n"
    "      --plugin PATH       the VST2 module to load (default: the one installed or built beside this\n"
    "                          program)\n"
    "  -f, --force             replaces an existing output file\n"
    "  -h, --help              prints this text\n"
    "      --version           prints the program's version and the module's\n";

namespace
{
[[noreturn]] void usageError(const std::string& message)
{
    // Does not return, so callers go on after it as if their check had passed, without an else.
    throw RenderError(message, usageExitCode);
}

// The whole text must be the number: "0.5x" or "" are not numbers.
double parseNumber(const std::string& text, const std::string& what)
{
    // strtod sets errno only on failure, so an old ERANGE would otherwise be taken for this
    // number's.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Empty text needs its own test, since there `end` equals the text's end as well. ERANGE
    // refuses 1e999, and isfinite refuses "inf" and "nan", which strtod reads as numbers.
    if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value))
        usageError(what + " is not a number: '" + text + "'");
    return value;
}

int parseWholeNumber(const std::string& text, const std::string& what, int minimum, int maximum)
{
    const double value = parseNumber(text, what);
    // The value decides, not the spelling: "512.0" and "5.12e2" both give 512, while "512.5" is
    // refused. The range is checked before the cast, so the result always fits an int.
    if (value != std::floor(value) || value < minimum || value > maximum)
        usageError(what + " must be a whole number from " + std::to_string(minimum) + " to " +
                   std::to_string(maximum) + ": '" + text + "'");
    return static_cast<int>(value);
}

ParameterSetting parseSetting(const std::string& text)
{
    // Split at the first '=': "a=b=0.5" gives the name "a" and the value "b=0.5", which is then
    // refused as no number. "=0.5" is refused for its empty name.
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        usageError("--set takes NAME=VALUE: '" + text + "'");
    const auto name = text.substr(0, equals);
    const double value = parseNumber(text.substr(equals + 1), "the value of " + name);
    if (value < 0.0 || value > 1.0)
        usageError("the value of " + name + " must be from 0 to 1: '" + text.substr(equals + 1) + "'");
    return {name, static_cast<float>(value)};
}
} // namespace

RenderOptions parseOptions(const std::vector<std::string>& arguments)
{
    // Limits for values typed by the user: 65536 frames a block, 86400 seconds of tail. The rates
    // are narrower than the 1000-768000 Hz accepted from a file's header.
    constexpr int largestBlock = 1 << 16;
    constexpr int lowestRate = 8000;
    constexpr int highestRate = 384000;
    constexpr double longestTail = 24.0 * 60.0 * 60.0;

    RenderOptions options;
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        // Takes the next argument and moves `i` past it, so the loop does not read it as an
        // option. It must be called once per option. The value is taken as it stands, even with a
        // leading dash: "--tail -1" gets as far as the range check.
        const auto value = [&]() -> const std::string&
        {
            if (i + 1 >= arguments.size())
                usageError(argument + " needs a value");
            return arguments[++i];
        };

        // A repeated option replaces its earlier value, except --set, which adds to the list in
        // the order given, and the input, which may be named only once. An argument that matches
        // no option and starts with a dash is an error, but a lone "-" is taken as the input's
        // name.
        if (argument == "-o" || argument == "--output")
            options.output = value();
        else if (argument == "--set")
            options.settings.push_back(parseSetting(value()));
        else if (argument == "--bypass")
            options.bypass = true;
        else if (argument == "--list")
            options.list = true;
        else if (argument == "--tail")
        {
            const double seconds = parseNumber(value(), "--tail");
            if (seconds < 0.0 || seconds > longestTail)
                usageError("--tail must be from 0 to " + std::to_string(static_cast<int>(longestTail)) +
                           " seconds");
            options.tailSeconds = seconds;
        }
        else if (argument == "--block")
            options.blockSize = parseWholeNumber(value(), "--block", 1, largestBlock);
        else if (argument == "--rate")
            options.sampleRate = parseWholeNumber(value(), "--rate", lowestRate, highestRate);
        else if (argument == "--bits")
        {
            const auto& bits = value();
            // Compared as text, so "016" and "24.0" are refused and stoi below cannot fail.
            if (bits != "16" && bits != "24" && bits != "32")
                usageError("--bits must be 16, 24 or 32");
            options.bitsPerSample = std::stoi(bits);
        }
        else if (argument == "--dither")
        {
            const auto& kind = value();
            if (kind != "tpdf" && kind != "none")
                usageError("--dither must be tpdf or none: '" + kind + "'");
            options.dither = kind == "tpdf";
        }
        else if (argument == "--stereo")
            options.stereo = true;
        else if (argument == "--version")
            options.version = true;
        else if (argument == "--plot")
            options.plot = value();
        else if (argument == "--impulse")
            options.impulse = true;
        else if (argument == "--plugin")
            options.pluginPath = value();
        else if (argument == "-f" || argument == "--force")
            options.force = true;
        else if (argument == "-h" || argument == "--help")
            options.help = true;
        else if (argument.size() > 1 && argument[0] == '-')
            usageError("unknown option " + argument + " (see --help)");
        else if (options.input.has_value())
            usageError("more than one input file: '" + *options.input + "' and '" + argument + "'");
        else
            options.input = argument;
    }

    // Tested after the loop so that --plot may come after --impulse.
    if (options.impulse && !options.plot.has_value())
        usageError("--impulse draws into the plot: give --plot FILE.png too");
    // Help, version and list print and write no audio, so they are let through without an output
    // file.
    if (!options.help && !options.version && !options.list && !options.output.has_value())
        usageError("no output file: give --output FILE (see --help)");
    return options;
}
} // namespace tessary::render
