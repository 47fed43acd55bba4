// The LV2 bundle in LV2's own host library, lilv, as LV2 hosts load it: the bundle alone on the path, its two
// plug-ins and their ports as the parameter table says, the audio the VST2 module renders for the same values
// and input, state and presets through lilv's state functions, what hosts get wrong, and the editor's X11 UI
// in a host's window under a private X server.

#include "processor/Identity.h"
#include "testing/BuiltModule.h"
#include "testing/Lv2Host.h"
#include "testing/PanelPixels.h"
#include "testing/Vst2Host.h"
#include "testing/X11HostWindow.h"
#include "testing/XvfbEnvironment.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using tessary::host::Lv2Plugin;
using tessary::host::Lv2Ui;
using tessary::host::Lv2World;
using tessary::host::Vst2Plugin;
using tessary::host::withSwitches;
using tessary::test::module;

testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new tessary::test::XvfbEnvironment);

constexpr double sampleRate = 44100.0;
constexpr std::uint32_t blockSize = 512;
const std::string stereoUri = TESSARY_LV2_URI;
const std::string monoUri = stereoUri + "/mono";

struct Layout
{
    const char* uri;
    const char* name;
    int channels;
};

const Layout layouts[] = {{TESSARY_LV2_URI, "Tessary", 2}, {TESSARY_LV2_URI "/mono", "Tessary Mono", 1}};

// The plug-in's parameters as the VST2 module gives them, in its order: each control port sits at the
// parameter's index, with its name (its ID in the saved state, never renamed) as the symbol and its default.
// (Their display names, the ports' lv2:name, are held to the table in the format tests.)
struct Parameter
{
    std::uint32_t index;
    std::string name;
    float defaultValue;
};

const std::vector<Parameter>& parameters()
{
    static const auto table = []
    {
        Vst2Plugin reference(module());
        const auto chunk = reference.getChunk(false);
        const std::string text(chunk.begin(), chunk.end());
        const std::string idAttribute = "<Parameter id=\"";
        std::vector<Parameter> result;
        for (auto at = text.find(idAttribute); at != std::string::npos; at = text.find(idAttribute, at + 1))
        {
            const auto start = at + idAttribute.size();
            const auto index = static_cast<int>(result.size());
            result.push_back({static_cast<std::uint32_t>(index),
                              text.substr(start, text.find('"', start) - start),
                              reference.getParameter(index)});
        }
        return result;
    }();
    return table;
}

constexpr int numParameters = 11;
constexpr std::uint32_t ldelayPort = 0;

// Settings away from every default.
constexpr float settings[numParameters] = {0.11f, 0.62f, 0.27f, 0.35f, 0.23f, 0.55f,
                                           0.6f,  0.8f,  0.45f, 0.7f,  0.4f};

// Noise bursts and clicks, different on each channel.
std::vector<std::vector<float>> testSignal(int channels, std::size_t frames)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<std::vector<float>> signal(static_cast<std::size_t>(channels), std::vector<float>(frames));
    for (std::size_t channel = 0; channel < signal.size(); ++channel)
        for (std::size_t i = 0; i < frames; ++i)
            signal[channel][i] =
                (i / 2000 + channel) % 5 == 0 ? noise(random) : (i % 9001 == 0 ? 0.9f : 0.0f);
    return signal;
}

float largestDifference(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    float largest = 0.0f;
    for (std::size_t channel = 0; channel < a.size(); ++channel)
        for (std::size_t i = 0; i < a[channel].size(); ++i)
            largest = std::max(largest, std::abs(a[channel][i] - b[channel][i]));
    return largest;
}

bool allFinite(const std::vector<std::vector<float>>& audio)
{
    for (const auto& channel : audio)
        for (const float sample : channel)
            if (!std::isfinite(sample))
                return false;
    return true;
}

// Runs the input through the instance in blocks of the given size, into separate output buffers.
std::vector<std::vector<float>> render(Lv2Plugin& plugin, const std::vector<std::vector<float>>& input,
                                       std::uint32_t frames = blockSize)
{
    auto output = input;
    const auto length = input.front().size();
    for (std::size_t start = 0; start < length; start += frames)
    {
        std::vector<const float*> ins;
        std::vector<float*> outs;
        for (std::size_t channel = 0; channel < input.size(); ++channel)
        {
            ins.push_back(input[channel].data() + start);
            outs.push_back(output[channel].data() + start);
        }
        plugin.run(ins, outs, static_cast<std::uint32_t>(std::min<std::size_t>(frames, length - start)));
    }
    return output;
}

std::vector<std::vector<float>> render(Vst2Plugin& plugin, const std::vector<std::vector<float>>& input)
{
    plugin.start(static_cast<float>(sampleRate), static_cast<int>(blockSize));
    auto audio = input;
    for (std::size_t start = 0; start < audio.front().size(); start += blockSize)
    {
        float* channels[2] = {audio.front().data() + start, audio.back().data() + start};
        plugin.processReplacing(
            channels, channels,
            static_cast<int>(std::min<std::size_t>(blockSize, audio.front().size() - start)));
    }
    return audio;
}

void apply(Lv2Plugin& plugin)
{
    for (const auto& parameter : parameters())
        plugin.control(parameter.index) = settings[parameter.index];
}

std::string nodeText(const LilvNode* node)
{
    return node == nullptr ? "(none)" : lilv_node_as_string(node);
}

class Lv2Test : public testing::Test
{
protected:
    Lv2World world{TESSARY_LV2_BUNDLE};
};

TEST_F(Lv2Test, BundleHoldsTheStereoAndTheMonoPluginByTheProjectsIdentity)
{
    auto uris = world.pluginUris();
    std::sort(uris.begin(), uris.end());
    EXPECT_EQ(uris, (std::vector<std::string>{stereoUri, monoUri}));
    for (const auto& layout : layouts)
    {
        SCOPED_TRACE(layout.uri);
        const auto* plugin = world.plugin(layout.uri);
        ASSERT_NE(plugin, nullptr);
        const auto value = [&](const char* predicate)
        {
            LilvNodes* values = lilv_plugin_get_value(plugin, world.uri(predicate));
            const auto text = values != nullptr ? nodeText(lilv_nodes_get_first(values)) : "(none)";
            lilv_nodes_free(values);
            return text;
        };
        LilvNode* name = lilv_plugin_get_name(plugin);
        EXPECT_EQ(nodeText(name), layout.name);
        lilv_node_free(name);
        LilvNode* author = lilv_plugin_get_author_name(plugin);
        EXPECT_EQ(nodeText(author), tessary::identity::vendor);
        lilv_node_free(author);
        EXPECT_EQ(value("http://usefulinc.com/ns/doap#license"), "http://spdx.org/licenses/GPL-3.0-or-later");
        // Project 1.0.0: a release, even in both parts and never minor version 0.
        EXPECT_EQ(value(LV2_CORE__minorVersion), "2");
        EXPECT_EQ(value(LV2_CORE__microVersion), "0");
        EXPECT_TRUE(lilv_plugin_has_feature(plugin, world.uri(LV2_CORE__hardRTCapable)));
        EXPECT_TRUE(lilv_plugin_has_extension_data(plugin, world.uri(LV2_STATE__interface)));
        // The editor, for both.
        LilvUIs* uis = lilv_plugin_get_uis(plugin);
        ASSERT_EQ(lilv_uis_size(uis), 1u);
        const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
        EXPECT_TRUE(lilv_ui_is_a(ui, world.uri(LV2_UI__X11UI)));
        lilv_uis_free(uis);
    }
}

// Controls first at the parameters' own indices: symbol the name, range 0..1 and the default; then the audio
// ports in one group per direction.
TEST_F(Lv2Test, PortsAreWhatTheParameterTableSays)
{
    for (const auto& layout : layouts)
    {
        SCOPED_TRACE(layout.uri);
        Lv2Plugin plugin(world, layout.uri, sampleRate);
        const auto* lilvPlugin = plugin.plugin();
        ASSERT_EQ(plugin.portCount(), static_cast<std::uint32_t>(numParameters + 2 * layout.channels));
        ASSERT_EQ(parameters().size(), static_cast<std::size_t>(numParameters));
        for (const auto& info : parameters())
        {
            SCOPED_TRACE(info.name);
            const auto index = info.index;
            const LilvPort* port = lilv_plugin_get_port_by_index(lilvPlugin, index);
            EXPECT_TRUE(plugin.isControl(index));
            EXPECT_TRUE(lilv_port_is_a(lilvPlugin, port, world.uri(LV2_CORE__InputPort)));
            EXPECT_EQ(nodeText(lilv_port_get_symbol(lilvPlugin, port)), info.name);
            LilvNode* name = lilv_port_get_name(lilvPlugin, port);
            EXPECT_NE(nodeText(name), "(none)");
            lilv_node_free(name);
            LilvNode *defaultValue = nullptr, *minimum = nullptr, *maximum = nullptr;
            lilv_port_get_range(lilvPlugin, port, &defaultValue, &minimum, &maximum);
            EXPECT_EQ(lilv_node_as_float(defaultValue), info.defaultValue);
            EXPECT_EQ(lilv_node_as_float(minimum), 0.0f);
            EXPECT_EQ(lilv_node_as_float(maximum), 1.0f);
            for (auto* node : {defaultValue, minimum, maximum})
                lilv_node_free(node);
            // The host's copy starts at the default.
            EXPECT_EQ(plugin.control(index), info.defaultValue);
        }
        const auto inputs = plugin.audioInputs();
        const auto outputs = plugin.audioOutputs();
        EXPECT_EQ(inputs.size(), static_cast<std::size_t>(layout.channels));
        EXPECT_EQ(outputs.size(), static_cast<std::size_t>(layout.channels));
        const char* designations[] = {layout.channels == 2 ? LV2_PORT_GROUPS__left : LV2_PORT_GROUPS__center,
                                      LV2_PORT_GROUPS__right};
        for (const auto& [ports, mainGroup] :
             {std::pair{inputs, LV2_PORT_GROUPS__mainInput}, std::pair{outputs, LV2_PORT_GROUPS__mainOutput}})
        {
            LilvNodes* main = lilv_plugin_get_value(lilvPlugin, world.uri(mainGroup));
            ASSERT_NE(main, nullptr) << mainGroup;
            const auto group = nodeText(lilv_nodes_get_first(main));
            lilv_nodes_free(main);
            for (std::size_t channel = 0; channel < ports.size(); ++channel)
            {
                const LilvPort* port = lilv_plugin_get_port_by_index(lilvPlugin, ports[channel]);
                LilvNode* portGroup = lilv_port_get(lilvPlugin, port, world.uri(LV2_PORT_GROUPS__group));
                EXPECT_EQ(nodeText(portGroup), group);
                lilv_node_free(portGroup);
                LilvNode* designation = lilv_port_get(lilvPlugin, port, world.uri(LV2_CORE__designation));
                EXPECT_EQ(nodeText(designation), designations[channel]);
                lilv_node_free(designation);
            }
        }
    }
}

TEST_F(Lv2Test, RendersWhatTheVst2ModuleRendersForTheSameValuesAndInput)
{
    for (const auto& layout : layouts)
    {
        SCOPED_TRACE(layout.uri);
        const auto input = testSignal(layout.channels, static_cast<std::size_t>(3.0 * sampleRate));
        Vst2Plugin reference(module());
        ASSERT_TRUE(reference.setChannels(layout.channels));
        for (int index = 0; index < numParameters; ++index)
            reference.setParameter(index, settings[index]);
        const auto expected = render(reference, input);
        ASSERT_GT(largestDifference(expected, input), 0.1f) << "the settings must change the audio";

        Lv2Plugin plugin(world, layout.uri, sampleRate);
        apply(plugin);
        plugin.activate();
        EXPECT_LE(largestDifference(render(plugin, input), expected), 1.0e-6f);
    }
}

// LINK and BYPASS are the plug-in's state; every port's value is the host's, saved beside them. A new
// instance given the state holds all of it, and with BYPASS passes the input through.
TEST_F(Lv2Test, SavedStateRestoresEveryPortValueLinkAndBypassIntoANewInstance)
{
    const auto input = testSignal(2, blockSize * 8);
    for (const bool on : {true, false})
    {
        SCOPED_TRACE(on ? "switches on" : "switches off");
        Lv2Plugin source(world, stereoUri, sampleRate);
        apply(source);
        source.restore(withSwitches(source.stateText(), on, on));
        const auto saved = source.stateText();
        for (const char* key : {"#link>", "#bypass>"})
            EXPECT_NE(saved.find(key), std::string::npos) << key << " in " << saved;
        EXPECT_EQ(withSwitches(saved, on, on), saved) << saved;

        Lv2Plugin target(world, stereoUri, sampleRate);
        target.restore(saved);
        for (const auto& info : parameters())
            EXPECT_EQ(target.control(info.index), settings[info.index]) << info.name;
        EXPECT_EQ(target.stateText(), saved);
        target.activate();
        EXPECT_EQ(largestDifference(render(target, input), input) == 0.0f, on) << "BYPASS passes the audio";
    }
}

// LINK and BYPASS come back only as the booleans the plug-in saved: a state holding them as anything else,
// or not at all, leaves both as they were.
TEST_F(Lv2Test, SwitchesOfAnotherTypeOrMissingInTheStateChangeNothing)
{
    // Each as it would read if taken for the switch turned the other way: off, then on.
    const struct
    {
        const char* what;
        const char* off;
        const char* on;
    } others[] = {
        {"an integer", "0", "1"},
        {"a float", "\"0\"^^<http://www.w3.org/2001/XMLSchema#float>",
         "\"1\"^^<http://www.w3.org/2001/XMLSchema#float>"},
        {"a decimal", "0.0", "1.0"},
        {"a string", "\"false\"", "\"true\""},
        {"a URI", "<http://kessmark.example/off>", "<http://kessmark.example/on>"},
    };
    for (const bool on : {true, false})
    {
        Lv2Plugin plugin(world, stereoUri, sampleRate);
        apply(plugin);
        plugin.restore(withSwitches(plugin.stateText(), on, on));
        const auto before = plugin.stateText();
        const auto replaced = [&](const char* value)
        {
            auto state = before;
            for (const std::string key : {"#link> ", "#bypass> "})
            {
                const auto at = state.find(key + (on ? "true" : "false"));
                if (at == std::string::npos)
                    return "(no " + key + ")";
                state.replace(at + key.size(), on ? 4 : 5, value);
            }
            return state;
        };
        for (const auto& other : others)
        {
            SCOPED_TRACE(std::string(other.what) + (on ? " with the switches on" : " with the switches off"));
            plugin.restore(replaced(on ? other.off : other.on));
            EXPECT_EQ(plugin.stateText(), before);
        }
        SCOPED_TRACE("no switches");
        auto withoutSwitches = before;
        withoutSwitches.erase(withoutSwitches.find("state:state"));
        withoutSwitches.erase(withoutSwitches.find_last_not_of(" \t\n;") + 1);
        plugin.restore(withoutSwitches + " .\n");
        EXPECT_EQ(plugin.stateText(), before);
    }
}

// A preset as hosts keep them: a bundle of its own on disk, found by the world and loaded from its file.
TEST_F(Lv2Test, PresetFileLoads)
{
    const auto folder =
        std::filesystem::temp_directory_path() / ("tessary-presets-" + std::to_string(getpid()));
    const auto bundle = (folder / "Echoes.preset.lv2").string();
    {
        Lv2Plugin source(world, stereoUri, sampleRate);
        apply(source);
        source.restore(withSwitches(source.stateText(), true, true));
        LilvState* state = source.newState();
        lilv_state_set_label(state, "Echoes");
        ASSERT_EQ(lilv_state_save(world.get(), world.urids().mapFeature(), world.urids().unmapFeature(),
                                  state, "http://kessmark.example/presets/echoes", bundle.c_str(),
                                  "echoes.ttl"),
                  0);
        lilv_state_free(state);
    }

    Lv2World presets(TESSARY_LV2_BUNDLE);
    presets.loadBundle(bundle);
    LilvState* preset = lilv_state_new_from_file(presets.get(), presets.urids().mapFeature(),
                                                 presets.uri("http://kessmark.example/presets/echoes"),
                                                 (bundle + "/echoes.ttl").c_str());
    ASSERT_NE(preset, nullptr);
    EXPECT_STREQ(lilv_state_get_label(preset), "Echoes");
    Lv2Plugin target(presets, stereoUri, sampleRate);
    target.restore(preset);
    lilv_state_free(preset);
    for (const auto& info : parameters())
        EXPECT_EQ(target.control(info.index), settings[info.index]) << info.name;
    const auto input = testSignal(2, blockSize * 4);
    target.activate();
    EXPECT_EQ(largestDifference(render(target, input), input), 0.0f) << "the preset's BYPASS";
    std::filesystem::remove_all(folder);
}

// What hosts get wrong, then a clean passage: nothing crashes, no output sample is anything but a number,
// and what the mistake left in the echoes is a number too.
struct Mistake
{
    const char* what;
    std::function<void(Lv2Plugin&, const std::vector<std::vector<float>>&)> make;
    bool activated = true;
};

TEST_F(Lv2Test, SurvivesWhatHostsGetWrong)
{
    const auto passage = testSignal(2, static_cast<std::size_t>(sampleRate));
    const auto run = [&](Lv2Plugin& plugin, const std::vector<const float*>& ins,
                         const std::vector<float*>& outs, std::uint32_t frames)
    { plugin.run(ins, outs, frames); };
    const auto withControl = [&](float value)
    {
        return [&, value](Lv2Plugin& plugin, const std::vector<std::vector<float>>& input)
        {
            for (const auto& info : parameters())
                plugin.control(info.index) = value;
            EXPECT_TRUE(allFinite(render(plugin, input))) << "with every control at " << value;
            apply(plugin);
        };
    };
    const Mistake mistakes[] = {
        {"inputs left unconnected",
         [&](Lv2Plugin& plugin, const std::vector<std::vector<float>>&)
         {
             std::vector<float> out(blockSize), other(blockSize);
             run(plugin, {nullptr, nullptr}, {out.data(), other.data()}, blockSize);
             EXPECT_TRUE(
                 std::all_of(out.begin(), out.end(), [](float sample) { return std::isfinite(sample); }));
         }},
        {"outputs left unconnected",
         [&](Lv2Plugin& plugin, const std::vector<std::vector<float>>& input) {
             run(plugin, {input[0].data(), input[1].data()}, {nullptr, nullptr}, blockSize);
         }},
        {"nothing connected",
         [&](Lv2Plugin& plugin, const std::vector<std::vector<float>>&) {
             run(plugin, {nullptr, nullptr}, {nullptr, nullptr}, blockSize);
         }},
        {"a block of a whole second, longer than the host announced",
         [&](Lv2Plugin& plugin, const std::vector<std::vector<float>>& input)
         { EXPECT_TRUE(allFinite(render(plugin, input, static_cast<std::uint32_t>(input[0].size())))); }},
        {"controls at NaN", withControl(std::numeric_limits<float>::quiet_NaN())},
        {"controls at -NaN", withControl(-std::numeric_limits<float>::quiet_NaN())},
        {"controls at infinity", withControl(std::numeric_limits<float>::infinity())},
        {"controls at minus infinity", withControl(-std::numeric_limits<float>::infinity())},
        {"controls far outside 0..1", withControl(1.0e30f)},
        {"blocks without an activate", [](Lv2Plugin&, const std::vector<std::vector<float>>&) {}, false},
    };
    for (const auto& mistake : mistakes)
    {
        SCOPED_TRACE(mistake.what);
        Lv2Plugin plugin(world, stereoUri, sampleRate);
        apply(plugin);
        if (mistake.activated)
            plugin.activate();
        mistake.make(plugin, passage);
        const auto after = render(plugin, passage);
        EXPECT_TRUE(allFinite(after));
        EXPECT_GT(largestDifference(after, passage), 0.01f) << "the echoes go on";
    }
}

// A block longer than the host announced renders what blocks of the usual size render, and an unconnected
// input is silence.
TEST_F(Lv2Test, LongBlocksAndUnconnectedInputsRenderAsTheirUsualCounterparts)
{
    const auto input = testSignal(2, static_cast<std::size_t>(sampleRate));
    Lv2Plugin usual(world, stereoUri, sampleRate), long_(world, stereoUri, sampleRate);
    for (auto* plugin : {&usual, &long_})
    {
        apply(*plugin);
        plugin->activate();
    }
    EXPECT_EQ(largestDifference(render(long_, input, static_cast<std::uint32_t>(input[0].size())),
                                render(usual, input)),
              0.0f);

    const std::vector<std::vector<float>> silence(2, std::vector<float>(blockSize * 16));
    Lv2Plugin silent(world, stereoUri, sampleRate), unconnected(world, stereoUri, sampleRate);
    for (auto* plugin : {&silent, &unconnected})
    {
        apply(*plugin);
        plugin->activate();
    }
    // Echoes of a click first, so the silence that follows has something to carry.
    auto click = silence;
    click[0][0] = click[1][0] = 1.0f;
    render(silent, click);
    render(unconnected, click);
    const auto expected = render(silent, silence);
    auto output = silence;
    for (std::size_t start = 0; start < output[0].size(); start += blockSize)
        unconnected.run({nullptr, nullptr}, {output[0].data() + start, output[1].data() + start}, blockSize);
    EXPECT_EQ(largestDifference(output, expected), 0.0f);
    EXPECT_GT(largestDifference(output, silence), 0.0f) << "the click's echoes";
}

class Lv2EditorTest : public Lv2Test
{
protected:
    tessary::host::X11HostWindow window{tessary::identity::editorWidth, tessary::identity::editorHeight};
    Lv2Plugin plugin{world, stereoUri, sampleRate};

    // Turns the UI's loop until the condition holds, as a host's idle calls do; false after 10 s without.
    static bool idleUntil(Lv2Ui& ui, const std::function<bool()>& condition)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            ui.idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    bool showsThePanel(Lv2Ui& ui) const
    {
        return idleUntil(ui,
                         [this]
                         {
                             const auto pixels = window.grabEditor();
                             return pixels.width == tessary::identity::editorWidth &&
                                    pixels.height == tessary::identity::editorHeight &&
                                    tessary::test::looksLike(pixels, 20, 440, tessary::test::panelGrey);
                         });
    }
};

TEST_F(Lv2EditorTest, OpensInTheHostsWindowAtThePanelSize)
{
    Lv2Ui ui(plugin, window.parentHandle());
    ASSERT_TRUE(ui.isOpen());
    EXPECT_NE(ui.widget(), nullptr);
    EXPECT_TRUE(showsThePanel(ui));
    EXPECT_EQ(window.countEmbeddedWindows(), 1);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ui.widget()), window.embeddedWindow());
    EXPECT_TRUE(ui.writes.empty()) << "opening the editor changes nothing";
}

// A slider drag reaches the host as port writes of that control, inside one gesture where the host offers
// touch; without touch the writes still come.
TEST_F(Lv2EditorTest, SliderDragWritesThePortInOneGesture)
{
    for (const bool offerTouch : {true, false})
    {
        SCOPED_TRACE(offerTouch ? "with ui:touch" : "without ui:touch");
        Lv2Plugin dragged(world, stereoUri, sampleRate);
        Lv2Ui ui(dragged, window.parentHandle(), offerTouch);
        ASSERT_TRUE(showsThePanel(ui));
        window.drag(60, 108, 250, 108, 8);
        window.movePointerAway();
        ASSERT_TRUE(
            idleUntil(ui, [&] { return !ui.writes.empty() && (!offerTouch || ui.touches.size() >= 2); }));
        for (const auto& write : ui.writes)
            EXPECT_EQ(write.port, ldelayPort);
        EXPECT_GT(dragged.control("ldelay"), 0.5f);
        if (offerTouch)
        {
            ASSERT_EQ(ui.touches.size(), 2u);
            EXPECT_EQ(ui.touches.front().port, ldelayPort);
            EXPECT_TRUE(ui.touches.front().grabbed);
            EXPECT_FALSE(ui.touches.back().grabbed);
        }
        else
        {
            EXPECT_TRUE(ui.touches.empty());
        }
    }
}

// A value the host puts on a port reaches the editor: the left delay's readout shows it.
TEST_F(Lv2EditorTest, PortEventsReachTheEditor)
{
    Lv2Ui ui(plugin, window.parentHandle());
    ASSERT_TRUE(showsThePanel(ui));
    const auto readout = [this]
    {
        const auto pixels = window.grabEditor();
        std::vector<std::uint32_t> area;
        for (int y = 72; y < 96; ++y)
            for (int x = 80; x < 127; ++x)
                area.push_back(pixels.at(x, y));
        return area;
    };
    ASSERT_TRUE(idleUntil(ui, [&] { return !readout().empty(); }));
    const auto before = readout();
    ui.portEvent(ldelayPort, 0.1f);
    EXPECT_TRUE(idleUntil(ui, [&] { return readout() != before; })) << "the readout still shows 500 ms";
    EXPECT_TRUE(ui.writes.empty()) << "the host's own value is not written back";
}
} // namespace

// Hosts open and close an editor many times while the audio runs: each opens in the host's window and
// closing it leaves no window behind.
namespace
{
// What the X server holds once the plug-in's own connection has caught up: a closed editor's window goes
// when the framework next flushes its requests, which a busy machine can delay.
bool soon(const std::function<bool()>& condition)
{
    for (int poll = 0; poll < 250 && !condition(); ++poll)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return condition();
}

int settled(const std::function<int()>& count)
{
    int last = count();
    for (int poll = 0; poll < 100; ++poll)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int next = count();
        if (next == last)
            break;
        last = next;
    }
    return last;
}

TEST_F(Lv2EditorTest, OpensAndClosesRepeatedlyWhileTheAudioRuns)
{
    std::vector<std::vector<float>> in(2, std::vector<float>(blockSize, 0.25f)), out = in;
    const auto inputs = plugin.audioInputs();
    const auto outputs = plugin.audioOutputs();
    for (std::size_t channel = 0; channel < inputs.size(); ++channel)
    {
        lilv_instance_connect_port(plugin.instance(), inputs[channel], in[channel].data());
        lilv_instance_connect_port(plugin.instance(), outputs[channel], out[channel].data());
    }
    plugin.activate();
    std::atomic<bool> running{true};
    std::atomic<bool> finite{true};
    std::thread audio(
        [&]
        {
            while (running.load())
            {
                plugin.runOnly(blockSize);
                for (const auto& channel : out)
                    if (!std::all_of(channel.begin(), channel.end(),
                                     [](float sample) { return std::isfinite(sample); }))
                        finite = false;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    int windowsAfterFirst = -1;
    for (int cycle = 0; cycle < 30; ++cycle)
    {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        {
            Lv2Ui ui(plugin, window.parentHandle());
            ASSERT_TRUE(ui.isOpen());
            if (cycle % 10 == 0)
            {
                EXPECT_TRUE(showsThePanel(ui));
            }
            for (int turn = 0; turn < 3; ++turn)
                ui.idle();
        }
        EXPECT_TRUE(soon([this] { return window.countEmbeddedWindows() == 0; }))
            << "the editor's window stays";
        if (windowsAfterFirst < 0)
            windowsAfterFirst = settled([this] { return window.countAllWindows(); });
    }
    EXPECT_EQ(settled([this] { return window.countAllWindows(); }), windowsAfterFirst);
    running = false;
    audio.join();
    EXPECT_TRUE(finite.load());
}
} // namespace

// A host may ask for a second UI of an instance whose editor is open: the instance has one editor, which the
// open UI keeps, and closing both UIs leaves the instance whole for a UI opened afterwards.
namespace
{
TEST_F(Lv2EditorTest, ASecondUiOfAnInstanceLeavesTheOpenEditorAlone)
{
    {
        Lv2Ui first(plugin, window.parentHandle());
        ASSERT_TRUE(first.isOpen());
        {
            Lv2Ui second(plugin, window.parentHandle());
            EXPECT_FALSE(second.isOpen()) << "the instance's one editor is the open UI's";
        }
        EXPECT_TRUE(showsThePanel(first));
    }
    Lv2Ui again(plugin, window.parentHandle());
    ASSERT_TRUE(again.isOpen());
    EXPECT_TRUE(showsThePanel(again));
}
} // namespace
