#include "tools/host/XvfbServer.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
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

// The server writes its display number and a newline to this descriptor once it accepts clients.
std::string readDisplayNumber(int descriptor)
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
            throw std::runtime_error("Xvfb stopped before naming its display (scripts/setup.sh installs it)");
        if (c == '\n')
            return number;
        number += c;
    }
}
} // namespace

XvfbServer::XvfbServer()
{
    std::array<int, 2> pipeEnds{};
    if (pipe(pipeEnds.data()) != 0)
        throw std::runtime_error("cannot make a pipe for Xvfb");
    const auto writeEnd = std::to_string(pipeEnds[1]);

    // No reset: the server would otherwise restart whenever its last client leaves, between two tests.
    const std::string options[] = {"-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"};
    std::vector<std::string> words{"Xvfb", "-displayfd", writeEnd};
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

    try
    {
        const auto display = ":" + readDisplayNumber(pipeEnds[0]);
        close(pipeEnds[0]);
        setenv("DISPLAY", display.c_str(), 1);
    }
    catch (...)
    {
        close(pipeEnds[0]);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        throw;
    }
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
