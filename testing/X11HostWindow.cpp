/*
 * Opens a display connection of its own, maps a top-level window, and through that connection
 * counts, reads and presses on what is embedded in it. Connection holds the display, the window
 * and the damage object that the methods share. Requests are buffered by Xlib, so the methods call
 * XSync where the server must have caught up. Draw counting needs startCountingDraws() first, with
 * an editor already embedded, since takeDrawCount() recognises events by the number stored there.
 */
#include "testing/X11HostWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <stdexcept>

namespace tessary::host
{
namespace
{
// Without a window manager the server answers some requests of an embedded editor (focus, for one) with
// errors that are harmless; Xlib's default handler would end the process on the first of them.
int tolerateXError(Display*, XErrorEvent*)
{
    return 0;
}

// Scales one colour channel to 0..255 whatever its width. With mask 0xf800 the shift is 11 and the
// maximum 31, so pixel 0x8000 gives 16 * 255 / 31 = 131.
unsigned channel(unsigned long pixel, unsigned long mask)
{
    // An empty mask has no lowest bit for the loop below to find.
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1UL) == 0)
        ++shift;
    const auto maximum = mask >> shift;
    return static_cast<unsigned>(((pixel & mask) >> shift) * 255UL / maximum);
}
} // namespace

struct X11HostWindow::Connection
{
    Display* display = nullptr;
    Window window = 0;
    // Zero while no count has been started.
    Damage damage = 0;
    // The server assigns extension event numbers at run time, so this is filled in by the
    // extension query.
    int damageEventBase = 0;
};

X11HostWindow::X11HostWindow(int width, int height, int x, int y) : connection(std::make_unique<Connection>())
{
    // The plug-in talks to the server from the same process, on threads of its own.
    XInitThreads();
    auto& c = *connection;
    c.display = XOpenDisplay(nullptr);
    if (c.display == nullptr)
        throw std::runtime_error("cannot open the X display named by DISPLAY");
    // The handler applies to the whole process, so it also covers connections the plug-in opens
    // through the same Xlib.
    XSetErrorHandler(tolerateXError);

    const int screen = DefaultScreen(c.display);
    c.window = XCreateSimpleWindow(c.display, RootWindow(c.display, screen), x, y,
                                   static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                   BlackPixel(c.display, screen), BlackPixel(c.display, screen));
    // Selected before the window is mapped; otherwise MapNotify would not be delivered and the
    // loop below would wait for ever.
    XSelectInput(c.display, c.window, StructureNotifyMask);
    XMapWindow(c.display, c.window);
    XEvent event{};
    do
        XWindowEvent(c.display, c.window, StructureNotifyMask, &event);
    while (event.type != MapNotify);
}

X11HostWindow::~X11HostWindow()
{
    // The display is closed last because the other two calls need it.
    auto& c = *connection;
    if (c.damage != 0)
        XDamageDestroy(c.display, c.damage);
    XDestroyWindow(c.display, c.window);
    XCloseDisplay(c.display);
}

void* X11HostWindow::parentHandle() const
{
    return reinterpret_cast<void*>(connection->window);
}

int X11HostWindow::countEmbeddedWindows() const
{
    auto& c = *connection;
    XSync(c.display, False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(c.display, c.window, &root, &parent, &children, &count) == 0)
        return 0;
    if (children != nullptr)
        XFree(children);
    return static_cast<int>(count);
}

unsigned long X11HostWindow::embeddedWindow() const
{
    auto& c = *connection;
    XSync(c.display, False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(c.display, c.window, &root, &parent, &children, &count) == 0 || children == nullptr)
        return 0;
    // The server lists children from the bottom of the stacking order up, so this is the lowest
    // one.
    const Window first = count > 0 ? children[0] : 0;
    XFree(children);
    return first;
}

namespace
{
// Counts descendants without the window itself: two children, one of them with three of its own,
// give 2 + 3 = 5.
int countWindowsBelow(Display* display, Window window)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // A window can vanish after its parent listed it. It then adds nothing here, though the parent
    // has already counted it.
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return 0;
    int total = static_cast<int>(count);
    for (unsigned i = 0; i < count; ++i)
        total += countWindowsBelow(display, children[i]);
    if (children != nullptr)
        XFree(children);
    return total;
}
} // namespace

int X11HostWindow::countAllWindows() const
{
    auto& c = *connection;
    XSync(c.display, False);
    return countWindowsBelow(c.display, DefaultRootWindow(c.display));
}

Pixels X11HostWindow::grabEditor() const
{
    auto& c = *connection;
    const auto editor = embeddedWindow();
    XWindowAttributes attributes{};
    if (editor == 0 || XGetWindowAttributes(c.display, editor, &attributes) == 0)
        return {};

    auto* image = XGetImage(c.display, editor, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};
    Pixels pixels{attributes.width, attributes.height, {}};
    pixels.argb.reserve(static_cast<std::size_t>(pixels.width * pixels.height));
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
        {
            const auto pixel = XGetPixel(image, x, y);
            // The masks come from the image, so the result has the same ARGB layout whatever the
            // visual's channel order.
            pixels.argb.push_back(0xff000000u | channel(pixel, image->red_mask) << 16 |
                                  channel(pixel, image->green_mask) << 8 | channel(pixel, image->blue_mask));
        }
    XDestroyImage(image);
    return pixels;
}

void X11HostWindow::click(int x, int y) const
{
    // With zero steps the drag's loop does not run, which leaves one move, a press and a release,
    // and no division by zero.
    drag(x, y, x, y, 0);
}

void X11HostWindow::drag(int fromX, int fromY, int toX, int toY, int steps) const
{
    auto& c = *connection;
    const auto moveTo = [&c](int x, int y)
    {
        int rootX = 0, rootY = 0;
        Window child = 0;
        // XTest moves the pointer in root coordinates, so positions in the window are translated
        // at each move.
        XTranslateCoordinates(c.display, c.window, DefaultRootWindow(c.display), x, y, &rootX, &rootY,
                              &child);
        XTestFakeMotionEvent(c.display, -1, rootX, rootY, CurrentTime);
    };
    moveTo(fromX, fromY);
    XTestFakeButtonEvent(c.display, Button1, True, CurrentTime);
    for (int step = 1; step <= steps; ++step)
    {
        // Multiplying before dividing spreads the rounding and lands exactly on the end: from 10
        // to 20 in 4 steps gives 12, 15, 17, 20.
        moveTo(fromX + (toX - fromX) * step / steps, fromY + (toY - fromY) * step / steps);
        // Each step reaches the server before the next is made, instead of the whole drag leaving
        // in one batch.
        XSync(c.display, False);
    }
    XTestFakeButtonEvent(c.display, Button1, False, CurrentTime);
    XSync(c.display, False);
}

void X11HostWindow::movePointerAway() const
{
    auto& c = *connection;
    XWindowAttributes attributes{};
    XGetWindowAttributes(c.display, c.window, &attributes);
    XTestFakeMotionEvent(c.display, -1, attributes.x + attributes.width + 1,
                         attributes.y + attributes.height + 1, CurrentTime);
    XSync(c.display, False);
}

void X11HostWindow::startCountingDraws()
{
    auto& c = *connection;
    int errorBase = 0;
    const auto editor = embeddedWindow();
    if (editor == 0 || !XDamageQueryExtension(c.display, &c.damageEventBase, &errorBase))
        throw std::runtime_error("the X server cannot report drawing (no DAMAGE extension)");
    // A second start replaces the old damage object, so one drawing is not reported twice.
    if (c.damage != 0)
        XDamageDestroy(c.display, c.damage);
    // Raw rectangles bring an event for each drawing, even over an area already reported, so the
    // damage need not be cleared between counts.
    c.damage = XDamageCreate(c.display, editor, XDamageReportRawRectangles);
    // The server reports a visible window as drawn over whole when the count starts; that is not drawing.
    takeDrawCount();
}

int X11HostWindow::takeDrawCount()
{
    auto& c = *connection;
    // Brings in the events for drawing the server has already handled, so they are queued before
    // XPending looks.
    XSync(c.display, False);
    int draws = 0;
    while (XPending(c.display) > 0)
    {
        XEvent event{};
        XNextEvent(c.display, &event);
        // Other events, such as the window's structure notices, are taken off the queue too but
        // not counted. The emptied queue is what makes the next count start from zero.
        if (event.type == c.damageEventBase + XDamageNotify)
            ++draws;
    }
    return draws;
}
} // namespace tessary::host
