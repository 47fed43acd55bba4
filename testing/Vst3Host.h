#pragma once

// A host's side of the VST3 bundle, on the interface headers of the SDK that Debian's framework package
// carries and nothing of the framework: the bundle's binary loaded and asked for its exported factory, one
// component and its edit controller made and connected as hosts connect them, and what the tests need of
// them: parameters, blocks of stereo audio with the host's parameter changes, the saved state, and the
// editor's view in a window of the host's. Everything runs on the thread that made the plug-in, as a host's
// user-interface thread does; the audio calls may come from there too, as with an offline render. The
// Windows test host builds it; it builds for Linux too (dlopen and ModuleEntry), which is how the Linux
// bundle's state in tests/windows/fixtures was saved.

#include "testing/Rendering.h"
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessary::host
{
// The bundle's binary (Tessary.vst3/Contents/ARCH/Tessary.vst3 or .so), loaded for the object's life.
class Vst3Module
{
public:
    // Throws when the binary does not load or exports no factory.
    explicit Vst3Module(const std::string& binaryPath);
    ~Vst3Module();
    Vst3Module(const Vst3Module&) = delete;
    Vst3Module& operator=(const Vst3Module&) = delete;

    struct ClassInfo
    {
        std::string name;
        std::string category;
        std::string vendor;
        std::string version;
        std::string subCategories;
        std::uint8_t id[16];
    };
    std::vector<ClassInfo> classes() const;
    std::string factoryVendor() const;
    // The factory as the binary exported it (a Steinberg::IPluginFactory).
    void* factory() const { return pluginFactory; }

private:
    void* library = nullptr;
    void* pluginFactory = nullptr;
};

struct Vst3Parameter
{
    std::uint32_t id = 0;
    std::string title;
    double defaultValue = 0.0;
    std::int32_t flags = 0;
    bool isBypass() const;
};

// One instance of the module's audio effect: its component and edit controller, initialised and connected.
class Vst3Plugin
{
public:
    // Throws when the module offers no audio effect or the instance cannot be made.
    explicit Vst3Plugin(const Vst3Module& module);
    ~Vst3Plugin();
    Vst3Plugin(const Vst3Plugin&) = delete;
    Vst3Plugin& operator=(const Vst3Plugin&) = delete;

    // What the edit controller shows, in its order.
    std::vector<Vst3Parameter> parameters() const;
    double parameter(std::uint32_t id) const;
    std::string parameterText(std::uint32_t id, double value) const;
    // Set as hosts set it: on the controller, and to the processor with the next block.
    void setParameter(std::uint32_t id, double value);

    // Stereo in and out, 32-bit samples, at the rate and largest block given, active and processing.
    void start(double sampleRate, int maxBlockSize);
    void stop();
    void process(const float* const inputs[2], float* const outputs[2], int frames);
    // How process() reaches the processor (a Steinberg::Vst::IAudioProcessor and its ProcessData), for a
    // test that calls it as a particular host does; by default an ordinary call.
    using ProcessCall = std::int32_t (*)(void* audioProcessor, void* processData);
    void setProcessCall(ProcessCall call);

    // The component's state as a host stores it with a project, and restored as a host opens a project:
    // the component first, then the same bytes to the controller. False when the component refuses it.
    std::vector<std::uint8_t> state() const;
    bool setState(const std::vector<std::uint8_t>& state);

    // The editor's view attached to a native parent (an HWND), and its size.
    bool openEditor(void* parentWindow);
    void closeEditor();
    std::optional<std::pair<int, int>> editorSize() const;

    // What the controller has told the host: beginEdit, performEdit and endEdit by parameter, and restarts.
    struct HostCall
    {
        enum Kind
        {
            begin,
            perform,
            end,
            restart
        } kind;
        std::uint32_t id;
        double value;
    };
    const std::vector<HostCall>& hostCalls() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts;
};

// As render() for the VST2 module: the rendering's parameters by index, its rate and block size, its
// input through the plug-in block by block, and in its chunk the component's state after the last block.
void render(Vst3Plugin& plugin, Rendering& rendering);
} // namespace tessary::host
