// The standalone program: the framework's standalone window around the processor, with its settings kept in
// ~/.config. On a machine without a usable audio device it still opens, says so on stderr and runs silently
// until a device is chosen under Options.

#include <cstdio>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <memory>

// After the modules it builds on: the window's header includes none of them itself.
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
class StandaloneApplication final : public juce::JUCEApplication
{
public:
    StandaloneApplication()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        properties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        const auto background =
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId);
        window = std::make_unique<juce::StandaloneFilterWindow>(getApplicationName(), background,
                                                                properties.getUserSettings(), false);
        reportAudioDevice(window->getDeviceManager());
        window->setVisible(true);
    }

    void shutdown() override
    {
        window.reset();
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (window != nullptr)
            window->pluginHolder->savePluginState();
        quit();
    }

private:
    // One line for the terminal a musician started us from: which device plays, or that none does.
    static void reportAudioDevice(juce::AudioDeviceManager& devices)
    {
        if (auto* device = devices.getCurrentAudioDevice())
        {
            std::fprintf(stderr, "tessary: playing through %s (%s) at %.0f Hz\n",
                         device->getName().toRawUTF8(), device->getTypeName().toRawUTF8(),
                         device->getCurrentSampleRate());
            return;
        }
        juce::StringArray types;
        for (const auto* type : devices.getAvailableDeviceTypes())
            types.add(type->getTypeName());
        std::fprintf(stderr,
                     "tessary: no audio device found (%s): running without sound; choose a device under "
                     "Options > Audio/MIDI Settings\n",
                     types.joinIntoString(", ").toRawUTF8());
    }

    juce::ApplicationProperties properties;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
};
} // namespace

START_JUCE_APPLICATION(StandaloneApplication)
