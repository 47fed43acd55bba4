/*
 * Makes a visible top-level window for a plug-in's editor, finds the child windows placed directly
 * in it, and copies the first one's pixels or makes it repaint. The constructor registers the
 * class and creates the window, and the methods work from the handle it stores. Mouse input goes
 * through the system's queue, so click() dispatches messages after each step, while
 * movePointerAway() leaves that to the caller.
 */
#include "testing/Win32HostWindow.h"

#include <stdexcept>

namespace tessary::host
{
namespace
{
constexpr const char* windowClassName = "TessaryHostWindow";

void registerWindowClass()
{
    // The initialiser runs once per process, because registering the same class name twice fails.
    // A failed first try is remembered, so later windows throw too.
    static const bool registered = []
    {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = windowClassName;
        windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
        return RegisterClassA(&windowClass) != 0;
    }();
    if (!registered)
        throw std::runtime_error("cannot register the host's window class");
}

// SendInput's absolute coordinates: 0..65535 across the primary screen.
void sendMouse(POINT screen, DWORD flags)
{
    INPUT input{};
    input.type = INPUT_MOUSE;
    // Dividing by the width less one puts the last pixel at the range's end: on a screen 1920
    // wide, x = 0 gives 0 and x = 1919 gives 65535.
    input.mi.dx = MulDiv(screen.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
    input.mi.dy = MulDiv(screen.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
    input.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &input, sizeof(input));
}

BOOL CALLBACK countDirectChild(HWND child, LPARAM context)
{
    auto& count = *reinterpret_cast<std::pair<HWND, int>*>(context);
    // EnumChildWindows also visits the children's own children, so the parent decides what counts.
    if (GetParent(child) == count.first)
        ++count.second;
    return TRUE;
}
} // namespace

void dispatchMessagesFor(DWORD milliseconds)
{
    // The unsigned difference below stays right when the tick count wraps to zero. With 0
    // milliseconds the queue is still emptied once.
    const DWORD start = GetTickCount();
    do
    {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        Sleep(5);
    } while (GetTickCount() - start < milliseconds);
}

Win32HostWindow::Win32HostWindow(int width, int height, int x, int y)
{
    registerWindowClass();
    constexpr DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    // The frame grows outwards from the client area, so left and top turn negative and the outer
    // size has to be taken as differences.
    RECT frame{0, 0, width, height};
    AdjustWindowRect(&frame, style, FALSE);
    window = CreateWindowExA(0, windowClassName, "Tessary host", style, x, y, frame.right - frame.left,
                             frame.bottom - frame.top, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (window == nullptr)
        throw std::runtime_error("cannot create the host's window");
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    SetForegroundWindow(window);
}

Win32HostWindow::~Win32HostWindow()
{
    // Windows lets only the thread that created a window destroy it; child windows still inside go
    // with it.
    DestroyWindow(window);
}

int Win32HostWindow::countEmbeddedWindows() const
{
    std::pair<HWND, int> count{window, 0};
    EnumChildWindows(window, countDirectChild, reinterpret_cast<LPARAM>(&count));
    return count.second;
}

HWND Win32HostWindow::embeddedWindow() const
{
    return GetWindow(window, GW_CHILD);
}

Pixels Win32HostWindow::grabEditor() const
{
    Pixels pixels;
    const HWND editor = embeddedWindow();
    RECT area{};
    if (editor == nullptr || !GetClientRect(editor, &area))
        return pixels;
    pixels.width = area.right;
    pixels.height = area.bottom;

    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(format.bmiHeader);
    format.bmiHeader.biWidth = pixels.width;
    format.bmiHeader.biHeight = -pixels.height; // top row first
    format.bmiHeader.biPlanes = 1;
    // At 32 bits a row needs no padding, so the whole picture can be copied below as one run.
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HDC source = GetDC(editor);
    const HDC copy = CreateCompatibleDC(source);
    const HBITMAP bitmap = CreateDIBSection(copy, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ previous = SelectObject(copy, bitmap);
    BitBlt(copy, 0, 0, pixels.width, pixels.height, source, 0, 0, SRCCOPY);
    // GDI may batch the copy; it has to be finished before the bits are read directly.
    GdiFlush();
    const auto* rows = static_cast<const std::uint32_t*>(bits);
    pixels.argb.assign(rows, rows + pixels.width * pixels.height);
    // The top byte carries no colour in this format, so it is set to opaque.
    for (auto& pixel : pixels.argb)
        pixel |= 0xff000000u;
    // A bitmap cannot be deleted while it is selected into a device context.
    SelectObject(copy, previous);
    DeleteObject(bitmap);
    DeleteDC(copy);
    ReleaseDC(editor, source);
    return pixels;
}

void Win32HostWindow::repaintEditor() const
{
    if (const HWND editor = embeddedWindow())
        RedrawWindow(editor, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void Win32HostWindow::click(int x, int y) const
{
    POINT point{x, y};
    // The caller's position is relative to the client area, but sendMouse() takes screen
    // positions.
    ClientToScreen(window, &point);
    // As a hand clicks: the pointer arrives, then the button goes down and up, each seen by the editor
    // before the next.
    for (const DWORD flags : {DWORD{0}, DWORD{MOUSEEVENTF_LEFTDOWN}, DWORD{MOUSEEVENTF_LEFTUP}})
    {
        sendMouse(point, flags);
        dispatchMessagesFor(50);
    }
}

void Win32HostWindow::movePointerAway() const
{
    RECT frame{};
    GetWindowRect(window, &frame);
    sendMouse({frame.right + 20, frame.bottom + 20}, 0);
}
} // namespace tessary::host
