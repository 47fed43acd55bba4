// The VST3 and LV2 bundles as hosts get them: loaded through the framework's own plug-in hosting, compared
// with the VST2 module loaded through its entry point. Same identity, parameters, audio and saved state, and
// the same editor.

#include "processor/Identity.h"
#include "processor/Parameters.h"
#include "testing/BuiltModule.h"
#include "testing/HostedStates.h"
#include "testing/StateChunks.h"
#include "testing/Vst2Host.h"
#include "testing/X11HostWindow.h"
#include "testing/XvfbEnvironment.h"
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

// The function the framework's plug-in clients turn the message loop with when the host drives it.
namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace
{
using tessary::host::Vst2Module;
using tessary::host::Vst2Plugin;
using namespace tessary::test::hosted;

testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new tessary::test::XvfbEnvironment);

constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;
constexpr int numParameters = 11;

using tessary::test::module;

// How each hosting format wraps the plug-in's own chunk in the state it hands a host. VST3: the chunk is
// the component's state, in base64 in the host's XML. LV2: the chunk is a base64 string property in the
// state's Turtle text.
struct Format
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> create;
    // What the hosting finds the plug-in by: the VST3 bundle's path, or the LV2 plug-in's URI among the
    // bundles the hosting found in ~/.lv2 when it started.
    std::string location;
    std::function<Chunk(const juce::MemoryBlock& hostState)> chunkOf;
    std::function<juce::MemoryBlock(const Chunk& chunk, const juce::MemoryBlock& templateState)> wrap;
    // The framework's LV2 hosting reads no version and LV2 knows no tail: hosts run the plug-in on.
    const char* version;
    double tailSeconds;
    // LV2 has no order of parameters and no call for a value's text: its hosts sort the parameters by their
    // URIs and write the numbers themselves.
    bool pluginOrderAndTexts;
    // The framework's VST3 client adds the host's own bypass switch; LV2 hosts get the eleven controls only.
    bool hostBypass;
    // A port holding NaN is saved by LV2's state library without a value, so the project reopens with the
    // port's default there.
    bool savesNaN;
};

const std::vector<Format>& formats()
{
    static const std::vector<Format> table{
        {"VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); }, TESSARY_VST3_BUNDLE, vst3ChunkOf,
         vst3Wrap, "1.0.0", std::numeric_limits<double>::infinity(), true, true, true},
        {"LV2", [] { return std::make_unique<juce::LV2PluginFormat>(); }, TESSARY_LV2_URI, lv2ChunkOf,
         lv2Wrap, "", 0.0, false, false, false},
    };
    return table;
}

// Settings away from every default, the same for every format.
constexpr float settings[numParameters] = {0.11f, 0.62f, 0.27f, 0.35f, 0.23f, 0.55f,
                                           0.6f,  0.8f,  0.45f, 0.7f,  0.4f};

// Noise bursts and clicks, different on the two channels, in blocks of the host's size.
juce::AudioBuffer<float> testSignal(int channels, int frames)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    juce::AudioBuffer<float> signal(channels, frames);
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < frames; ++i)
            signal.setSample(channel, i,
                             (i / 2000 + channel) % 5 == 0 ? noise(random) : (i % 9001 == 0 ? 0.9f : 0.0f));
    return signal;
}

class FormatsTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Bundles installed for the user must not stand in for the ones under test.
        home = std::make_unique<juce::TemporaryFile>();
        home->getFile().createDirectory();
        setenv("HOME", home->getFile().getFullPathName().toRawUTF8(), 1);
        // LV2 hosts find bundles in the folders they search, as a user's ~/.lv2 holds the installed one.
        home->getFile().getChildFile(".lv2").createDirectory();
        juce::File(TESSARY_LV2_BUNDLE)
            .createSymbolicLink(home->getFile().getChildFile(".lv2/Tessary.lv2"), true);
        // One framework session for all the tests, as a host has.
        framework.emplace();
    }

    static void TearDownTestSuite()
    {
        framework.reset();
        home->getFile().deleteRecursively();
        home.reset();
    }

    std::unique_ptr<juce::AudioPluginInstance> load(const Format& format)
    {
        auto& formatHost = hostingFor(format);
        const juce::String identifier = format.location;
        juce::OwnedArray<juce::PluginDescription> descriptions;
        formatHost.findAllTypesForFile(descriptions, identifier);
        if (descriptions.size() != 1)
        {
            ADD_FAILURE() << descriptions.size() << " plug-ins in " << identifier;
            return nullptr;
        }
        description = *descriptions[0];
        juce::String error;
        auto instance = formatHost.createInstanceFromDescription(description, sampleRate, blockSize, error);
        EXPECT_TRUE(error.isEmpty()) << error;
        return instance;
    }

    juce::AudioPluginFormat& hostingFor(const Format& format)
    {
        auto& slot = hosting[format.name];
        if (slot == nullptr)
            slot = format.create();
        return *slot;
    }

    // Turns the message loop for a moment, as a host's user-interface thread does.
    static void settle()
    {
        const auto end = juce::Time::getMillisecondCounter() + 50;
        while (juce::Time::getMillisecondCounter() < end)
            if (!juce::dispatchNextMessageOnSystemQueue(true))
                juce::Thread::sleep(2);
    }

    // The plug-in's own parameters in the VST2 module's order, found by the display names these formats show
    // (LV2: its lv2:name): not the bypass switch the framework's VST3 client adds for hosts.
    static juce::Array<juce::AudioProcessorParameter*> pluginParameters(juce::AudioPluginInstance& instance)
    {
        juce::Array<juce::AudioProcessorParameter*> inOrder;
        for (const auto& info : tessary::parameterTable)
            for (auto* parameter : instance.getParameters())
                if (parameter->getName(64) == info.displayName)
                    inOrder.add(parameter);
        return inOrder;
    }

    static void apply(juce::AudioPluginInstance& instance)
    {
        const auto parameters = pluginParameters(instance);
        ASSERT_EQ(parameters.size(), numParameters);
        for (int index = 0; index < numParameters; ++index)
            parameters.getUnchecked(index)->setValue(settings[index]);
    }

    // Hosts prepare an instance before they set anything: preparing may start it anew from its state.
    static std::unique_ptr<juce::AudioPluginInstance>
    prepared(std::unique_ptr<juce::AudioPluginInstance> instance)
    {
        if (instance != nullptr)
            instance->prepareToPlay(sampleRate, blockSize);
        return instance;
    }

    static juce::AudioBuffer<float> render(juce::AudioPluginInstance& instance,
                                           const juce::AudioBuffer<float>& input)
    {
        auto audio = input;
        juce::MidiBuffer midi;
        for (int start = 0; start < audio.getNumSamples(); start += blockSize)
        {
            juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), audio.getNumChannels(), start,
                                           std::min(blockSize, audio.getNumSamples() - start));
            instance.processBlock(block, midi);
        }
        return audio;
    }

    static juce::AudioBuffer<float> render(Vst2Plugin& plugin, const juce::AudioBuffer<float>& input)
    {
        plugin.start(static_cast<float>(sampleRate), blockSize);
        auto audio = input;
        for (int start = 0; start < audio.getNumSamples(); start += blockSize)
        {
            float* channels[2] = {audio.getWritePointer(0) + start,
                                  audio.getWritePointer(audio.getNumChannels() - 1) + start};
            plugin.processReplacing(channels, channels, std::min(blockSize, audio.getNumSamples() - start));
        }
        return audio;
    }

    static float largestDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        float largest = 0.0f;
        for (int channel = 0; channel < a.getNumChannels(); ++channel)
            for (int i = 0; i < a.getNumSamples(); ++i)
                largest = std::max(largest, std::abs(a.getSample(channel, i) - b.getSample(channel, i)));
        return largest;
    }

    // A VST2 chunk with the test settings and both editor switches on: LINK and BYPASS.
    static Chunk vst2ChunkWithSwitchesOn()
    {
        Vst2Plugin plugin(module());
        for (int index = 0; index < numParameters; ++index)
            plugin.setParameter(index, settings[index]);
        const auto chunk = plugin.getChunk(false);
        auto xml = juce::AudioProcessor::getXmlFromBinary(chunk.data(), static_cast<int>(chunk.size()));
        xml->setAttribute("linked", 1);
        xml->setAttribute("bypassed", 1);
        juce::MemoryBlock changed;
        juce::AudioProcessor::copyXmlToBinary(*xml, changed);
        return bytesOf(changed);
    }

    std::map<std::string, std::unique_ptr<juce::AudioPluginFormat>> hosting;
    juce::PluginDescription description;
    static std::unique_ptr<juce::TemporaryFile> home;
    static std::optional<juce::ScopedJuceInitialiser_GUI> framework;
};

std::unique_ptr<juce::TemporaryFile> FormatsTest::home;
std::optional<juce::ScopedJuceInitialiser_GUI> FormatsTest::framework;

TEST_F(FormatsTest, EachBundleLoadsWithTheIdentity)
{
    for (const auto& format : formats())
    {
        SCOPED_TRACE(format.name);
        const auto instance = load(format);
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(description.name, "Tessary");
        EXPECT_EQ(description.manufacturerName, "KESSMARK");
        EXPECT_EQ(description.version, format.version);
        EXPECT_FALSE(description.isInstrument);
        EXPECT_EQ(instance->getTotalNumInputChannels(), 2);
        EXPECT_EQ(instance->getTotalNumOutputChannels(), 2);
        EXPECT_EQ(instance->getLatencySamples(), 0);
        // The echoes may ring forever: the framework's clients must not cut them.
        EXPECT_EQ(instance->getTailLengthSeconds(), format.tailSeconds) << "tail";
    }
}

TEST_F(FormatsTest, ParametersAreTheVst2ModulesWithTheirNamesDefaultsAndTexts)
{
    Vst2Plugin reference(module());
    ASSERT_EQ(reference.effect()->numParams, numParameters);
    for (const auto& format : formats())
    {
        SCOPED_TRACE(format.name);
        const auto instance = load(format);
        ASSERT_NE(instance, nullptr);
        // VST3 hosts get one more from the framework's client: their own bypass switch, marked as such.
        ASSERT_EQ(instance->getBypassParameter() != nullptr, format.hostBypass);
        ASSERT_EQ(instance->getParameters().size(), numParameters + (format.hostBypass ? 1 : 0));
        const auto parameters = pluginParameters(*instance);
        ASSERT_EQ(parameters.size(), numParameters);
        for (int index = 0; index < numParameters; ++index)
        {
            if (format.pluginOrderAndTexts)
            {
                EXPECT_EQ(parameters[index], instance->getParameters()[index]) << "order";
            }
            auto& parameter = *parameters[index];
            // The VST2 name is the ID; these formats show the display name and the text with its unit.
            const auto name = reference.text(vst2::effGetParamName, index);
            SCOPED_TRACE(name);
            const auto parameterIndex = static_cast<tessary::ParameterIndex>(index);
            EXPECT_EQ(parameter.getName(64), tessary::parameterTable[parameterIndex].displayName);
            EXPECT_FLOAT_EQ(parameter.getValue(), reference.getParameter(index));
            const auto text = reference.text(vst2::effGetParamDisplay, index);
            if (format.pluginOrderAndTexts)
            {
                const auto rate = static_cast<int>(sampleRate);
                EXPECT_EQ(parameter.getCurrentValueAsText(),
                          tessary::parameterText(parameterIndex, reference.getParameter(index), rate));
                EXPECT_EQ(parameter.getText(settings[index], 1024),
                          tessary::parameterText(parameterIndex, settings[index], rate));
            }
            else
            {
                EXPECT_FLOAT_EQ(parameter.getCurrentValueAsText().getFloatValue(), std::stof(text));
            }
        }
    }
}

TEST_F(FormatsTest, RenderTheSameAudioAsTheVst2Module)
{
    const auto input = testSignal(2, static_cast<int>(3.0 * sampleRate));
    Vst2Plugin reference(module());
    for (int index = 0; index < numParameters; ++index)
        reference.setParameter(index, settings[index]);
    const auto expected = render(reference, input);
    ASSERT_GT(largestDifference(expected, input), 0.1f) << "the settings must change the audio";

    for (const auto& format : formats())
    {
        SCOPED_TRACE(format.name);
        auto instance = prepared(load(format));
        ASSERT_NE(instance, nullptr);
        apply(*instance);
        EXPECT_LE(largestDifference(render(*instance, input), expected), 1.0e-6f);
    }
}

TEST_F(FormatsTest, Vst3OffersTheMonoLayoutAndRendersItAsTheVst2Module)
{
    const auto input = testSignal(1, static_cast<int>(2.0 * sampleRate));
    Vst2Plugin reference(module());
    ASSERT_TRUE(reference.setChannels(1));
    for (int index = 0; index < numParameters; ++index)
        reference.setParameter(index, settings[index]);
    const auto expected = render(reference, input);

    auto instance = load(formats().front());
    ASSERT_NE(instance, nullptr);
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add(juce::AudioChannelSet::mono());
    mono.outputBuses.add(juce::AudioChannelSet::mono());
    ASSERT_TRUE(instance->setBusesLayout(mono));
    instance = prepared(std::move(instance));
    apply(*instance);
    EXPECT_LE(largestDifference(render(*instance, input), expected), 1.0e-6f);
}

// A state saved by one format restores in another: each format's state holds the same chunk as the VST2
// module's, LINK and BYPASS included, and BYPASS then passes the audio unchanged.
TEST_F(FormatsTest, StateRoundTripsIntoTheSameAndTheOtherFormats)
{
    const auto original = vst2ChunkWithSwitchesOn();
    const auto input = testSignal(2, blockSize * 8);
    for (const auto& from : formats())
    {
        auto source = prepared(load(from));
        ASSERT_NE(source, nullptr);
        juce::MemoryBlock blank;
        source->getStateInformation(blank);
        source->setStateInformation(from.wrap(original, blank).getData(),
                                    static_cast<int>(from.wrap(original, blank).getSize()));
        settle();
        juce::MemoryBlock saved;
        source->getStateInformation(saved);
        const auto chunk = from.chunkOf(saved);
        EXPECT_EQ(stateText(chunk), stateText(original)) << from.name << " keeps the VST2 chunk";

        for (const auto& to : formats())
        {
            SCOPED_TRACE(std::string(from.name) + " into " + to.name);
            auto target = prepared(load(to));
            ASSERT_NE(target, nullptr);
            juce::MemoryBlock templateState;
            target->getStateInformation(templateState);
            // The same format takes the host's state as it is; another format takes the chunk in its
            // wrapping.
            const auto restored = std::string(from.name) == to.name ? saved : to.wrap(chunk, templateState);
            target->setStateInformation(restored.getData(), static_cast<int>(restored.getSize()));
            settle();
            juce::MemoryBlock again;
            target->getStateInformation(again);
            EXPECT_EQ(stateText(to.chunkOf(again)), stateText(original));
            EXPECT_EQ(largestDifference(render(*target, input), input), 0.0f) << "BYPASS passes the audio";
        }

        Vst2Plugin back(module());
        back.setChunk(chunk, false);
        EXPECT_EQ(stateText(back.getChunk(false)), stateText(original)) << from.name << " into VST2";
    }
}

TEST_F(FormatsTest, EditorOpensAtTheFixedSize)
{
    for (const auto& format : formats())
    {
        SCOPED_TRACE(format.name);
        auto instance = load(format);
        ASSERT_NE(instance, nullptr);
        ASSERT_TRUE(instance->hasEditor());
        std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        // Embedded in a host's X window, as hosts show plug-in editors.
        tessary::host::X11HostWindow window(tessary::identity::editorWidth, tessary::identity::editorHeight);
        editor->addToDesktop(0, window.parentHandle());
        editor->setVisible(true);
        // The panel itself on the screen: mostly its grey, as the X server holds the pixels. A busy machine
        // may take a while to size and paint it.
        const auto greyPixels = [&window]
        {
            constexpr std::uint32_t panelGrey = 0xff454545;
            const auto pixels = window.grabEditor();
            return static_cast<double>(std::count(pixels.argb.begin(), pixels.argb.end(), panelGrey)) /
                   static_cast<double>(std::max<size_t>(1, pixels.argb.size()));
        };
        const auto end = juce::Time::getMillisecondCounter() + 10000;
        while ((editor->getWidth() != tessary::identity::editorWidth ||
                editor->getHeight() != tessary::identity::editorHeight || greyPixels() < 0.5) &&
               juce::Time::getMillisecondCounter() < end)
            settle();
        EXPECT_TRUE(editor->isShowing());
        EXPECT_EQ(editor->getWidth(), tessary::identity::editorWidth);
        EXPECT_EQ(editor->getHeight(), tessary::identity::editorHeight);
        EXPECT_GT(greyPixels(), 0.5);
        editor.reset();
        settle();
    }
}

// The value the chunk holds for a parameter, as its text.
std::string storedText(const Chunk& chunk, const char* name)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary(chunk.data(), static_cast<int>(chunk.size()));
    if (xml != nullptr)
        for (const auto* parameter : xml->getChildWithTagNameIterator("Parameter"))
            if (parameter->getStringAttribute("id") == name)
                return parameter->getStringAttribute("value").toStdString();
    return "(none)";
}

// The chunk's text without one parameter.
std::string stateTextWithout(const Chunk& chunk, const char* name)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary(chunk.data(), static_cast<int>(chunk.size()));
    if (xml == nullptr)
        return "(no state)";
    for (auto* parameter : xml->getChildWithTagNameIterator("Parameter"))
        if (parameter->getStringAttribute("id") == name)
        {
            xml->removeChildElement(parameter, true);
            break;
        }
    return xml->toString().toStdString();
}

// A project saved while ldelay held a value a host should never send, but may: NaN (either sign, as
// processors make both), infinities, the float range's ends, values far outside 0..1. Reopened in the same
// format, the plug-in holds every other value and both switches as they were saved, and a NaN as NaN. The
// framework's VST3 hosting hands every value to the plug-in as it is, but keeps its own within 0..1 and gives
// those to the reopened plug-in; its LV2 hosting keeps all but NaN within 0..1 on the way in, and LV2's state
// library saves no value for a NaN.
TEST_F(FormatsTest, HostileValuesSurviveASavedProject)
{
    const std::pair<float, const char*> hostileValues[] = {
        {std::numeric_limits<float>::quiet_NaN(), "nan"},
        {-std::numeric_limits<float>::quiet_NaN(), "-nan"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::max(), "3.402823466385289e38"},
        {std::numeric_limits<float>::lowest(), "-3.402823466385289e38"},
        {1.0e30f, "1.000000015047466e30"},
        {-7.5f, "-7.5"},
    };
    const auto input = testSignal(2, blockSize * 2);
    for (const auto& format : formats())
        for (const auto& [hostile, text] : hostileValues)
        {
            SCOPED_TRACE(std::string(format.name) + " with ldelay " + text);
            auto source = prepared(load(format));
            ASSERT_NE(source, nullptr);
            apply(*source);
            pluginParameters(*source).getUnchecked(0)->setValue(hostile);
            render(*source, input);
            settle();
            juce::MemoryBlock saved;
            source->getStateInformation(saved);
            const auto chunk = format.chunkOf(saved);

            auto target = prepared(load(format));
            ASSERT_NE(target, nullptr);
            target->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
            render(*target, input);
            settle();
            juce::MemoryBlock reopened;
            target->getStateInformation(reopened);
            EXPECT_EQ(stateTextWithout(format.chunkOf(reopened), "ldelay"),
                      stateTextWithout(chunk, "ldelay"));
            if (std::isnan(hostile) && format.savesNaN)
            {
                EXPECT_EQ(storedText(chunk, "ldelay"), text) << "saved";
                EXPECT_EQ(storedText(format.chunkOf(reopened), "ldelay"), text) << "reopened";
            }
            else if (std::isnan(hostile))
            {
                EXPECT_EQ(storedText(chunk, "ldelay"), "nan") << "saved without a value";
                EXPECT_EQ(storedText(format.chunkOf(reopened), "ldelay"), "0.5") << "reopened at the default";
            }
        }
}

// A project whose state holds a chunk nested 100,000 levels deep, opened on the host's main thread: every
// format leaves the instance as it was instead of ending the host's process.
TEST_F(FormatsTest, DeeplyNestedChunkChangesNothing)
{
    const auto nested = tessary::test::nestedChunk(vst2ChunkWithSwitchesOn(), 100000);
    for (const auto& format : formats())
    {
        SCOPED_TRACE(format.name);
        auto instance = prepared(load(format));
        ASSERT_NE(instance, nullptr);
        juce::MemoryBlock before;
        instance->getStateInformation(before);
        const auto state = format.wrap(nested, before);
        instance->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        settle();
        juce::MemoryBlock after;
        instance->getStateInformation(after);
        EXPECT_EQ(stateText(format.chunkOf(after)), stateText(format.chunkOf(before)));
    }
}

// One of the state element's switches, as its text.
std::string switchText(const Chunk& chunk, const char* name)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary(chunk.data(), static_cast<int>(chunk.size()));
    return xml != nullptr ? xml->getStringAttribute(name, "(none)").toStdString() : "(no state)";
}

// A project reopened in a new instance: after a few blocks, every parameter the host shows, its own bypass
// switch included, reads what the first instance held, not its default, and the instance holds the first
// one's LINK and BYPASS.
TEST_F(FormatsTest, HostReadsTheRestoredValues)
{
    const std::pair<int, float> changes[] = {{0, 0.1f},  {1, 0.25f}, {3, 0.35f}, {4, 0.8f},
                                             {6, 0.15f}, {8, 0.9f},  {9, 0.3f}};
    const auto input = testSignal(2, blockSize * 4);
    for (const auto& format : formats())
    {
        SCOPED_TRACE(format.name);
        auto source = prepared(load(format));
        ASSERT_NE(source, nullptr);
        // LINK and BYPASS on, through the state: hosts have no other way to them.
        juce::MemoryBlock blank;
        source->getStateInformation(blank);
        auto switches = juce::AudioProcessor::getXmlFromBinary(
            format.chunkOf(blank).data(), static_cast<int>(format.chunkOf(blank).size()));
        ASSERT_NE(switches, nullptr);
        switches->setAttribute("linked", 1);
        switches->setAttribute("bypassed", 1);
        juce::MemoryBlock switchesOn;
        juce::AudioProcessor::copyXmlToBinary(*switches, switchesOn);
        const auto withSwitches = format.wrap(bytesOf(switchesOn), blank);
        source->setStateInformation(withSwitches.getData(), static_cast<int>(withSwitches.getSize()));
        const auto parameters = pluginParameters(*source);
        ASSERT_EQ(parameters.size(), numParameters);
        for (const auto& [index, value] : changes)
            parameters.getUnchecked(index)->setValue(value);
        render(*source, input);
        settle();
        juce::MemoryBlock saved;
        source->getStateInformation(saved);

        auto target = prepared(load(format));
        ASSERT_NE(target, nullptr);
        target->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        render(*target, input);
        settle();
        ASSERT_EQ(target->getParameters().size(), source->getParameters().size());
        for (int index = 0; index < source->getParameters().size(); ++index)
        {
            const auto& expected = *source->getParameters()[index];
            const auto& restored = *target->getParameters()[index];
            EXPECT_EQ(restored.getName(64), expected.getName(64));
            EXPECT_EQ(restored.getValue(), expected.getValue()) << expected.getName(64);
        }
        juce::MemoryBlock reopened;
        target->getStateInformation(reopened);
        for (const char* name : {"linked", "bypassed"})
        {
            EXPECT_EQ(switchText(format.chunkOf(saved), name), "1") << name;
            EXPECT_EQ(switchText(format.chunkOf(reopened), name), "1") << name;
        }
    }
}
} // namespace

// Packaging as hosts read it: the category each format's hosting files the plug-in under, for LV2 the label
// of the plug-in's class.
namespace
{
TEST_F(FormatsTest, EachBundleIsFiledUnderDelay)
{
    const std::map<std::string, juce::String> categories{{"VST3", "Fx|Delay"}, {"LV2", "Delay Plugin"}};
    for (const auto& format : formats())
    {
        SCOPED_TRACE(format.name);
        ASSERT_NE(load(format), nullptr);
        EXPECT_EQ(description.category, categories.at(format.name));
    }
}
} // namespace

// The framework's VST3 client ends the component's state with its own trailer: its private data, the data's
// size in 8 bytes and a marker. A size the state cannot hold marks a damaged state, which changes nothing;
// a size that fits restores the plug-in's chunk before it.
namespace
{
constexpr char trailerMarker[] = "JUCEPrivateData";

// Where the size is, little-endian: just before the marker at the state's end.
std::ptrdiff_t trailerSizeOffset(const Chunk& component)
{
    return static_cast<std::ptrdiff_t>(component.size() - (sizeof(trailerMarker) - 1) -
                                       sizeof(std::uint64_t));
}

std::uint64_t trailerSize(const Chunk& component)
{
    std::uint64_t size = 0;
    for (std::size_t byte = 0; byte < sizeof(size); ++byte)
        size |= std::uint64_t{component[static_cast<std::size_t>(trailerSizeOffset(component)) + byte]}
                << (8 * byte);
    return size;
}

Chunk withTrailerSize(Chunk component, std::uint64_t size)
{
    for (std::size_t byte = 0; byte < sizeof(size); ++byte)
        component[static_cast<std::size_t>(trailerSizeOffset(component)) + byte] =
            static_cast<std::uint8_t>(size >> (8 * byte));
    return component;
}

TEST_F(FormatsTest, Vst3StateWithADamagedTrailerSizeChangesNothing)
{
    const auto& vst3 = formats().front();
    const auto original = vst2ChunkWithSwitchesOn();
    auto source = prepared(load(vst3));
    ASSERT_NE(source, nullptr);
    const auto wrapped = vst3Wrap(original, {});
    source->setStateInformation(wrapped.getData(), static_cast<int>(wrapped.getSize()));
    settle();
    juce::MemoryBlock saved;
    source->getStateInformation(saved);
    const auto component = vst3ChunkOf(saved);
    ASSERT_GT(component.size(), original.size() + sizeof(trailerMarker));
    ASSERT_EQ(std::string(component.end() - static_cast<std::ptrdiff_t>(sizeof(trailerMarker) - 1),
                          component.end()),
              trailerMarker);
    const auto ownSize = trailerSize(component);
    ASSERT_LT(ownSize, component.size());

    const struct
    {
        const char* name;
        std::uint64_t size;
        bool restores;
    } cases[] = {
        {"no private data", 0, true},
        {"the private data's own size", ownSize, true},
        {"the whole state's size", component.size(), false},
        {"a mebibyte", 1 << 20, false},
        {"the largest 32-bit value", 0xffffffffu, false},
    };
    for (const auto& trailer : cases)
    {
        SCOPED_TRACE(trailer.name);
        auto target = prepared(load(vst3));
        ASSERT_NE(target, nullptr);
        juce::MemoryBlock before;
        target->getStateInformation(before);
        const auto edited = vst3Wrap(withTrailerSize(component, trailer.size), {});
        target->setStateInformation(edited.getData(), static_cast<int>(edited.getSize()));
        settle();
        juce::MemoryBlock after;
        target->getStateInformation(after);
        if (trailer.restores)
            EXPECT_EQ(stateText(vst3ChunkOf(after)), stateText(original));
        else
            EXPECT_EQ(bytesOf(after), bytesOf(before)) << "the state changed";
    }
}
} // namespace

// What a musician reads in a VST3 host: each parameter's display name and its value with its unit, typed
// texts read back; while the IDs stay the names, so every project saved before keeps its values and its
// automation.
namespace
{
// A project saved by the version whose VST3 parameters showed their IDs as names
// (fixtures/vst3-project.state, the framework's VST3 hosting's state of an instance holding the test
// settings), with the VST3 parameter IDs that version gave hosts: saved automation refers to them.
struct SavedParameter
{
    const char* name;
    const char* vst3Id;
    float value;
};

constexpr SavedParameter savedProject[] = {
    {"ldelay", "1039932567", 0.11f},     {"lfeedback", "24428529", 0.62f},
    {"lfilter", "86624996", 0.27f},      {"lpanorama", "1285913313", 0.35f},
    {"rdelay", "1211707473", 0.23f},     {"rfeedback", "2064603639", 0.55f},
    {"rfilter", "1116679786", 0.6f},     {"rpanorama", "1178604775", 0.8f},
    {"output", "1141971201", 0.45f},     {"mix", "108124", 0.7f},
    {"delaystereo", "1059185467", 0.4f},
};

TEST_F(FormatsTest, Vst3ProjectSavedBeforeDisplayNamesRestoresItsValues)
{
    juce::MemoryBlock project;
    ASSERT_TRUE(juce::File(TESSARY_FORMAT_FIXTURE_FOLDER "/vst3-project.state").loadFileAsData(project));
    auto instance = prepared(load(formats().front()));
    ASSERT_NE(instance, nullptr);
    instance->setStateInformation(project.getData(), static_cast<int>(project.getSize()));
    render(*instance, testSignal(2, blockSize * 4));
    settle();
    for (std::size_t index = 0; index < std::size(savedProject); ++index)
    {
        const auto& saved = savedProject[index];
        SCOPED_TRACE(saved.name);
        const auto& parameters = instance->getParameters();
        const auto* found =
            std::find_if(parameters.begin(), parameters.end(),
                         [&](auto* parameter)
                         {
                             const auto* hosted =
                                 dynamic_cast<juce::AudioPluginInstance::HostedParameter*>(parameter);
                             return hosted != nullptr && hosted->getParameterID() == saved.vst3Id;
                         });
        ASSERT_NE(found, parameters.end()) << "no parameter with the VST3 ID " << saved.vst3Id;
        EXPECT_EQ((*found)->getValue(), saved.value);
        EXPECT_EQ((*found)->getName(64).toStdString(), tessary::parameterTable[index].displayName);
    }
}

struct Vst3TextCase
{
    tessary::ParameterIndex index;
    const char* name;
    float value;
    const char* text;
    // A text a user types, and the value the host gets for it.
    const char* typed;
    float typedValue;
};

// At the hosting's 44.1 kHz. A delay of 0.11 is a hair under 110 ms as a float, and the readout counts whole
// milliseconds toward zero.
constexpr Vst3TextCase vst3Texts[] = {
    {tessary::ldelayIndex, "Left Delay", 0.11f, "109 ms", "250 ms", 0.25f},
    {tessary::lfeedbackIndex, "Left Feedback", 0.62f, "62.0%", "75", 0.75f},
    {tessary::lfilterIndex, "Left LPF", 0.4f, "1800 Hz", "800 Hz", 0.6f},
    {tessary::lpanoramaIndex, "Left Pan", 0.0f, "100% L", "C", 0.5f},
    {tessary::rdelayIndex, "Right Delay", 0.23f, "230 ms", "5000 ms", 1.0f},
    {tessary::rfeedbackIndex, "Right Feedback", 0.55f, "55.0%", "-10%", 0.0f},
    {tessary::rfilterIndex, "Right LPF", 0.0f, "5000 Hz", "20000 Hz", 0.0f},
    {tessary::rpanoramaIndex, "Right Pan", 0.8f, "60% R", "60% L", 0.2f},
    {tessary::outputIndex, "Output", 0.0f, "-inf dB", "+6.0206 dB", 1.0f},
    {tessary::mixIndex, "Mix", 0.7f, "70.0%", "25%", 0.25f},
    {tessary::delaystereoIndex, "Width", 1.0f, "100.0%", "40", 0.4f},
};

TEST_F(FormatsTest, Vst3ShowsDisplayNamesAndTextsWithUnits)
{
    auto instance = prepared(load(formats().front()));
    ASSERT_NE(instance, nullptr);
    const auto parameters = pluginParameters(*instance);
    ASSERT_EQ(parameters.size(), numParameters);
    for (const auto& c : vst3Texts)
    {
        auto& parameter = *parameters[c.index];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parameter.getName(64).toStdString(), c.name);
        EXPECT_EQ(parameter.getText(c.value, 1024).toStdString(), c.text);
        EXPECT_NEAR(parameter.getValueForText(c.typed), c.typedValue, 1.0e-6f) << c.typed;
        parameter.setValue(c.value);
        settle();
        EXPECT_EQ(parameter.getCurrentValueAsText().toStdString(), c.text);
    }
}

// The delays' texts follow the rate the host prepares the plug-in at, as the editor's readout does.
TEST_F(FormatsTest, Vst3DelayTextsFollowTheHostRate)
{
    const struct
    {
        double rate;
        const char* text;
    } cases[] = {{44100.0, "500 ms"}, {48000.0, "459 ms"}, {96000.0, "229 ms"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        auto instance = load(formats().front());
        ASSERT_NE(instance, nullptr);
        instance->prepareToPlay(c.rate, blockSize);
        const auto parameters = pluginParameters(*instance);
        ASSERT_EQ(parameters.size(), numParameters);
        for (const auto index : {tessary::ldelayIndex, tessary::rdelayIndex})
        {
            EXPECT_EQ(parameters[index]->getText(0.5f, 1024).toStdString(), c.text);
            EXPECT_EQ(
                parameters[index]->getText(parameters[index]->getValueForText(c.text), 1024).toStdString(),
                c.text);
        }
    }
}
} // namespace

// The installed plug-in as hosts find it. The package tests run this after an install, naming the folder
// each format went into (TESSARY_INSTALLED_VST2, TESSARY_INSTALLED_VST3, TESSARY_INSTALLED_LV2) and setting
// HOME as the search should see it. It looks where Linux hosts look: VST_PATH or the usual VST2 folders, and
// the framework's hosting's own default folders for VST3 and LV2 (with TESSARY_SEARCH_INSTALLED_ONLY=1, the
// named folders instead, as a host told of a folder of its user's); finds Tessary there once; and renders as
// the built module does.
namespace
{
class InstalledPlugin : public FormatsTest
{
protected:
    static void SetUpTestSuite() { framework.emplace(); }
    static void TearDownTestSuite() { framework.reset(); }

    void SetUp() override
    {
        if (installedIn("VST2").empty())
            GTEST_SKIP() << "the package tests run this after an install (TESSARY_INSTALLED_VST2 is not set)";
    }

    static std::string installedIn(const std::string& format)
    {
        const char* folder = std::getenv(("TESSARY_INSTALLED_" + format).c_str());
        return folder == nullptr ? "" : folder;
    }

    static juce::FileSearchPath searched(const std::string& format, const juce::FileSearchPath& hostsFolders)
    {
        const char* only = std::getenv("TESSARY_SEARCH_INSTALLED_ONLY");
        return only != nullptr && std::string(only) == "1" ? juce::FileSearchPath(installedIn(format))
                                                           : hostsFolders;
    }
};

TEST_F(InstalledPlugin, EachFormatIsFoundWhereHostsLookAndRendersAsTheBuiltModule)
{
    const auto input = testSignal(2, static_cast<int>(2.0 * sampleRate));
    Vst2Plugin built(module());
    for (int index = 0; index < numParameters; ++index)
        built.setParameter(index, settings[index]);
    const auto expected = render(built, input);

    // VST2 hosts on Linux search VST_PATH, or these folders.
    const auto vst2Folders =
        searched("VST2", juce::FileSearchPath(juce::SystemStats::getEnvironmentVariable(
                                                  "VST_PATH", "~/.vst:/usr/lib/vst:/usr/local/lib/vst")
                                                  .replace(":", ";")));
    juce::Array<juce::File> modules;
    for (int i = 0; i < vst2Folders.getNumPaths(); ++i)
        if (const auto file = vst2Folders[i].getChildFile("Tessary.so"); file.existsAsFile())
            modules.addIfNotAlreadyThere(file);
    ASSERT_EQ(modules.size(), 1) << "Tessary.so in " << vst2Folders.toString();
    EXPECT_EQ(modules[0].getParentDirectory().getFullPathName().toStdString(), installedIn("VST2"));
    {
        const Vst2Module installed(modules[0].getFullPathName().toStdString());
        Vst2Plugin plugin(installed);
        EXPECT_EQ(plugin.text(vst2::effGetEffectName), "Tessary");
        for (int index = 0; index < numParameters; ++index)
            plugin.setParameter(index, settings[index]);
        EXPECT_EQ(largestDifference(render(plugin, input), expected), 0.0f) << "VST2";
    }

    for (const auto& format : formats())
    {
        SCOPED_TRACE(format.name);
        auto& formatHost = hostingFor(format);
        const auto folders = searched(format.name, formatHost.getDefaultLocationsToSearch());
        juce::StringArray found;
        for (const auto& identifier : formatHost.searchPathsForPlugins(folders, true, false))
            if (identifier == TESSARY_LV2_URI || juce::File(identifier).getFileName() == "Tessary.vst3")
                found.add(identifier);
        ASSERT_EQ(found.size(), 1) << "Tessary in " << folders.toString() << ": "
                                   << found.joinIntoString(", ");
        if (format.location != TESSARY_LV2_URI)
        {
            EXPECT_EQ(juce::File(found[0]).getParentDirectory().getFullPathName().toStdString(),
                      installedIn(format.name));
        }
        auto installed = format;
        installed.location = found[0].toStdString();
        auto instance = prepared(load(installed));
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(description.name, "Tessary");
        apply(*instance);
        EXPECT_LE(largestDifference(render(*instance, input), expected), 1.0e-6f);
    }
}
} // namespace
