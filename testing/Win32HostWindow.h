#pragma once

// The host's side of an embedded editor on Windows: a top-level window of the host's own that the
// plug-in's editor is embedded in, with what a test needs to look at it and press on it. Its messages are
// dispatched by the host's message loop (Vst2Plugin::idleEditor), on the thread that made it.

#include "testing/Pixels.h"
#include <windows.h>

namespace tessary::host
{
// The host's message loop on this thread, for a while: what a host's user-interface thread runs between its
// calls, and where an editor's windows and timers live.
void dispatchMessagesFor(DWORD milliseconds);

class Win32HostWindow
{
public:
    // A visible window whose client area has the given size, at the given place on the screen.
    Win32HostWindow(int width, int height, int x = 0, int y = 0);
    ~Win32HostWindow();
    Win32HostWindow(const Win32HostWindow&) = delete;
    Win32HostWindow& operator=(const Win32HostWindow&) = delete;

    // What effEditOpen takes on Windows: the HWND.
    void* parentHandle() const { return window; }

    // The windows the plug-in has placed directly inside ours.
    int countEmbeddedWindows() const;
    // The first of them (the editor), or null.
    HWND embeddedWindow() const;

    // Pixels of the editor's window as the window system holds them.
    Pixels grabEditor() const;
    // Has the system ask the editor's window to paint all of itself now, as when the window is uncovered.
    void repaintEditor() const;

    // A real mouse click through the system's input queue, at a position inside the window.
    void click(int x, int y) const;
    // Moves the mouse away from the editor, so nothing shows hover state.
    void movePointerAway() const;

private:
    HWND window = nullptr;
};
} // namespace tessary::host
