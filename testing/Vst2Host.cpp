/*
 * Loads a plug-in library, creates an instance through its entry point and drives it through the
 * function pointers in the AEffect descriptor. A Vst2Module must outlive the Vst2Plugin made from
 * it, because those pointers lead into the loaded library. Requests go out through dispatch; calls
 * from the plug-in arrive at the static callback, which finds the owning Vst2Plugin and hands them
 * to answer, where edits are logged under eventsLock. Without a descriptor, after a failed
 * creation or after close, requests do nothing and give zero or empty results.
 */
#include "testing/Vst2Host.h"

#include <array>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

#if defined(_WIN32)
#include <algorithm>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tessary::host
{
namespace
{
// The host callback carries no context of its own: instances are found by their descriptor, and during
// creation (descriptor not yet known) by the thread creating them.
std::mutex registryLock;
// Guarded by registryLock. An entry is added once the entry point has returned a descriptor and is
// erased after effClose.
std::map<vst2::AEffect*, Vst2Plugin*> registry;
thread_local Vst2Plugin* pluginBeingCreated = nullptr;

constexpr std::size_t textBufferBytes = 256;
} // namespace

vst2::VstSpeakerArrangement speakerArrangement(int channels)
{
    // Zero-initialised, so the speaker entries stay blank. One channel gets the mono type and any
    // other count the stereo type, while numChannels carries the count as given.
    vst2::VstSpeakerArrangement result{};
    result.type = channels == 1 ? vst2::kSpeakerArrMono : vst2::kSpeakerArrStereo;
    result.numChannels = channels;
    return result;
}

#if defined(_WIN32)
namespace
{
void* loadLibrary(std::string path)
{
    // LoadLibrary expects backslashes, so the by-value copy is rewritten: "build/x.dll" becomes
    // "build\x.dll".
    std::replace(path.begin(), path.end(), '/', '\\');
    return LoadLibraryA(path.c_str());
}
} // namespace

Vst2Module::Vst2Module(const std::string& path) : handle(loadLibrary(path))
{
    if (handle == nullptr)
        throw std::runtime_error("cannot load " + path + ": error " + std::to_string(GetLastError()));
}

Vst2Module::~Vst2Module()
{
    FreeLibrary(static_cast<HMODULE>(handle));
}

Vst2Module::EntryPoint Vst2Module::entryPoint(const char* name) const
{
    return reinterpret_cast<EntryPoint>(
        reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name)));
}
#else
// RTLD_NOW resolves the library's symbols here, so a missing one fails the load instead of a later
// call. RTLD_LOCAL keeps its exports from satisfying other libraries.
Vst2Module::Vst2Module(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
{
    if (handle == nullptr)
    {
        // dlerror clears its message when read, so it is called once and kept. It may also give
        // null, which must not reach the string concatenation.
        const char* error = dlerror();
        throw std::runtime_error("cannot load " + path + ": " + (error != nullptr ? error : "unknown error"));
    }
}

Vst2Module::~Vst2Module()
{
    dlclose(handle);
}

Vst2Module::EntryPoint Vst2Module::entryPoint(const char* name) const
{
    return reinterpret_cast<EntryPoint>(dlsym(handle, name));
}
#endif

// Throws only when the entry point is missing. A plug-in that refuses to start returns null, and
// the object is then built with isLoaded() false.
Vst2Plugin::Vst2Plugin(const Vst2Module& module, HostSettings settingsToUse) : settings(settingsToUse)
{
    const auto entry = module.entryPoint(settings.entryName);
    if (entry == nullptr)
        throw std::runtime_error(std::string("module has no entry point ") + settings.entryName);

    // Must be set before the entry point runs, since plug-ins call back, typically for the host
    // version, before they return their descriptor.
    pluginBeingCreated = this;
    plugin = entry(&Vst2Plugin::callback);
    pluginBeingCreated = nullptr;

    if (plugin != nullptr)
    {
        const std::lock_guard<std::mutex> lock(registryLock);
        registry[plugin] = this;
    }
}

Vst2Plugin::~Vst2Plugin()
{
    close();
}

void Vst2Plugin::close()
{
    if (plugin == nullptr)
        return;
    // The entry stays registered during effClose so that callbacks made while closing still find
    // this object. The lock is taken only afterwards, because callback locks the same
    // non-recursive mutex.
    plugin->dispatcher(plugin, vst2::effClose, 0, 0, nullptr, 0.0f);
    const std::lock_guard<std::mutex> lock(registryLock);
    registry.erase(plugin);
    plugin = nullptr;
}

std::intptr_t Vst2Plugin::dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                                   float opt)
{
    return plugin != nullptr ? plugin->dispatcher(plugin, opcode, index, value, ptr, opt) : 0;
}

std::string Vst2Plugin::text(std::int32_t opcode, std::int32_t index)
{
    // Zeroed first, so an opcode the plug-in leaves unanswered gives an empty string. strnlen
    // stops at the buffer's end if no terminator was written.
    std::array<char, textBufferBytes> buffer{};
    dispatch(opcode, index, 0, buffer.data());
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

void Vst2Plugin::setParameter(int index, float value)
{
    if (plugin != nullptr)
        plugin->setParameter(plugin, index, value);
}

float Vst2Plugin::getParameter(int index)
{
    return plugin != nullptr ? plugin->getParameter(plugin, index) : 0.0f;
}

void Vst2Plugin::processReplacing(float** inputs, float** outputs, int numSamples)
{
    if (plugin != nullptr)
        plugin->processReplacing(plugin, inputs, outputs, numSamples);
}

void Vst2Plugin::start(float sampleRate, int blockSize)
{
    // Rate and block size go first, while the plug-in is still suspended; effMainsChanged with
    // value 1 then resumes it.
    dispatch(vst2::effSetSampleRate, 0, 0, nullptr, sampleRate);
    dispatch(vst2::effSetBlockSize, 0, blockSize);
    dispatch(vst2::effMainsChanged, 0, 1);
}

bool Vst2Plugin::setChannels(int channels)
{
    // The input arrangement's address travels in the integer argument and the output's in the
    // pointer. Both are locals, valid for the length of this call.
    auto inputs = speakerArrangement(channels);
    auto outputs = speakerArrangement(channels);
    return dispatch(vst2::effSetSpeakerArrangement, 0, reinterpret_cast<std::intptr_t>(&inputs), &outputs) !=
           0;
}

std::optional<vst2::ERect> Vst2Plugin::editorRect()
{
    // The plug-in answers with a pointer to a rectangle it owns, so the caller gets a copy.
    vst2::ERect* rect = nullptr;
    if (dispatch(vst2::effEditGetRect, 0, 0, &rect) == 0 || rect == nullptr)
        return std::nullopt;
    return *rect;
}

bool Vst2Plugin::openEditor(void* parentWindow)
{
    return dispatch(vst2::effEditOpen, 0, 0, parentWindow) != 0;
}

void Vst2Plugin::closeEditor()
{
    dispatch(vst2::effEditClose);
}

void Vst2Plugin::idleEditor()
{
#if defined(_WIN32)
    // A Windows host's user-interface thread runs a message loop; the editor's windows and timers live on it.
    MSG message;
    // PeekMessage returns at once when the queue is empty, where GetMessage would wait and stall
    // the idle loop.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
#endif
    dispatch(vst2::effEditIdle);
}

void Vst2Plugin::idleEditorFor(std::chrono::milliseconds duration)
{
    // About the pace of a host's idle timer: fast enough for the editor's 40 ms ticks.
    constexpr std::chrono::milliseconds idleInterval{5};
    const auto end = std::chrono::steady_clock::now() + duration;
    // Runs at least once, even for a zero duration. For 12 ms there are at most three passes,
    // starting at about 0, 5 and 10 ms.
    do
    {
        idleEditor();
        std::this_thread::sleep_for(idleInterval);
    } while (std::chrono::steady_clock::now() < end);
}

std::vector<std::uint8_t> Vst2Plugin::getChunk(bool isProgram)
{
    void* data = nullptr;
    // The return value is the byte count, and the data stays in the plug-in's memory, hence the
    // copy below.
    const auto size = dispatch(vst2::effGetChunk, isProgram ? 1 : 0, 0, &data);
    if (data == nullptr || size <= 0)
        return {};
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return {bytes, bytes + size};
}

void Vst2Plugin::setChunk(const std::vector<std::uint8_t>& data, bool isProgram)
{
    // The size goes in value. The const_cast is needed because the dispatcher takes a plain void
    // pointer for reading and writing alike.
    dispatch(vst2::effSetChunk, isProgram ? 1 : 0, static_cast<std::intptr_t>(data.size()),
             const_cast<std::uint8_t*>(data.data()));
}

std::vector<AutomationEvent> Vst2Plugin::automationEvents() const
{
    const std::lock_guard<std::mutex> lock(eventsLock);
    return events;
}

std::vector<EditEvent> Vst2Plugin::editEvents() const
{
    const std::lock_guard<std::mutex> lock(eventsLock);
    return edits;
}

void Vst2Plugin::clearAutomationEvents()
{
    // Both logs are emptied under one lock, so an automation call cannot land in one of them
    // between the two clears.
    const std::lock_guard<std::mutex> lock(eventsLock);
    events.clear();
    edits.clear();
}

std::intptr_t Vst2Plugin::callback(vst2::AEffect* effect, std::int32_t opcode, std::int32_t index,
                                   std::intptr_t value, void* ptr, float opt)
{
    // Fallback owner for calls made during creation, whether the plug-in passes no descriptor or
    // one that is not registered yet.
    Vst2Plugin* owner = pluginBeingCreated;
    if (effect != nullptr)
    {
        const std::lock_guard<std::mutex> lock(registryLock);
        const auto found = registry.find(effect);
        if (found != registry.end())
            owner = found->second;
    }
    // With no instance to ask there are no settings either, so the version query gets the default
    // and other requests get 0.
    if (owner == nullptr)
        return opcode == vst2::audioMasterVersion ? vst2::interfaceVersion : 0;
    return owner->answer(opcode, index, value, ptr, opt);
}

std::intptr_t Vst2Plugin::answer(std::int32_t opcode, std::int32_t index, std::intptr_t, void*, float opt)
{
    switch (opcode)
    {
        case vst2::audioMasterVersion: return settings.version;
        case vst2::audioMasterAutomate:
        {
            const std::lock_guard<std::mutex> lock(eventsLock);
            // Automation goes into both logs; the begin and end calls below go into edits alone,
            // with a value of 0.
            events.push_back({index, opt});
            edits.push_back({opcode, index, opt});
            return 0;
        }
        case vst2::audioMasterBeginEdit:
        case vst2::audioMasterEndEdit:
        {
            const std::lock_guard<std::mutex> lock(eventsLock);
            edits.push_back({opcode, index, 0.0f});
            return 1;
        }
        default: return 0;
    }
}
} // namespace tessary::host
