// The standalone program: the framework's standalone window around the processor, with its settings kept in
// ~/.config (on Windows in the user's application data, Tessary\). It runs in stereo with its input heard, as
// a musician who plugs in expects. On a machine without a usable audio device it still opens, says so on
// stderr in one line (on Windows also in a message box, as a program started from the desktop has no
// terminal) and runs silently until a device is chosen under Options.

#include <cstdio>
#if !defined(_WIN32)
#include <dlfcn.h>
#endif
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <memory>

// After the modules it builds on: the window's header includes none of them itself.
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "plugin/StandaloneJack.h"

namespace
{
#if defined(_WIN32)
constexpr const char* settingsFolder = JucePlugin_Name;
#else
constexpr const char* settingsFolder = "~/.config";
#endif

class StandaloneApplication final : public juce::JUCEApplication
{
public:
    StandaloneApplication()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.folderName = settingsFolder;
        properties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        silenceJackLibrary();
        auto* settings = properties.getUserSettings();
        // The framework mutes the input until told otherwise; a musician's own choice in the settings stands.
        if (!settings->containsKey("shouldMuteInput"))
            settings->setValue("shouldMuteInput", false);
        const auto background =
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId);
        using Channels = juce::StandaloneFilterWindow::PluginInOuts;
        window = std::make_unique<juce::StandaloneFilterWindow>(getApplicationName(), background, settings,
                                                                false, juce::String(), nullptr,
                                                                juce::Array<Channels>{Channels{2, 2}});
        tessary::keepJackChannelsInPlace(window->getDeviceManager());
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
    // The JACK library prints each failed attempt to reach a server, and the framework makes several where
    // none runs; our own line says what a musician needs. The framework loads the library by the same name,
    // so it gets this same copy, kept loaded for the program's life.
    static void silenceJackLibrary()
    {
#if defined(_WIN32)
        // Windows has no JACK server of its own to try.
#else
        auto* library = dlopen("libjack.so.0", RTLD_LAZY);
        if (library == nullptr)
            return;
        using MessageFunction = void (*)(void (*)(const char*));
        for (const char* name : {"jack_set_error_function", "jack_set_info_function"})
            if (auto* setFunction = reinterpret_cast<MessageFunction>(dlsym(library, name)))
                setFunction([](const char*) {});
#endif
    }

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
#if defined(_WIN32)
        std::fflush(stderr);
        juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                         .withIconType(juce::MessageBoxIconType::WarningIcon)
                                         .withTitle("No audio device")
                                         .withMessage("Tessary found no audio device and runs without sound. "
                                                      "Choose a device under Options > Audio/MIDI Settings.")
                                         .withButton("OK"),
                                     nullptr);
#endif
    }

    juce::ApplicationProperties properties;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
};
} // namespace

START_JUCE_APPLICATION(StandaloneApplication)
