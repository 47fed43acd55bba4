#pragma once

// A minimal VST 2.4 host: loads the built module through its exported entry point and talks to the
// instance only through the descriptor, as a real host does. Used by the command-line host and the tests.

#include "plugin/Vst2Abi.h"
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessary::host
{
class Vst2Module
{
public:
    explicit Vst2Module(const std::string& path);
    ~Vst2Module();
    Vst2Module(const Vst2Module&) = delete;
    Vst2Module& operator=(const Vst2Module&) = delete;

    using EntryPoint = vst2::AEffect* (*)(vst2::HostCallback);
    // Null when the module does not export that name.
    EntryPoint entryPoint(const char* name) const;

private:
    void* handle = nullptr;
};

struct AutomationEvent
{
    int index;
    float value;
};

// One of the plug-in's edit calls to the host, in the order they came: audioMasterBeginEdit,
// audioMasterAutomate or audioMasterEndEdit.
struct EditEvent
{
    std::int32_t opcode;
    int index;
    float value;
};

struct HostSettings
{
    // What the host answers to audioMasterVersion; 0 is a host too old for the plug-in.
    std::intptr_t version = vst2::interfaceVersion;
    const char* entryName = "VSTPluginMain";
};

// A speaker arrangement of the given number of channels as hosts fill it in: mono or stereo by its type.
vst2::VstSpeakerArrangement speakerArrangement(int channels);

class Vst2Plugin
{
public:
    Vst2Plugin(const Vst2Module& module, HostSettings settings = {});
    ~Vst2Plugin();
    Vst2Plugin(const Vst2Plugin&) = delete;
    Vst2Plugin& operator=(const Vst2Plugin&) = delete;

    vst2::AEffect* effect() const { return plugin; }
    bool isLoaded() const { return plugin != nullptr; }

    std::intptr_t dispatch(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                           void* ptr = nullptr, float opt = 0.0f);
    // A request whose answer is a text the plug-in writes into the host's buffer.
    std::string text(std::int32_t opcode, std::int32_t index = 0);

    void setParameter(int index, float value);
    float getParameter(int index);
    void processReplacing(float** inputs, float** outputs, int numSamples);

    // Sample rate and block size, then resume.
    void start(float sampleRate, int blockSize);
    // The same number of input and output channels (effSetSpeakerArrangement); true when the plug-in takes
    // it.
    bool setChannels(int channels);
    std::vector<std::uint8_t> getChunk(bool isProgram);
    void setChunk(const std::vector<std::uint8_t>& data, bool isProgram);

    // The editor's rectangle (effEditGetRect), which creates an editor when none is open.
    std::optional<vst2::ERect> editorRect();
    // Embeds the editor in the host's native window (an X11 Window on Linux, an HWND on Windows).
    bool openEditor(void* parentWindow);
    void closeEditor();
    // Lets the editor handle its events and timers, as a host's idle loop does on its user-interface thread
    // (on Windows it also dispatches the thread's window messages).
    void idleEditor();
    void idleEditorFor(std::chrono::milliseconds duration);

    // Deletes the instance (effClose); later calls do nothing.
    void close();

    std::vector<AutomationEvent> automationEvents() const;
    // Automation with the gestures around it.
    std::vector<EditEvent> editEvents() const;
    void clearAutomationEvents();

private:
    static std::intptr_t callback(vst2::AEffect* effect, std::int32_t opcode, std::int32_t index,
                                  std::intptr_t value, void* ptr, float opt);
    std::intptr_t answer(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr, float opt);

    HostSettings settings;
    vst2::AEffect* plugin = nullptr;
    mutable std::mutex eventsLock;
    std::vector<AutomationEvent> events;
    std::vector<EditEvent> edits;
};
} // namespace tessary::host
