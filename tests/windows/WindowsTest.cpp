// The DLL in a real Windows process (run under Wine): its audio against the Linux module's, its editor in
// a window of the host's own, looked at through the window system's pixels and pressed on with real mouse
// input, and on 32-bit every entry called with a misaligned stack. The host contract itself is checked by
// the binding tests, built into the same program.

#include "testing/BuiltModule.h"
#include "testing/PanelPixels.h"
#include "testing/PassThrough.h"
#include "testing/Rendering.h"
#include "testing/Vst2Host.h"
#include "testing/Vst3Host.h"
#include "testing/Win32HostWindow.h"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(_M_IX86) || defined(__i386__)
#include "tests/windows/MisalignedCall.h"
#endif

namespace
{
using namespace tessary::test;
using namespace std::chrono_literals;
using tessary::host::Pixels;
using tessary::host::Rendering;
using tessary::host::Vst2Module;
using tessary::host::Vst2Plugin;
using tessary::host::Vst3Module;
using tessary::host::Vst3Plugin;
using tessary::host::Win32HostWindow;

using tessary::test::module;

// What the Linux module rendered; its settings and input go through the DLL again.
const Rendering& linuxRendering()
{
    static const Rendering rendering = tessary::host::readRendering(TESSARY_LINUX_RENDERING);
    return rendering;
}

Rendering renderAgain(const Rendering& original)
{
    Rendering rendering = original;
    rendering.outputLeft.clear();
    rendering.outputRight.clear();
    rendering.chunk.clear();
    Vst2Plugin plugin(module());
    tessary::host::render(plugin, rendering);
    return rendering;
}

// Largest difference between two channels, or infinity when their lengths differ.
float largestDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return INFINITY;
    float largest = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

float peak(const std::vector<float>& samples)
{
    float largest = 0.0f;
    for (const float sample : samples)
        largest = std::max(largest, std::abs(sample));
    return largest;
}

// What the Linux module rendered, to float rounding: the libraries' exp may round a coefficient's last bit
// differently, and the echoes carry that along; a real difference in the processing is orders of magnitude
// larger.
void expectLinuxOutput(const Rendering& windows)
{
    const auto& reference = linuxRendering();
    constexpr float tolerance = 1.0e-5f;
    const float left = largestDifference(windows.outputLeft, reference.outputLeft);
    const float right = largestDifference(windows.outputRight, reference.outputRight);
    EXPECT_LE(left, tolerance);
    EXPECT_LE(right, tolerance);
    std::printf("largest difference from the Linux module: left %g, right %g\n", static_cast<double>(left),
                static_cast<double>(right));
}

TEST(LinuxRendering, DllReproducesTheLinuxModulesOutput)
{
    const auto& reference = linuxRendering();
    ASSERT_GT(reference.outputLeft.size(), 0u);
    // The passage rings on: a silent or unchanged output would prove nothing.
    ASSERT_GT(peak(reference.outputLeft), 0.1f);
    ASSERT_GT(largestDifference(reference.outputRight, reference.inputRight), 0.1f);

    expectLinuxOutput(renderAgain(reference));
}

TEST(LinuxRendering, StateSavedOnLinuxOpensOnWindowsAndBack)
{
    const auto& reference = linuxRendering();
    ASSERT_FALSE(reference.chunk.empty());
    // The same settings save to the same bytes...
    EXPECT_EQ(renderAgain(reference).chunk, reference.chunk);

    // ...and a project saved on Linux opens with its settings.
    Vst2Plugin plugin(module());
    plugin.setChunk(reference.chunk, false);
    for (size_t index = 0; index < reference.parameters.size(); ++index)
        EXPECT_EQ(plugin.getParameter(static_cast<int>(index)), reference.parameters[index]) << index;
    EXPECT_EQ(plugin.getChunk(false), reference.chunk);
}

class WindowsEditorTest : public testing::Test
{
protected:
    void open()
    {
        ASSERT_TRUE(plugin.openEditor(window.parentHandle()));
        settle();
    }

    // Long enough for the first paint and several timer ticks, all through the host's message loop.
    void settle() { plugin.idleEditorFor(300ms); }

    testing::AssertionResult showsAfterRepaint(int x, int y, Rgb expected)
    {
        window.repaintEditor();
        return looksLike(window.grabEditor(), x, y, expected);
    }

    void click(int x, int y)
    {
        window.click(x, y);
        window.movePointerAway();
        settle();
    }

    bool passesAudioUnchanged() { return tessary::test::passesAudioUnchanged(plugin); }

    // Every window of this thread, the host's and the framework's hidden ones alike.
    static int countThreadWindows()
    {
        int count = 0;
        EnumThreadWindows(GetCurrentThreadId(), countWindow, reinterpret_cast<LPARAM>(&count));
        return count;
    }
    static BOOL CALLBACK countWindow(HWND, LPARAM counter)
    {
        ++*reinterpret_cast<int*>(counter);
        return TRUE;
    }

    Win32HostWindow window{panelWidth, panelHeight};
    Vst2Plugin plugin{module()};
};

TEST_F(WindowsEditorTest, EditorIsAChildOfTheHostsWindowAtTheFixedSize)
{
    const auto rect = plugin.editorRect();
    ASSERT_TRUE(rect.has_value());
    EXPECT_EQ(rect->bottom, panelHeight);
    EXPECT_EQ(rect->right, panelWidth);
    EXPECT_EQ(window.countEmbeddedWindows(), 0);

    open();
    ASSERT_EQ(window.countEmbeddedWindows(), 1);
    const HWND editor = window.embeddedWindow();
    EXPECT_TRUE(GetWindowLongA(editor, GWL_STYLE) & WS_CHILD);
    EXPECT_TRUE(IsWindowVisible(editor));
    EXPECT_EQ(GetWindowThreadProcessId(editor, nullptr), GetCurrentThreadId()) << "the host's thread owns it";
    RECT area{};
    GetClientRect(editor, &area);
    EXPECT_EQ(area.right, panelWidth);
    EXPECT_EQ(area.bottom, panelHeight);

    open();
    EXPECT_EQ(window.countEmbeddedWindows(), 1) << "opening again replaces the editor";
    plugin.closeEditor();
    EXPECT_EQ(window.countEmbeddedWindows(), 0);
    plugin.closeEditor();
    plugin.idleEditor();
}

// The panel as the window system holds it: the background, the title and the decoded JPEG artwork.
void expectPanelWithArtwork(const Pixels& pixels)
{
    ASSERT_EQ(pixels.width, panelWidth);
    ASSERT_EQ(pixels.height, panelHeight);
    EXPECT_EQ(pixels.at(2, 445), 0xff454545u);
    EXPECT_EQ(pixels.at(677, 2), 0xff454545u);
    // The title's lettering in the accent blue, inside its label and nowhere in the band below it.
    EXPECT_GT(countBluePixels(pixels, 12, 8, 167, 40), 100);
    EXPECT_EQ(countBluePixels(pixels, 12, 50, 167, 10), 0);
    // Decoded JPEG artwork: the LINK plate (off: no blue) and the BYPASS square.
    EXPECT_TRUE(looksLike(pixels, plateX, plateY, linkPlate));
    EXPECT_EQ(countBluePixels(pixels, 309, 258, 60, 24), 0);
    EXPECT_TRUE(looksLike(pixels, bypassX, bypassY, bypassGrey));
}

TEST_F(WindowsEditorTest, PanelShowsBackgroundTitleAndArtwork)
{
    open();
    expectPanelWithArtwork(window.grabEditor());
}

// The framework draws its own repaints at the display's vertical blank, which Wine 8 never reports (its
// IDXGIOutput::WaitForVBlank is not implemented); so after a click the host has the system ask for a paint,
// as when the window is uncovered, and the picture shows the switch's state.
TEST_F(WindowsEditorTest, BypassClickedWithTheMousePassesTheAudio)
{
    open();
    EXPECT_FALSE(passesAudioUnchanged());
    click(bypassX, bypassY);
    EXPECT_TRUE(showsAfterRepaint(bypassX, bypassY, bypassBlue));
    EXPECT_TRUE(passesAudioUnchanged());

    click(bypassX, bypassY);
    EXPECT_TRUE(showsAfterRepaint(bypassX, bypassY, bypassGrey));
    EXPECT_FALSE(passesAudioUnchanged());
    EXPECT_TRUE(plugin.automationEvents().empty());
}

TEST_F(WindowsEditorTest, FiftyOpenAndCloseCyclesLeaveNoWindowBehind)
{
    open();
    plugin.closeEditor();
    settle();
    const int windowsBefore = countThreadWindows();
    for (int cycle = 0; cycle < 50; ++cycle)
    {
        if (cycle % 2 == 0)
        {
            ASSERT_TRUE(plugin.editorRect().has_value());
        }
        ASSERT_TRUE(plugin.openEditor(window.parentHandle()));
        plugin.idleEditorFor(cycle % 10 == 0 ? 60ms : 5ms);
        ASSERT_EQ(window.countEmbeddedWindows(), 1) << "cycle " << cycle;
        plugin.closeEditor();
        ASSERT_EQ(window.countEmbeddedWindows(), 0) << "cycle " << cycle;
    }
    settle();
    EXPECT_EQ(countThreadWindows(), windowsBefore);

    // The last editor still works as the first did.
    open();
    EXPECT_TRUE(looksLike(window.grabEditor(), bypassX, bypassY, bypassGrey));
    click(bypassX, bypassY);
    EXPECT_TRUE(showsAfterRepaint(bypassX, bypassY, bypassBlue));
    EXPECT_TRUE(passesAudioUnchanged());
}

// The VST3 bundle as Windows hosts load it: the binary in Tessary.vst3/Contents/<architecture>-win, asked
// for its exported factory, through the host of testing/Vst3Host on the SDK's interface headers alone. The
// build's bundle, or the binary TESSARY_VST3 names (an installed copy).
const char* vst3Path()
{
    return namedOrBuilt("TESSARY_VST3", TESSARY_VST3_PATH);
}

const Vst3Module& vst3Module()
{
    static const Vst3Module loaded(vst3Path());
    return loaded;
}

// The Linux rendering's input through a new VST3 instance: with its settings, or from a state restored
// first.
Rendering renderVst3(const Rendering& original, const std::vector<std::uint8_t>* state = nullptr)
{
    Rendering rendering = original;
    rendering.outputLeft.clear();
    rendering.outputRight.clear();
    rendering.chunk.clear();
    Vst3Plugin plugin(vst3Module());
    if (state != nullptr)
    {
        EXPECT_TRUE(plugin.setState(*state));
        rendering.parameters.clear();
    }
    tessary::host::render(plugin, rendering);
    return rendering;
}

TEST(Vst3Bundle, FactoryOffersTheDelayAndItsControllerFromTheFolderHostsLookIn)
{
    std::string path = vst3Path();
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::string folder = sizeof(void*) == 8 ? "x86_64-win" : "x86-win";
    const std::string expectedEnd = "/Tessary.vst3/Contents/" + folder + "/Tessary.vst3";
    ASSERT_GE(path.size(), expectedEnd.size());
    EXPECT_EQ(path.substr(path.size() - expectedEnd.size()), expectedEnd);

    EXPECT_EQ(vst3Module().factoryVendor(), tessary::identity::vendor);
    const auto classes = vst3Module().classes();
    ASSERT_EQ(classes.size(), 2u);
    const std::string version = std::to_string(tessary::identity::versionMajor) + "." +
                                std::to_string(tessary::identity::versionMinor) + "." +
                                std::to_string(tessary::identity::versionPatch);
    for (size_t index = 0; index < classes.size(); ++index)
    {
        SCOPED_TRACE(index);
        EXPECT_EQ(classes[index].category, index == 0 ? "Audio Module Class" : "Component Controller Class");
        EXPECT_EQ(classes[index].name, tessary::identity::name);
        EXPECT_EQ(classes[index].vendor, tessary::identity::vendor);
        EXPECT_EQ(classes[index].version, version);
        EXPECT_EQ(classes[index].subCategories, "Fx|Delay");
    }
}

// What a VST3 host shows of each parameter at its default, the same on Linux: the display name and the value
// in its unit (delays at the host's rate before it prepares the plug-in, 44.1 kHz), where the DLL shows its
// VST2 name and two decimals.
struct ShownParameter
{
    const char* title;
    const char* defaultText;
};

constexpr ShownParameter shownParameters[] = {
    {"Left Delay", "500 ms"}, {"Left Feedback", "50.0%"}, {"Left LPF", "1800 Hz"},
    {"Left Pan", "100% L"},   {"Right Delay", "500 ms"},  {"Right Feedback", "50.0%"},
    {"Right LPF", "1800 Hz"}, {"Right Pan", "100% R"},    {"Output", "0.0 dB"},
    {"Mix", "50.0%"},         {"Width", "100.0%"},
};

TEST(Vst3Bundle, ShowsTheDllsElevenParametersAndTheHostsBypass)
{
    Vst2Plugin dll(module());
    Vst3Plugin plugin(vst3Module());
    const auto parameters = plugin.parameters();
    ASSERT_EQ(parameters.size(), std::size(shownParameters) + 1);
    EXPECT_TRUE(parameters.back().isBypass());
    for (int index = 0; index < 11; ++index)
    {
        const auto& parameter = parameters[static_cast<size_t>(index)];
        const auto& shown = shownParameters[index];
        SCOPED_TRACE(parameter.title);
        EXPECT_FALSE(parameter.isBypass());
        EXPECT_EQ(parameter.title, shown.title) << "the DLL's " << dll.text(vst2::effGetParamName, index);
        EXPECT_EQ(static_cast<float>(parameter.defaultValue), dll.getParameter(index));
        EXPECT_EQ(static_cast<float>(plugin.parameter(parameter.id)), dll.getParameter(index));
        EXPECT_EQ(plugin.parameterText(parameter.id, parameter.defaultValue), shown.defaultText);
    }
}

// The hosts' own switch, sent with a block as a host plays its automation: that block passes unchanged.
TEST(Vst3Bundle, HostsBypassSwitchSentWithTheBlocksPassesTheAudio)
{
    Vst3Plugin plugin(vst3Module());
    const auto bypass = plugin.parameters().back();
    ASSERT_TRUE(bypass.isBypass());
    plugin.start(48000.0, 64);
    std::vector<float> in(64), left(64), right(64);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.01f * static_cast<float>(i + 1);
    const float* inputs[] = {in.data(), in.data()};
    float* outputs[] = {left.data(), right.data()};
    plugin.process(inputs, outputs, 64);
    EXPECT_NE(left, in);
    plugin.setParameter(bypass.id, 1.0);
    plugin.process(inputs, outputs, 64);
    EXPECT_EQ(left, in);
    EXPECT_EQ(right, in);
}

TEST(Vst3Bundle, RendersWhatTheLinuxModuleRenders)
{
    expectLinuxOutput(renderVst3(linuxRendering()));
}

TEST(Vst3Bundle, StateOpensInANewInstanceWithItsSettingsAndSound)
{
    Vst3Plugin first(vst3Module());
    auto rendering = linuxRendering();
    tessary::host::render(first, rendering);
    const auto saved = first.state();
    ASSERT_FALSE(saved.empty());

    Vst3Plugin reopened(vst3Module());
    const auto callsBefore = static_cast<std::ptrdiff_t>(reopened.hostCalls().size());
    ASSERT_TRUE(reopened.setState(saved));
    // The host is told to read the values again, and nothing of its own project is a move to record.
    const auto& calls = reopened.hostCalls();
    const auto isRestart = [](const auto& call) { return call.kind == Vst3Plugin::HostCall::restart; };
    EXPECT_TRUE(std::any_of(calls.begin() + callsBefore, calls.end(), isRestart));
    EXPECT_TRUE(std::all_of(calls.begin() + callsBefore, calls.end(), isRestart));
    for (const auto& parameter : first.parameters())
        EXPECT_EQ(reopened.parameter(parameter.id), first.parameter(parameter.id)) << parameter.title;
    EXPECT_EQ(reopened.state(), saved);
    expectLinuxOutput(renderVst3(linuxRendering(), &saved));
}

// Made by the Linux build's VST3 bundle through the same host, at tessary-reference's settings after its
// passage: a project saved on Linux.
TEST(Vst3Bundle, StateSavedByTheLinuxVst3Opens)
{
    std::ifstream file(TESSARY_LINUX_VST3_STATE, std::ios::binary);
    const std::vector<std::uint8_t> linuxState{std::istreambuf_iterator<char>(file), {}};
    ASSERT_FALSE(linuxState.empty());

    Vst3Plugin plugin(vst3Module());
    ASSERT_TRUE(plugin.setState(linuxState));
    const auto parameters = plugin.parameters();
    const auto& settings = linuxRendering().parameters;
    ASSERT_GE(parameters.size(), settings.size());
    for (size_t index = 0; index < settings.size(); ++index)
        EXPECT_EQ(static_cast<float>(plugin.parameter(parameters[index].id)), settings[index])
            << parameters[index].title;
    // The same settings save to the same bytes on both systems.
    EXPECT_EQ(plugin.state(), linuxState);
    expectLinuxOutput(renderVst3(linuxRendering(), &linuxState));
}

TEST(Vst3Editor, OpensInTheHostsWindowWithItsArtwork)
{
    Win32HostWindow window{panelWidth, panelHeight};
    Vst3Plugin plugin(vst3Module());
    ASSERT_TRUE(plugin.openEditor(window.parentHandle()));
    tessary::host::dispatchMessagesFor(300);
    ASSERT_EQ(window.countEmbeddedWindows(), 1);
    const HWND editor = window.embeddedWindow();
    EXPECT_TRUE(GetWindowLongA(editor, GWL_STYLE) & WS_CHILD);
    EXPECT_TRUE(IsWindowVisible(editor));
    EXPECT_EQ(GetWindowThreadProcessId(editor, nullptr), GetCurrentThreadId()) << "the host's thread owns it";
    EXPECT_EQ(plugin.editorSize(), std::make_optional(std::pair{panelWidth, panelHeight}));
    expectPanelWithArtwork(window.grabEditor());

    plugin.closeEditor();
    tessary::host::dispatchMessagesFor(50);
    EXPECT_EQ(window.countEmbeddedWindows(), 0);
}

#if defined(TESSARY_STANDALONE_PATH)
// The build's program, or the one TESSARY_STANDALONE names (an installed copy).
const char* standalonePath()
{
    return namedOrBuilt("TESSARY_STANDALONE", TESSARY_STANDALONE_PATH);
}

// The visible top-level windows of a process, by title.
std::vector<std::pair<HWND, std::string>> windowsOf(DWORD process)
{
    std::pair<DWORD, std::vector<std::pair<HWND, std::string>>> found{process, {}};
    EnumWindows(
        [](HWND window, LPARAM context)
        {
            auto& [owner, windows] = *reinterpret_cast<decltype(found)*>(context);
            DWORD windowProcess = 0;
            GetWindowThreadProcessId(window, &windowProcess);
            char title[256] = {};
            if (windowProcess == owner && IsWindowVisible(window) &&
                GetWindowTextA(window, title, sizeof(title)) > 0)
                windows.emplace_back(window, title);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.second;
}

// Started as a user starts it, on a machine without an audio device (the Wine runs have their audio drivers
// switched off): its window opens, it says what it found, on stderr and in a message box of its own, and
// closing the window ends it with success.
TEST(Standalone, StartsSaysItFindsNoAudioDeviceAndQuitsWhenItsWindowCloses)
{
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherited, 0));
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION program{};
    std::string commandLine = "\"" + std::string(standalonePath()) + "\"";
    ASSERT_TRUE(CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &program));
    CloseHandle(writeEnd);
    std::string output;
    std::thread reader(
        [&]
        {
            char buffer[512];
            DWORD count = 0;
            while (ReadFile(readEnd, buffer, sizeof(buffer), &count, nullptr) && count > 0)
                output.append(buffer, count);
        });

    const auto windowTitled = [&](const std::string& wanted)
    {
        for (const auto& [window, title] : windowsOf(program.dwProcessId))
            if (title == wanted)
                return window;
        return HWND{};
    };
    // As long as a loaded machine may take.
    const auto waitUntil = [](const std::function<bool()>& condition)
    {
        for (int attempt = 0; attempt < 600 && !condition(); ++attempt)
            Sleep(50);
        return condition();
    };
    HWND mainWindow = nullptr, message = nullptr;
    waitUntil(
        [&]
        {
            mainWindow = windowTitled(tessary::identity::name);
            message = windowTitled("No audio device");
            return mainWindow != nullptr && message != nullptr;
        });
    EXPECT_NE(mainWindow, nullptr) << "no window titled " << tessary::identity::name;
    EXPECT_NE(message, nullptr) << "no message box about the audio device";
    // The message box holds the window until it is dismissed, as a user does first.
    if (message != nullptr)
    {
        PostMessageA(message, WM_CLOSE, 0, 0);
        EXPECT_TRUE(waitUntil([&] { return windowTitled("No audio device") == nullptr; }))
            << "the message box stays";
    }
    if (mainWindow != nullptr)
    {
        RECT area{};
        GetClientRect(mainWindow, &area);
        EXPECT_GE(area.right, panelWidth);
        EXPECT_GE(area.bottom, panelHeight);
        PostMessageA(mainWindow, WM_CLOSE, 0, 0);
    }
    const bool ended = WaitForSingleObject(program.hProcess, 30000) == WAIT_OBJECT_0;
    if (!ended)
        TerminateProcess(program.hProcess, 99);
    EXPECT_TRUE(ended) << "still running after its window was closed";
    DWORD exitCode = 0;
    GetExitCodeProcess(program.hProcess, &exitCode);
    EXPECT_EQ(exitCode, 0u);
    reader.join();
    EXPECT_NE(output.find("tessary: no audio device found"), std::string::npos) << output;
    for (const HANDLE handle : {readEnd, program.hProcess, program.hThread})
        CloseHandle(handle);
}
#endif

// What Windows shows for a file under Properties > Details, read back from the built file as Explorer and
// installers read it.
struct VersionResource
{
    std::uint32_t fileVersionHigh = 0, fileVersionLow = 0, productVersionHigh = 0, productVersionLow = 0;
    std::map<std::string, std::string> texts;
};

std::optional<VersionResource> versionResourceOf(const std::string& path)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0)
        return std::nullopt;
    std::vector<char> data(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data()))
        return std::nullopt;
    VersionResource resource;
    void* value = nullptr;
    UINT length = 0;
    if (VerQueryValueA(data.data(), "\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO))
    {
        const auto& fixed = *static_cast<const VS_FIXEDFILEINFO*>(value);
        resource.fileVersionHigh = fixed.dwFileVersionMS;
        resource.fileVersionLow = fixed.dwFileVersionLS;
        resource.productVersionHigh = fixed.dwProductVersionMS;
        resource.productVersionLow = fixed.dwProductVersionLS;
    }
    // The texts of the first language the file lists.
    if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", &value, &length) || length < 4)
        return resource;
    const auto* translation = static_cast<const WORD*>(value);
    char block[64];
    std::snprintf(block, sizeof(block), "\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
    for (const char* name : {"CompanyName", "FileDescription", "FileVersion", "LegalCopyright",
                             "OriginalFilename", "ProductName", "ProductVersion"})
        if (VerQueryValueA(data.data(), (std::string(block) + name).c_str(), &value, &length) && length > 0)
            resource.texts[name] = static_cast<const char*>(value);
    return resource;
}

TEST(VersionResources, EveryWindowsFileNamesItsProductVersionVendorAndLicence)
{
    struct File
    {
        const char* path;
        const char* name;
        const char* description;
    };
    const File files[] = {
        {modulePath(), "Tessary.dll", "Tessary stereo delay (VST 2.4 plug-in)"},
        {vst3Path(), "Tessary.vst3", "Tessary stereo delay (VST3 plug-in)"},
#if defined(TESSARY_STANDALONE_PATH)
        {standalonePath(), "Tessary.exe", "Tessary stereo delay (standalone program)"},
#endif
    };
    const std::string version = std::to_string(tessary::identity::versionMajor) + "." +
                                std::to_string(tessary::identity::versionMinor) + "." +
                                std::to_string(tessary::identity::versionPatch);
    const auto high =
        static_cast<std::uint32_t>(tessary::identity::versionMajor << 16 | tessary::identity::versionMinor);
    const auto low = static_cast<std::uint32_t>(tessary::identity::versionPatch << 16);
    for (const auto& file : files)
    {
        SCOPED_TRACE(file.path);
        const auto resource = versionResourceOf(file.path);
        if (!resource.has_value())
        {
            ADD_FAILURE() << "no version resource";
            continue;
        }
        EXPECT_EQ(resource->fileVersionHigh, high);
        EXPECT_EQ(resource->fileVersionLow, low);
        EXPECT_EQ(resource->productVersionHigh, high);
        EXPECT_EQ(resource->productVersionLow, low);
        const std::map<std::string, std::string> expected{
            {"CompanyName", tessary::identity::vendor},
            {"FileDescription", file.description},
            {"FileVersion", version},
            {"LegalCopyright", "Copyright KESSMARK; licensed under GPL-3.0-or-later"},
            {"OriginalFilename", file.name},
            {"ProductName", tessary::identity::name},
            {"ProductVersion", version}};
        EXPECT_EQ(resource->texts, expected);
    }
}

// The names in a loaded binary's export table, as the loader finds them.
std::vector<std::string> exportedNames(const char* path)
{
    const HMODULE library = LoadLibraryA(path);
    if (library == nullptr)
        return {};
    const auto* base = reinterpret_cast<const std::uint8_t*>(library);
    const auto& dos = *reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto& headers = *reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos.e_lfanew);
    const auto& directory = headers.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::vector<std::string> names;
    if (directory.Size != 0)
    {
        const auto& exports =
            *reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
        const auto* nameAddresses = reinterpret_cast<const DWORD*>(base + exports.AddressOfNames);
        for (DWORD index = 0; index < exports.NumberOfNames; ++index)
            names.emplace_back(reinterpret_cast<const char*>(base + nameAddresses[index]));
    }
    FreeLibrary(library);
    return names;
}

// Hosts find each binary by these undecorated names, on 32-bit too; nothing of the framework, the runtime or
// the plug-in's own code is exported beside them.
TEST(WindowsExports, EachPlugInBinaryExportsItsEntryPointsOnly)
{
    const std::pair<const char*, std::vector<std::string>> binaries[] = {
        {modulePath(), {"VSTPluginMain", "main"}},
        {vst3Path(), {"ExitDll", "GetPluginFactory", "InitDll"}},
    };
    for (const auto& [path, entryPoints] : binaries)
        EXPECT_EQ(exportedNames(path), entryPoints) << path;
}

#if defined(_M_IX86) || defined(__i386__)
using tessary::test::callAddressMisaligned;
using tessary::test::callMisaligned;

std::intptr_t hostCallback(vst2::AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float)
{
    return opcode == vst2::audioMasterVersion ? vst2::interfaceVersion : 0;
}

// One instance driven only through misaligned calls, one through ordinary ones: every answer, every sample
// and the saved state must agree.
TEST(MisalignedStack, EveryEntryAnswersAsWithAnAlignedStack)
{
    const auto library = callMisaligned(&LoadLibraryA, modulePath());
    ASSERT_NE(library, nullptr);
    for (const char* entryName : {"VSTPluginMain", "main"})
    {
        SCOPED_TRACE(entryName);
        const auto entry = reinterpret_cast<vst2::AEffect* (*)(vst2::HostCallback)>(
            reinterpret_cast<void*>(GetProcAddress(library, entryName)));
        ASSERT_NE(entry, nullptr);
        vst2::AEffect* const effect = callMisaligned(entry, &hostCallback);
        vst2::AEffect* const aligned = entry(&hostCallback);
        ASSERT_NE(effect, nullptr);
        ASSERT_NE(aligned, nullptr);
        EXPECT_EQ(effect->flags, aligned->flags);

        const auto dispatch =
            [effect](std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr, float opt)
        { return callMisaligned(effect->dispatcher, effect, opcode, index, value, ptr, opt); };
        const auto dispatchAligned =
            [aligned](std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr, float opt)
        { return aligned->dispatcher(aligned, opcode, index, value, ptr, opt); };

        for (const auto opcode : {vst2::effGetEffectName, vst2::effGetVendorString, vst2::effGetProductString,
                                  vst2::effGetParamName, vst2::effGetParamDisplay, vst2::effGetProgramName})
            for (int index = 0; index < effect->numParams; ++index)
            {
                char text[256] = {}, alignedText[256] = {};
                EXPECT_EQ(dispatch(opcode, index, 0, text, 0.0f),
                          dispatchAligned(opcode, index, 0, alignedText, 0.0f));
                EXPECT_STREQ(text, alignedText) << opcode << " " << index;
            }
        for (const auto opcode : {vst2::effGetVendorVersion, vst2::effGetPlugCategory, vst2::effGetVstVersion,
                                  vst2::effGetProgram, vst2::effGetTailSize, vst2::effCanBeAutomated})
            EXPECT_EQ(dispatch(opcode, 0, 0, nullptr, 0.0f), dispatchAligned(opcode, 0, 0, nullptr, 0.0f))
                << opcode;
        EXPECT_EQ(dispatch(vst2::effCanDo, 0, 0, const_cast<char*>("receiveVstMidiEvent"), 0.0f), -1);

        for (int index = 0; index < effect->numParams; ++index)
        {
            const float value = 0.05f + 0.08f * static_cast<float>(index);
            callMisaligned(effect->setParameter, effect, index, value);
            aligned->setParameter(aligned, index, value);
            EXPECT_EQ(callMisaligned(effect->getParameter, effect, index), value) << index;
        }

        for (auto* instance : {effect, aligned})
        {
            const bool misaligned = instance == effect;
            const auto send = misaligned ? std::function(dispatch) : std::function(dispatchAligned);
            send(vst2::effSetSampleRate, 0, 0, nullptr, 48000.0f);
            send(vst2::effSetBlockSize, 0, 256, nullptr, 0.0f);
            send(vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
        }
        // Blocks with a tone, through both; the editor opened, idled and closed on the misaligned one.
        std::vector<float> in(256), left(256), right(256), alignedLeft(256), alignedRight(256);
        for (int block = 0; block < 40; ++block)
        {
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = 0.5f * std::sin(0.03f * static_cast<float>(block * 256 + static_cast<int>(i)));
            float* inputs[] = {in.data(), in.data()};
            float* outputs[] = {left.data(), right.data()};
            float* alignedOutputs[] = {alignedLeft.data(), alignedRight.data()};
            callMisaligned(effect->processReplacing, effect, inputs, outputs, 256);
            aligned->processReplacing(aligned, inputs, alignedOutputs, 256);
            ASSERT_EQ(left, alignedLeft) << "block " << block;
            ASSERT_EQ(right, alignedRight) << "block " << block;
        }
        callMisaligned(effect->process, effect, static_cast<float**>(nullptr), static_cast<float**>(nullptr),
                       0);

        Win32HostWindow window{panelWidth, panelHeight};
        vst2::ERect* rect = nullptr;
        EXPECT_EQ(dispatch(vst2::effEditGetRect, 0, 0, &rect, 0.0f), 1);
        ASSERT_NE(rect, nullptr);
        EXPECT_EQ(rect->right, panelWidth);
        EXPECT_EQ(dispatch(vst2::effEditOpen, 0, 0, window.parentHandle(), 0.0f), 1);
        for (int tick = 0; tick < 20; ++tick)
        {
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&message);
            dispatch(vst2::effEditIdle, 0, 0, nullptr, 0.0f);
            Sleep(10);
        }
        EXPECT_EQ(window.countEmbeddedWindows(), 1);
        EXPECT_TRUE(looksLike(window.grabEditor(), bypassX, bypassY, bypassGrey));
        dispatch(vst2::effEditClose, 0, 0, nullptr, 0.0f);
        EXPECT_EQ(window.countEmbeddedWindows(), 0);

        void* data = nullptr;
        void* alignedData = nullptr;
        const auto size = dispatch(vst2::effGetChunk, 0, 0, &data, 0.0f);
        const auto alignedSize = dispatchAligned(vst2::effGetChunk, 0, 0, &alignedData, 0.0f);
        ASSERT_GT(size, 0);
        ASSERT_EQ(size, alignedSize);
        EXPECT_EQ(std::memcmp(data, alignedData, static_cast<size_t>(size)), 0);
        const std::vector<char> saved(static_cast<char*>(data), static_cast<char*>(data) + size);
        EXPECT_EQ(dispatch(vst2::effSetChunk, 0, size, const_cast<char*>(saved.data()), 0.0f), 0);
        dispatch(vst2::effMainsChanged, 0, 0, nullptr, 0.0f);

        EXPECT_EQ(dispatch(vst2::effClose, 0, 0, nullptr, 0.0f), 1);
        dispatchAligned(vst2::effClose, 0, 0, nullptr, 0.0f);
    }
    EXPECT_TRUE(callMisaligned(&FreeLibrary, library));
}

// A slot of a COM-style interface table: every method of the SDK's interfaces is stdcall, with the object
// as its first stack argument.
const void* interfaceMethod(void* object, int slot)
{
    return (*static_cast<const void* const* const*>(object))[slot];
}

// The VST3 binary's entries as such a host calls them: the factory, and the processing of every block
// (IAudioProcessor::process, the tenth slot after FUnknown's three and six others), against the Linux
// module's rendering.
TEST(MisalignedStack, Vst3FactoryAndProcessingAnswerAsWithAnAlignedStack)
{
    const auto library = callMisaligned(&LoadLibraryA, vst3Path());
    ASSERT_NE(library, nullptr);
    using GetFactory = void*(__attribute__((stdcall))*)();
    const auto getFactory =
        reinterpret_cast<GetFactory>(reinterpret_cast<void*>(GetProcAddress(library, "GetPluginFactory")));
    ASSERT_NE(getFactory, nullptr);
    void* const factory = callMisaligned(getFactory);
    EXPECT_EQ(factory, vst3Module().factory()) << "one factory for the module";
    constexpr int releaseSlot = 2;
    callAddressMisaligned<std::uint32_t>(interfaceMethod(factory, releaseSlot), factory);

    Vst3Plugin plugin(vst3Module());
    plugin.setProcessCall(
        [](void* processor, void* data)
        {
            constexpr int processSlot = 9;
            return callAddressMisaligned<std::int32_t>(interfaceMethod(processor, processSlot), processor,
                                                       data);
        });
    auto rendering = linuxRendering();
    tessary::host::render(plugin, rendering);
    EXPECT_EQ(rendering.outputLeft, linuxRendering().outputLeft);
    EXPECT_EQ(rendering.outputRight, linuxRendering().outputRight);
    EXPECT_TRUE(callMisaligned(&FreeLibrary, library));
}
#endif
} // namespace
