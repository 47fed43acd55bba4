#include "testing/XvfbServer.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tessary::host
{
namespace
{
constexpr int startTimeoutMilliseconds = 20000;

// The server writes its display number and a newline to this descriptor once it accepts clients; it
// closes it without a word when it cannot have the display it was given.
std::optional<std::string> readDisplayNumber(int descriptor)
{
    std::string number;
    for (;;)
    {
        pollfd ready{descriptor, POLLIN, 0};
        if (poll(&ready, 1, startTimeoutMilliseconds) <= 0)
            throw std::runtime_error("Xvfb did not start");
        char c = 0;
        const auto got = read(descriptor, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        if (c == '\n')
            return number;
        number += c;
    }
}
} // namespace

namespace
{
// A client with no DISPLAY falls back to display 0, and a test process that loses its server is ended by
// the framework. Our servers therefore never take the low numbers: a test without a display of its own
// must never find one of ours there. Each process starts its search at its own place in the range.
constexpr int firstDisplayNumber = 100;
constexpr int displayNumberRange = 800;
constexpr int displayNumberAttempts = 64;
} // namespace

XvfbServer::XvfbServer()
{
    const int start = static_cast<int>(getpid() % displayNumberRange);
    for (int attempt = 0; attempt < displayNumberAttempts; ++attempt)
        if (tryStart(firstDisplayNumber + (start + attempt) % displayNumberRange))
            return;
    throw std::runtime_error("no free display number for Xvfb");
}

bool XvfbServer::tryStart(int displayNumber)
{
    std::array<int, 2> pipeEnds{};
    if (pipe(pipeEnds.data()) != 0)
        throw std::runtime_error("cannot make a pipe for Xvfb");
    const auto writeEnd = std::to_string(pipeEnds[1]);
    const auto display = ":" + std::to_string(displayNumber);

    // No reset: the server would otherwise restart whenever its last client leaves, between two tests.
    const std::string options[] = {"-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"};
    std::vector<std::string> words{"Xvfb", display, "-displayfd", writeEnd};
    words.insert(words.end(), std::begin(options), std::end(options));
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    pid = fork();
    if (pid == 0)
    {
        // A test that crashes takes its server with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(pipeEnds[0]);
        // Its complaints about missing keyboard maps and the like are not the test's output.
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    if (pid < 0)
    {
        close(pipeEnds[0]);
        throw std::runtime_error("cannot start Xvfb");
    }

    const auto named = readDisplayNumber(pipeEnds[0]);
    close(pipeEnds[0]);
    if (!named.has_value())
    {
        // Taken by another server (or Xvfb is missing, which the last attempt reports).
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
            throw std::runtime_error("Xvfb is not installed (scripts/setup.sh installs it)");
        return false;
    }
    setenv("DISPLAY", (":" + *named).c_str(), 1);
    return true;
}

XvfbServer::~XvfbServer()
{
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    unsetenv("DISPLAY");
}

void pinFontFolder()
{
    setenv("JUCE_FONT_PATH", TESSARY_FONT_FOLDER, 1);
}
} // namespace tessary::host
