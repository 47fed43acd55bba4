#pragma once

// An LV2 host on LV2's own host library, lilv, as LV2 hosts load a plug-in: the world reads one bundle only,
// the plug-in is instantiated by its URI with the features hosts pass, its ports are the host's buffers, and
// its state and presets go through lilv's state functions. The editor's UI is opened as an X11 host opens
// one: in a window of the host's, through the UI descriptor, with instance-access and the idle interface.

#include <cstdint>
#include <lilv/lilv.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tessary::host
{
// URIs to numbers and back, as a host keeps them for all its plug-ins.
class UridMap
{
public:
    UridMap();
    UridMap(const UridMap&) = delete;
    UridMap& operator=(const UridMap&) = delete;

    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID urid) const;

    LV2_URID_Map* mapFeature() { return &mapData; }
    LV2_URID_Unmap* unmapFeature() { return &unmapData; }

private:
    std::map<std::string, LV2_URID> numbers;
    std::vector<std::string> uris;
    LV2_URID_Map mapData;
    LV2_URID_Unmap unmapData;
};

class Lv2World
{
public:
    // Reads the bundle at the folder (and nothing else the machine has installed).
    explicit Lv2World(const std::string& bundleFolder);
    ~Lv2World();
    Lv2World(const Lv2World&) = delete;
    Lv2World& operator=(const Lv2World&) = delete;

    // Loads another bundle, such as one of saved presets.
    void loadBundle(const std::string& bundleFolder);

    // The plug-in with the URI, or null.
    const LilvPlugin* plugin(const std::string& uri) const;
    std::vector<std::string> pluginUris() const;

    LilvWorld* get() const { return world; }
    UridMap& urids() { return uridMap; }
    // A node for a URI, owned by the world's list so it lives as long as the world.
    const LilvNode* uri(const std::string& text);

private:
    LilvWorld* world;
    UridMap uridMap;
    std::map<std::string, LilvNode*> nodes;
};

// One plug-in instance, its control ports held by the host. It is given the features LV2 hosts pass: URI
// maps, and the options with the rate and the block lengths the host announces, which are bounded.
class Lv2Plugin
{
public:
    Lv2Plugin(Lv2World& world, const std::string& uri, double sampleRate, std::int32_t maxBlockLength = 4096);
    ~Lv2Plugin();
    Lv2Plugin(const Lv2Plugin&) = delete;
    Lv2Plugin& operator=(const Lv2Plugin&) = delete;

    const LilvPlugin* plugin() const { return lilvPlugin; }
    LilvInstance* instance() const { return lilvInstance; }
    std::uint32_t portCount() const { return static_cast<std::uint32_t>(controls.size()); }
    std::uint32_t portIndex(const std::string& symbol) const;
    bool isControl(std::uint32_t port) const;
    // The audio ports' indices in their order, as the plug-in's Turtle gives them.
    const std::vector<std::uint32_t>& audioInputs() const { return audioInputPorts; }
    const std::vector<std::uint32_t>& audioOutputs() const { return audioOutputPorts; }

    // A control port's value as the host holds it: the plug-in reads it at the next block.
    float& control(std::uint32_t port) { return controls[port]; }
    float& control(const std::string& symbol) { return controls[portIndex(symbol)]; }

    void activate();
    void deactivate();
    // Connects the channels to the audio ports in their order (a null channel leaves a port unconnected) and
    // runs one block.
    void run(const std::vector<const float*>& inputs, const std::vector<float*>& outputs,
             std::uint32_t frames);
    // Runs a block on the ports as they are connected: what an audio thread calls.
    void runOnly(std::uint32_t frames) { lilv_instance_run(lilvInstance, frames); }

    // The instance's state as lilv makes it: the host's port values and the plug-in's own properties.
    LilvState* newState();
    std::string stateText();
    // Restores a state: the plug-in's properties and the ports' values, which come back to the host.
    void restore(const LilvState* state);
    void restore(const std::string& stateText);

    UridMap& urids() { return world.urids(); }
    Lv2World& hostWorld() { return world; }

private:
    Lv2World& world;
    const LilvPlugin* lilvPlugin;
    LilvInstance* lilvInstance = nullptr;
    std::vector<float> controls;
    std::vector<std::uint32_t> audioInputPorts, audioOutputPorts;
    std::vector<const LV2_Feature*> features;
    LV2_Feature mapFeature;
    LV2_Feature unmapFeature;
    std::int32_t minBlock = 1, maxBlock;
    float rate;
    std::vector<LV2_Options_Option> options;
    LV2_Feature optionsFeature;
    LV2_Feature boundedBlocksFeature;
    bool active = false;
};

// A state's text with the plug-in's two switches, its properties LINK and BYPASS, set as given; a text
// without them, as the state's own text.
std::string withSwitches(std::string stateText, bool linked, bool bypassed);

// The plug-in's UI in a window of the host's: what it writes to the ports, and its gestures.
class Lv2Ui
{
public:
    struct Write
    {
        std::uint32_t port;
        float value;
    };
    struct Touch
    {
        std::uint32_t port;
        bool grabbed;
    };

    // Instantiates the plug-in's UI of the given class inside the parent window (an X11 window id).
    Lv2Ui(Lv2Plugin& plugin, void* parentWindow, bool offerTouch = true);
    ~Lv2Ui();
    Lv2Ui(const Lv2Ui&) = delete;
    Lv2Ui& operator=(const Lv2Ui&) = delete;

    bool isOpen() const { return handle != nullptr; }
    // The UI's widget: its X window id.
    LV2UI_Widget widget() const { return uiWidget; }
    // One turn of the UI's loop, as hosts call it many times a second.
    void idle();
    // Tells the UI a control port's new value, as hosts do after automation or a preset.
    void portEvent(std::uint32_t port, float value);

    std::vector<Write> writes;
    std::vector<Touch> touches;

private:
    static void writeFunction(LV2UI_Controller controller, std::uint32_t port, std::uint32_t size,
                              std::uint32_t protocol, const void* buffer);
    static void touchFunction(LV2UI_Feature_Handle handle, std::uint32_t port, bool grabbed);

    Lv2Plugin& plugin;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    const LV2UI_Idle_Interface* idleInterface = nullptr;
    LV2UI_Handle handle = nullptr;
    LV2UI_Widget uiWidget = nullptr;
    LV2UI_Touch touchData;
};
} // namespace tessary::host
