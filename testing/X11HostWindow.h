#pragma once

// The host's side of an embedded editor on X11: a top-level window the plug-in's editor is embedded in, with
// what a test or a tool needs to look at it and press on it. The host keeps its own display connection, as
// real hosts do; the plug-in opens another.

#include "testing/Pixels.h"
#include <memory>

namespace tessary::host
{

class X11HostWindow
{
public:
    // Opens the display named by DISPLAY and maps a window of the given size at the given place on the
    // screen.
    X11HostWindow(int width, int height, int x = 0, int y = 0);
    ~X11HostWindow();
    X11HostWindow(const X11HostWindow&) = delete;
    X11HostWindow& operator=(const X11HostWindow&) = delete;

    // What effEditOpen takes on X11: the window id, passed as a pointer.
    void* parentHandle() const;

    // The windows the plug-in has placed inside ours.
    int countEmbeddedWindows() const;
    // The first of them (the editor), or 0.
    unsigned long embeddedWindow() const;
    // Every window the X server holds, at any depth below its root: what all clients, the plug-in's hidden
    // windows included, have left open.
    int countAllWindows() const;

    // Pixels of the editor as the X server holds them.
    Pixels grabEditor() const;

    // A real pointer click through the X server, at a position inside the window.
    void click(int x, int y) const;
    // A real pointer drag: pressed at the start, moved in even steps to the end, released there.
    void drag(int fromX, int fromY, int toX, int toY, int steps) const;
    // Moves the pointer away from the editor, so nothing shows hover state.
    void movePointerAway() const;

    // Counts what the editor draws into its window: every drawing since the last count, from the start on.
    void startCountingDraws();
    int takeDrawCount();

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};
} // namespace tessary::host
