/*
 * Loads an LV2 plug-in through lilv and drives it as a host would, together with its X11 UI. A
 * world holds the loaded bundles, a cache of URI nodes and the one URI numbering shared by the
 * plug-in and its UI. A plug-in instance is built from that world and reads its control ports
 * straight from the host's own floats, so saving a state, restoring one and a write from the UI
 * all work on the same values. Audio buffers are connected anew for each run. The UI takes the
 * plug-in's instance handle, so the plug-in must outlive it.
 */
#include "testing/Lv2Host.h"

#include <cstring>
#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/parameters/parameters.h>
#include <lv2/state/state.h>
#include <stdexcept>

namespace tessary::host
{
// Both C callbacks get this object's address as their handle, so it must stay where it was built
// for as long as a plug-in or a UI may call them.
UridMap::UridMap()
    : mapData{this, [](LV2_URID_Map_Handle self, const char* uri)
              { return static_cast<UridMap*>(self)->map(uri); }},
      unmapData{this, [](LV2_URID_Unmap_Handle self, LV2_URID urid)
                { return static_cast<UridMap*>(self)->unmap(urid); }}
{
}

// Gives a URI the same number each time it is asked for.
LV2_URID UridMap::map(const char* uri)
{
    const auto found = numbers.find(uri);
    if (found != numbers.end())
        return found->second;
    uris.emplace_back(uri);
    // The size is taken after the append, so numbers start at 1: the first URI is stored at index
    // 0 and gets 1. LV2 reserves 0 for no URID.
    const auto urid = static_cast<LV2_URID>(uris.size());
    numbers.emplace(uri, urid);
    return urid;
}

const char* UridMap::unmap(LV2_URID urid) const
{
    // 0 and numbers not handed out yet give null; 1 reads index 0.
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

namespace
{
std::string folderUri(const std::string& folder)
{
    std::string uri = "file://" + folder;
    return uri.back() == '/' ? uri : uri + "/";
}
} // namespace

Lv2World::Lv2World(const std::string& bundleFolder) : world(lilv_world_new())
{
    loadBundle(bundleFolder);
}

Lv2World::~Lv2World()
{
    // The cached nodes were made from the world, so they are freed before it.
    for (auto& [text, node] : nodes)
        lilv_node_free(node);
    lilv_world_free(world);
}

void Lv2World::loadBundle(const std::string& bundleFolder)
{
    LilvNode* bundle = lilv_new_uri(world, folderUri(bundleFolder).c_str());
    lilv_world_load_bundle(world, bundle);
    lilv_node_free(bundle);
}

const LilvNode* Lv2World::uri(const std::string& text)
{
    // Indexing inserts a null for a new text, which marks a node still to be made. The cache keeps
    // ownership, so callers must not free what they get.
    auto& node = nodes[text];
    if (node == nullptr)
        node = lilv_new_uri(world, text.c_str());
    return node;
}

const LilvPlugin* Lv2World::plugin(const std::string& pluginUri) const
{
    LilvNode* node = lilv_new_uri(world, pluginUri.c_str());
    // The node only serves the lookup. The plug-in found belongs to the world, and is null when no
    // loaded bundle describes the URI.
    const LilvPlugin* found = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node);
    lilv_node_free(node);
    return found;
}

std::vector<std::string> Lv2World::pluginUris() const
{
    std::vector<std::string> result;
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
    LILV_FOREACH(plugins, i, plugins)
    result.emplace_back(lilv_node_as_uri(lilv_plugin_get_uri(lilv_plugins_get(plugins, i))));
    return result;
}

namespace
{
bool portIs(Lv2World& world, const LilvPlugin* plugin, std::uint32_t port, const char* classUri)
{
    return lilv_port_is_a(plugin, lilv_plugin_get_port_by_index(plugin, port), world.uri(classUri));
}
} // namespace

// The feature structures, the options and the connected ports all hold addresses of this object's
// members, so it must not move once built. A missing plug-in or a failed instantiation throws.
Lv2Plugin::Lv2Plugin(Lv2World& worldToUse, const std::string& uri, double sampleRate,
                     std::int32_t maxBlockLength)
    : world(worldToUse), lilvPlugin(world.plugin(uri)), maxBlock(maxBlockLength),
      rate(static_cast<float>(sampleRate))
{
    if (lilvPlugin == nullptr)
        throw std::runtime_error("no plug-in " + uri + " in the bundle");
    const auto count = lilv_plugin_get_num_ports(lilvPlugin);
    // Sized once, before any port is connected: the plug-in keeps pointers to these elements, and
    // a later resize could leave them dangling.
    controls.resize(count);
    std::vector<float> defaults(count);
    // The two nulls skip the minimum and maximum, as only the defaults are wanted.
    lilv_plugin_get_port_ranges_float(lilvPlugin, nullptr, nullptr, defaults.data());
    mapFeature = {LV2_URID__map, world.urids().mapFeature()};
    unmapFeature = {LV2_URID__unmap, world.urids().unmapFeature()};
    auto& urids = world.urids();
    const auto intType = urids.map(LV2_ATOM__Int);
    // Each entry points at a member holding the value. The nominal length is given as the maximum,
    // and the zeroed entry ends the list.
    options = {{LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__minBlockLength), sizeof(minBlock), intType,
                &minBlock},
               {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength), sizeof(maxBlock), intType,
                &maxBlock},
               {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__nominalBlockLength), sizeof(maxBlock),
                intType, &maxBlock},
               {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_PARAMETERS__sampleRate), sizeof(rate),
                urids.map(LV2_ATOM__Float), &rate},
               {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    optionsFeature = {LV2_OPTIONS__options, options.data()};
    boundedBlocksFeature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
    // The null ends the list. It stays a member because saving and restoring a state pass the same
    // features again.
    features = {&mapFeature, &unmapFeature, &optionsFeature, &boundedBlocksFeature, nullptr};
    lilvInstance = lilv_plugin_instantiate(lilvPlugin, sampleRate, features.data());
    if (lilvInstance == nullptr)
        throw std::runtime_error("the plug-in " + uri + " did not instantiate");
    for (std::uint32_t port = 0; port < count; ++port)
    {
        // Control ports are connected here once and for all, starting from their defaults; audio
        // ports are only noted, in port order, for run to connect.
        if (isControl(port))
        {
            controls[port] = defaults[port];
            lilv_instance_connect_port(lilvInstance, port, &controls[port]);
        }
        const bool isAudio = portIs(world, lilvPlugin, port, LV2_CORE__AudioPort);
        if (isAudio && portIs(world, lilvPlugin, port, LV2_CORE__InputPort))
            audioInputPorts.push_back(port);
        if (isAudio && portIs(world, lilvPlugin, port, LV2_CORE__OutputPort))
            audioOutputPorts.push_back(port);
    }
}

Lv2Plugin::~Lv2Plugin()
{
    // An instance must be deactivated before it is freed; this does nothing if it isn't active.
    deactivate();
    lilv_instance_free(lilvInstance);
}

bool Lv2Plugin::isControl(std::uint32_t port) const
{
    return portIs(world, lilvPlugin, port, LV2_CORE__ControlPort);
}

std::uint32_t Lv2Plugin::portIndex(const std::string& symbol) const
{
    LilvNode* node = lilv_new_string(world.get(), symbol.c_str());
    const LilvPort* port = lilv_plugin_get_port_by_symbol(lilvPlugin, node);
    lilv_node_free(node);
    if (port == nullptr)
        throw std::runtime_error("no port " + symbol);
    return lilv_port_get_index(lilvPlugin, port);
}

void Lv2Plugin::activate()
{
    // The flag keeps the calls paired, as LV2 requires: a second activate without a deactivate
    // between them never reaches the plug-in.
    if (!active)
        lilv_instance_activate(lilvInstance);
    active = true;
}

void Lv2Plugin::deactivate()
{
    if (active)
        lilv_instance_deactivate(lilvInstance);
    active = false;
}

// Buffers match the audio ports by position. With two input ports and one input buffer, the second
// port is connected to null; surplus buffers are ignored. The plug-in should be active, and frames
// must stay within the maximum block length announced in the options.
void Lv2Plugin::run(const std::vector<const float*>& inputs, const std::vector<float*>& outputs,
                    std::uint32_t frames)
{
    const auto& ins = audioInputPorts;
    const auto& outs = audioOutputPorts;
    for (std::size_t i = 0; i < ins.size(); ++i)
        lilv_instance_connect_port(lilvInstance, ins[i],
                                   i < inputs.size() ? const_cast<float*>(inputs[i]) : nullptr);
    for (std::size_t i = 0; i < outs.size(); ++i)
        lilv_instance_connect_port(lilvInstance, outs[i], i < outputs.size() ? outputs[i] : nullptr);
    lilv_instance_run(lilvInstance, frames);
}

namespace
{
// What the state callbacks need, since plain C functions cannot capture it. It lives on the
// caller's stack, which is enough because lilv calls back only during the save or restore.
struct PortValues
{
    Lv2Plugin* plugin;
    LV2_URID floatType;
};
} // namespace

LilvState* Lv2Plugin::newState()
{
    PortValues values{this, urids().map(LV2_ATOM__Float)};
    // The four nulls are the directories for files a state may refer to. lilv asks the callback
    // for each control port's value by symbol, and the plug-in adds its own properties through the
    // state interface. The caller must free the result.
    return lilv_state_new_from_instance(
        lilvPlugin, lilvInstance, urids().mapFeature(), nullptr, nullptr, nullptr, nullptr,
        [](const char* symbol, void* data, std::uint32_t* size, std::uint32_t* type) -> const void*
        {
            auto& ports = *static_cast<PortValues*>(data);
            *size = sizeof(float);
            *type = ports.floatType;
            return &ports.plugin->control(symbol);
        },
        &values, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
}

std::string Lv2Plugin::stateText()
{
    LilvState* state = newState();
    const std::string uri = std::string(lilv_node_as_uri(lilv_plugin_get_uri(lilvPlugin))) + "#saved";
    char* text = lilv_state_to_string(world.get(), urids().mapFeature(), urids().unmapFeature(), state,
                                      uri.c_str(), nullptr);
    // lilv returns null when it cannot write the state, which becomes an empty string here.
    std::string result = text != nullptr ? text : "";
    lilv_free(text);
    lilv_state_free(state);
    return result;
}

void Lv2Plugin::restore(const LilvState* state)
{
    PortValues values{this, urids().map(LV2_ATOM__Float)};
    lilv_state_restore(
        state, lilvInstance,
        [](const char* symbol, void* data, const void* value, std::uint32_t size, std::uint32_t type)
        {
            auto& ports = *static_cast<PortValues*>(data);
            // A value of another type or size is skipped, so that port keeps what it held. The
            // bytes are copied as the pointer carries no promise of alignment.
            if (type == ports.floatType && size == sizeof(float))
                std::memcpy(&ports.plugin->control(symbol), value, sizeof(float));
        },
        &values, 0, features.data());
}

// Text that lilv cannot parse throws before the plug-in is touched.
void Lv2Plugin::restore(const std::string& stateText)
{
    LilvState* state = lilv_state_new_from_string(world.get(), urids().mapFeature(), stateText.c_str());
    if (state == nullptr)
        throw std::runtime_error("lilv cannot read the state");
    restore(state);
    lilv_state_free(state);
}

std::string withSwitches(std::string stateText, bool linked, bool bypassed)
{
    // The closing bracket in each key ties the match to the end of the property's URI. The token
    // after it is replaced up to a blank, a line end, a semicolon or a bracket: "#link> false ;"
    // becomes "#link> true ;". A key that isn't in the text is left out, not added.
    for (const auto& [key, on] : {std::pair{"#link>", linked}, std::pair{"#bypass>", bypassed}})
    {
        const auto at = stateText.find(key);
        if (at == std::string::npos)
            continue;
        const auto value = stateText.find_first_not_of(" \t", at + std::strlen(key));
        const auto end = stateText.find_first_of(" \t\n;]", value);
        stateText.replace(value, end - value, on ? "true" : "false");
    }
    return stateText;
}

Lv2Ui::Lv2Ui(Lv2Plugin& pluginToUse, void* parentWindow, bool offerTouch)
    : plugin(pluginToUse), touchData{this, touchFunction}
{
    LilvUIs* uis = lilv_plugin_get_uis(plugin.plugin());
    const LilvUI* ui = nullptr;
    // There is no break, so the last X11 UI listed is the one used.
    LILV_FOREACH(uis, i, uis)
    if (lilv_ui_is_a(lilv_uis_get(uis, i), plugin.hostWorld().uri(LV2_UI__X11UI)))
        ui = lilv_uis_get(uis, i);
    if (ui == nullptr)
    {
        lilv_uis_free(uis);
        throw std::runtime_error("the plug-in has no X11 UI");
    }
    // These nodes belong to the UI list, so everything needed from them is copied before the list
    // is freed below.
    const std::string uiUri = lilv_node_as_uri(lilv_ui_get_uri(ui));
    char* binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
    char* bundle = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_bundle_uri(ui)), nullptr);
    const std::string bundlePath = std::string(bundle) + "/";
    library = dlopen(binary, RTLD_NOW | RTLD_LOCAL);
    lilv_free(binary);
    lilv_free(bundle);
    lilv_uis_free(uis);
    if (library == nullptr)
        throw std::runtime_error("the UI's binary does not load");
    const auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library, "lv2ui_descriptor"));
    // The binary may describe several UIs, numbered from 0 until a null. A missing entry point
    // skips the loop and ends in the same exception as no match.
    for (std::uint32_t index = 0; entry != nullptr && descriptor == nullptr; ++index)
    {
        const auto* candidate = entry(index);
        if (candidate == nullptr)
            break;
        if (uiUri == candidate->URI)
            descriptor = candidate;
    }
    if (descriptor == nullptr)
        throw std::runtime_error("the UI's binary has no descriptor for " + uiUri);
    if (descriptor->extension_data != nullptr)
        idleInterface =
            static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));

    const LV2_Feature parent{LV2_UI__parent, parentWindow};
    // Gives the UI direct access to the running plug-in object, which only works because both live
    // in this process.
    const LV2_Feature instanceAccess{LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(plugin.instance())};
    const LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
    const LV2_Feature touch{LV2_UI__touch, &touchData};
    const LV2_Feature map{LV2_URID__map, plugin.urids().mapFeature()};
    std::vector<const LV2_Feature*> features{&parent, &instanceAccess, &idleFeature, &map};
    if (offerTouch)
        features.push_back(&touch);
    features.push_back(nullptr);
    // This object is passed as the controller, so the UI's writes come back to writeFunction,
    // possibly before this call returns. A null handle does not throw; idle, portEvent and the
    // destructor check for it.
    handle = descriptor->instantiate(descriptor, lilv_node_as_uri(lilv_plugin_get_uri(plugin.plugin())),
                                     bundlePath.c_str(), writeFunction, this, &uiWidget, features.data());
}

Lv2Ui::~Lv2Ui()
{
    // The cleanup code lives in the library, so it must run before the library is closed.
    if (handle != nullptr)
        descriptor->cleanup(handle);
    if (library != nullptr)
        dlclose(library);
}

void Lv2Ui::idle()
{
    if (handle != nullptr && idleInterface != nullptr)
        idleInterface->idle(handle);
}

// Tells the UI about a value without changing the plug-in's port. Protocol 0 means a single plain
// float.
void Lv2Ui::portEvent(std::uint32_t port, float value)
{
    if (handle != nullptr && descriptor->port_event != nullptr)
        descriptor->port_event(handle, port, sizeof(value), 0, &value);
}

void Lv2Ui::writeFunction(LV2UI_Controller controller, std::uint32_t port, std::uint32_t size,
                          std::uint32_t protocol, const void* buffer)
{
    auto& ui = *static_cast<Lv2Ui*>(controller);
    // Anything but a plain float is dropped without being recorded.
    if (protocol != 0 || size != sizeof(float) || buffer == nullptr)
        return;
    float value = 0.0f;
    std::memcpy(&value, buffer, sizeof(value));
    // Recorded whatever the port, while only an existing control port takes the value.
    ui.writes.push_back({port, value});
    // As a host does: the written value is the port's.
    if (port < ui.plugin.portCount() && ui.plugin.isControl(port))
        ui.plugin.control(port) = value;
}

// Grabs and releases are only recorded, in the order they arrive; they change no port.
void Lv2Ui::touchFunction(LV2UI_Feature_Handle handle, std::uint32_t port, bool grabbed)
{
    static_cast<Lv2Ui*>(handle)->touches.push_back({port, grabbed});
}
} // namespace tessary::host
