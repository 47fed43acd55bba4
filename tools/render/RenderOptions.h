#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tessary::render
{
// A failure the renderer reports as one line on stderr, with the exit code for its kind.
class RenderError : public std::runtime_error
{
public:
    RenderError(const std::string& message, int exitCodeToUse)
        : std::runtime_error(message), exitCode(exitCodeToUse)
    {
    }

    const int exitCode;
};

// Exit codes: what was asked cannot be understood, or a file cannot be used.
inline constexpr int usageExitCode = 2;
inline constexpr int fileExitCode = 1;

struct ParameterSetting
{
    std::string name;
    float value;
};

struct RenderOptions
{
    std::string pluginPath;           // empty: the module beside the program
    std::optional<std::string> input; // none: the demo phrase
    std::optional<std::string> output;
    std::optional<std::string> plot;
    std::vector<ParameterSetting> settings;
    std::optional<double> tailSeconds; // none: until the echoes have decayed
    std::optional<int> sampleRate;     // none: the input's own rate
    std::optional<int> bitsPerSample;  // none: the input's own depth
    int blockSize = 512;
    bool dither = true;  // where the output has fewer bits than the input
    bool stereo = false; // a mono file through the stereo layout
    bool version = false;
    bool list = false;
    bool bypass = false;
    bool impulse = false;
    bool force = false;
    bool help = false;
};

// The command line as options, or a RenderError naming what is wrong with it.
RenderOptions parseOptions(const std::vector<std::string>& arguments);

extern const char* const usageText;
} // namespace tessary::render
