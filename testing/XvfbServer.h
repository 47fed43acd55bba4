#pragma once

#include <sys/types.h>

namespace tessary::host
{
// A private X server for one test process: Xvfb on a display number it picks itself, so tests running side
// by side never meet, and nothing depends on a display the machine may or may not have. DISPLAY names it
// while it runs.
class XvfbServer
{
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    pid_t processId() const { return pid; }

private:
    bool tryStart(int displayNumber);

    pid_t pid = -1;
};

// JUCE picks its default typeface from the font folders it finds; one fixed folder gives the same pixels on
// every machine.
void pinFontFolder();
} // namespace tessary::host
