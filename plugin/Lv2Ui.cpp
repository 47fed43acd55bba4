// JUCE's X11 declarations are needed for the host-driven event loop on Linux.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "plugin/Lv2Plugin.h"
#include "plugin/Lv2Ports.h"
#include "processor/TessaryAudioProcessor.h"
#include <cstring>
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>
#include <memory>

namespace tessary::lv2
{
namespace
{
// The editor in the host's window, on the host's thread, which is the message thread while the UI is open
// and turns the message loop at each idle call. The editor works on the processor itself (instance-access);
// what it changes goes to the host as port writes, so the host's ports, automation and state follow it.
class Lv2EditorUi final : private juce::AudioProcessorListener
{
public:
    Lv2EditorUi(TessaryAudioProcessor& processorToUse, LV2UI_Write_Function writeToUse,
                LV2UI_Controller controllerToUse, const LV2UI_Touch* touchToUse, void* parentWindow)
        : processor(processorToUse), write(writeToUse), controller(controllerToUse), touch(touchToUse)
    {
        editor.reset(processor.createEditorIfNeeded());
        if (editor == nullptr)
            return;
        // The editor fills its whole panel, so nothing behind it needs painting first.
        editor->setOpaque(true);
        editor->setVisible(false);
        editor->addToDesktop(0, parentWindow);
        editor->setVisible(true);
        processor.addListener(this);
    }

    ~Lv2EditorUi() override
    {
        processor.removeListener(this);
        if (editor != nullptr)
            processor.editorBeingDeleted(editor.get());
        editor.reset();
    }

    // The editor's X window, which the host has as the UI's widget.
    LV2UI_Widget widget() const { return editor != nullptr ? editor->getWindowHandle() : nullptr; }

    // A value the host has put on a control port (automation, a preset, its own controls), shown at once
    // rather than at the next block, as the plug-in's run() takes it.
    void portEvent(std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer) const
    {
        if (port >= firstAudioPort || format != 0 || size != sizeof(float) || buffer == nullptr)
            return;
        float value = 0.0f;
        std::memcpy(&value, buffer, sizeof(value));
        setFromPort(processor, static_cast<ParameterIndex>(port), value);
    }

    void idle() { hostEventLoop->processPendingEvents(); }

private:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float newValue) override
    {
        if (isParameterIndex(index))
            write(controller, static_cast<std::uint32_t>(index), sizeof(newValue), 0, &newValue);
    }

    // A slider drag, told to the host where it offers touch, so its automation records one move.
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        if (touch != nullptr && touch->touch != nullptr && isParameterIndex(index))
            touch->touch(touch->handle, static_cast<std::uint32_t>(index), true);
    }

    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        if (touch != nullptr && touch->touch != nullptr && isParameterIndex(index))
            touch->touch(touch->handle, static_cast<std::uint32_t>(index), false);
    }

    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    const juce::ScopedJuceInitialiser_GUI libraryInitialiser;
    const juce::SharedResourcePointer<juce::HostDrivenEventLoop> hostEventLoop;
    TessaryAudioProcessor& processor;
    const LV2UI_Write_Function write;
    const LV2UI_Controller controller;
    const LV2UI_Touch* const touch;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

Lv2EditorUi* uiOf(LV2UI_Handle handle) noexcept
{
    return static_cast<Lv2EditorUi*>(handle);
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget,
                         const LV2_Feature* const* features) noexcept
{
    try
    {
        auto* processor = processorOf(const_cast<void*>(featureData(features, LV2_INSTANCE_ACCESS_URI)));
        void* parent = const_cast<void*>(featureData(features, LV2_UI__parent));
        if (processor == nullptr || parent == nullptr || write == nullptr || widget == nullptr)
            return nullptr;
        // The instance has one editor, which the UI owns: a second UI while one is open is refused.
        if (processor->getActiveEditor() != nullptr)
            return nullptr;
        const auto* touch = static_cast<const LV2UI_Touch*>(featureData(features, LV2_UI__touch));
        auto ui = std::make_unique<Lv2EditorUi>(*processor, write, controller, touch, parent);
        *widget = ui->widget();
        return *widget != nullptr ? ui.release() : nullptr;
    }
    catch (...)
    {
        return nullptr;
    }
}

// The editor never closes itself: the host closes it.
const LV2UI_Idle_Interface idleInterface{[](LV2UI_Handle handle) noexcept
                                         {
                                             guarded([&] { uiOf(handle)->idle(); });
                                             return 0;
                                         }};

const LV2UI_Descriptor* uiDescriptor() noexcept
{
    static const LV2UI_Descriptor descriptor{
        uiUri.c_str(), instantiate,
        [](LV2UI_Handle handle) noexcept { guarded([&] { delete uiOf(handle); }); },
        [](LV2UI_Handle handle, std::uint32_t port, std::uint32_t size, std::uint32_t format,
           const void* buffer) noexcept
        { guarded([&] { uiOf(handle)->portEvent(port, size, format, buffer); }); },
        [](const char* uri) noexcept -> const void* {
            return uri != nullptr && std::strcmp(uri, LV2_UI__idleInterface) == 0 ? &idleInterface : nullptr;
        }};
    return &descriptor;
}
} // namespace
} // namespace tessary::lv2

extern "C" __attribute__((visibility("default"))) const LV2UI_Descriptor*
lv2ui_descriptor(std::uint32_t index)
{
    return index == 0 ? tessary::lv2::uiDescriptor() : nullptr;
}
