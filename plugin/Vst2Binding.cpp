// JUCE's X11 declarations are needed for the plug-in message thread on Linux.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "plugin/Vst2Binding.h"

#include "plugin/PluginFactory.h"
#include "processor/Identity.h"
#include "processor/Parameters.h"
#include <algorithm>
#include <atomic>
#include <cstring>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <limits>
#include <memory>
#include <thread>

#if JUCE_LINUX || JUCE_BSD
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>
#endif

namespace tessary
{
namespace
{
constexpr double fallbackSampleRate = 44100.0;
constexpr int fallbackBlockSize = 1024;
constexpr int maxChannels = 2;

// Hosts give far larger buffers than the interface's nominal limits, and parameter names such as
// "delaystereo" would not survive those, so texts are cut where hosts and the framework agree.
constexpr int parameterNameBytes = 33;
constexpr int parameterDisplayBytes = 25;
constexpr int programNameBytes = 25;

void copyText(const juce::String& text, void* destination, int maxBytes)
{
    if (destination != nullptr)
        text.copyToUTF8(static_cast<char*>(destination), static_cast<size_t>(maxBytes));
}

// The host's bytes as they are, copied by their length: the framework's own conversion of a terminated text
// sizes its copy by the decoded characters, which damaged UTF-8 makes shorter than the bytes it then copies.
juce::String textFromHost(const char* text)
{
    return juce::String::fromUTF8(text, static_cast<int>(strnlen(text, std::numeric_limits<int>::max())));
}

// On Linux the host's thread is the message thread while it works with the editor; in between, a shared
// thread of the plug-in keeps messages moving.
#if JUCE_LINUX || JUCE_BSD
using ScopedHostEventLoop = juce::SharedResourcePointer<juce::HostDrivenEventLoop>;
using SharedMessageThread = juce::SharedResourcePointer<juce::MessageThread>;
#else
// Elsewhere the host's own message loop serves the editor: nothing to start or drive.
struct ScopedHostEventLoop
{
    ScopedHostEventLoop() noexcept {}
};
struct SharedMessageThread
{
    SharedMessageThread() noexcept {}
};
#endif
} // namespace

// The borderless component the editor sits in, embedded in the host's window.
class Vst2EditorWindow final : public juce::Component
{
public:
    Vst2EditorWindow(juce::AudioProcessor& processorToUse, juce::AudioProcessorEditor& editorToShow)
        : processor(processorToUse), editor(&editorToShow)
    {
        setOpaque(true);
        // The editor fills its whole panel, so nothing behind it needs painting first.
        editorToShow.setOpaque(true);
        addAndMakeVisible(editorToShow);
        editorToShow.setTopLeftPosition(0, 0);
        setSize(editorToShow.getWidth(), editorToShow.getHeight());
    }

    ~Vst2EditorWindow() override
    {
        processor.editorBeingDeleted(editor.get());
        editor.reset();
    }

    void attachToHost(void* parentWindow)
    {
        setVisible(false);
        addToDesktop(0, parentWindow);
        setVisible(true);
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }

    ScopedHostEventLoop hostEventLoop;

private:
    juce::AudioProcessor& processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

namespace
{
class Vst2Binding final : private juce::AudioProcessorListener
{
public:
    Vst2Binding(vst2::HostCallback hostToUse, std::unique_ptr<juce::AudioProcessor> processorToUse)
        : host(hostToUse), processor(std::move(processorToUse))
    {
        effect.magic = vst2::effectMagic;
        effect.dispatcher = dispatchEntry;
        effect.process = processAccumulatingEntry;
        effect.setParameter = setParameterEntry;
        effect.getParameter = getParameterEntry;
        effect.numPrograms = processor->getNumPrograms();
        effect.numParams = static_cast<std::int32_t>(processor->getParameters().size());
        effect.numInputs = numInputs;
        effect.numOutputs = numOutputs;
        // No silence flag: the echoes ring on after the input stops, so the host must keep calling us.
        effect.flags = vst2::effFlagsHasEditor | vst2::effFlagsCanReplacing | vst2::effFlagsProgramChunks;
        effect.initialDelay = processor->getLatencySamples();
        effect.ioRatio = 1.0f;
        effect.object = this;
        effect.uniqueID = identity::uniqueId;
        effect.version = identity::version;
        effect.processReplacing = processReplacingEntry;
        effect.processDoubleReplacing = nullptr;

        processor->setPlayConfigDetails(numInputs, numOutputs, fallbackSampleRate, fallbackBlockSize);
        processor->addListener(this);
    }

    ~Vst2Binding() override
    {
        processor->removeListener(this);
        deleteEditorWindow();
        processor.reset();
    }

    vst2::AEffect* getEffect() noexcept { return &effect; }

private:
    static Vst2Binding* fromEffect(vst2::AEffect* effect) noexcept
    {
        return effect != nullptr ? static_cast<Vst2Binding*>(effect->object) : nullptr;
    }

    static std::intptr_t dispatchEntry(vst2::AEffect* effect, std::int32_t opcode, std::int32_t index,
                                       std::intptr_t value, void* ptr, float opt) noexcept
    {
        try
        {
            auto* binding = fromEffect(effect);
            if (binding == nullptr)
                return 0;
            if (opcode == vst2::effClose)
            {
                delete binding;
                return 1;
            }
            return binding->dispatch(opcode, index, value, ptr, opt);
        }
        catch (...)
        {
            return 0;
        }
    }

    static void processReplacingEntry(vst2::AEffect* effect, float** inputs, float** outputs,
                                      std::int32_t sampleFrames) noexcept
    {
        try
        {
            if (auto* binding = fromEffect(effect))
                binding->processReplacing(inputs, outputs, sampleFrames);
        }
        catch (...)
        {
        }
    }

    // The accumulating form is obsolete: 2.4 hosts only use processReplacing.
    static void processAccumulatingEntry(vst2::AEffect*, float**, float**, std::int32_t) noexcept {}

    static void setParameterEntry(vst2::AEffect* effect, std::int32_t index, float value) noexcept
    {
        try
        {
            if (auto* binding = fromEffect(effect))
                if (auto* parameter = binding->parameterAt(index))
                    parameter->setValue(value);
        }
        catch (...)
        {
        }
    }

    static float getParameterEntry(vst2::AEffect* effect, std::int32_t index) noexcept
    {
        try
        {
            if (auto* binding = fromEffect(effect))
                if (auto* parameter = binding->parameterAt(index))
                    return parameter->getValue();
        }
        catch (...)
        {
        }
        return 0.0f;
    }

    // The host addresses parameters by index; one outside the table gets the neutral answers (no name, the
    // value 0 and its text) and changes nothing.
    juce::AudioProcessorParameter* parameterAt(int index) const
    {
        const auto& parameters = processor->getParameters();
        return juce::isPositiveAndBelow(index, parameters.size()) ? parameters.getUnchecked(index) : nullptr;
    }

    // VST2 hosts go on reading the IDs as names and the values as plain two-decimal numbers, as they always
    // have; the display names and the texts with units are the other formats'.
    juce::String parameterText(int index) const
    {
        const auto* parameter = parameterAt(index);
        return formatParameterValue(parameter != nullptr ? parameter->getValue() : 0.0f);
    }

    juce::String parameterName(int index) const
    {
        const auto* parameter = dynamic_cast<const juce::AudioProcessorParameterWithID*>(parameterAt(index));
        return parameter != nullptr ? parameter->getParameterID().substring(0, parameterNameBytes - 1)
                                    : juce::String();
    }

    std::intptr_t dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr, float opt)
    {
        switch (opcode)
        {
            case vst2::effOpen: return 0;
            case vst2::effSetProgram: return 0;
            case vst2::effGetProgram: return processor->getCurrentProgram();
            case vst2::effSetProgramName:
                if (ptr != nullptr)
                    processor->changeProgramName(0, textFromHost(static_cast<const char*>(ptr)));
                return 0;
            case vst2::effGetProgramName:
                copyText(processor->getProgramName(processor->getCurrentProgram()), ptr, programNameBytes);
                return 0;
            case vst2::effGetProgramNameIndexed: copyText({}, ptr, programNameBytes); return 0;
            case vst2::effGetParamLabel: copyText({}, ptr, parameterDisplayBytes); return 0;
            case vst2::effGetParamDisplay:
                copyText(parameterText(index), ptr, parameterDisplayBytes);
                return 0;
            case vst2::effGetParamName: copyText(parameterName(index), ptr, parameterNameBytes); return 0;
            case vst2::effCanBeAutomated:
            {
                const auto* parameter = parameterAt(index);
                return parameter == nullptr || parameter->isAutomatable() ? 1 : 0;
            }
            case vst2::effSetSampleRate:
                sampleRate.store(static_cast<double>(opt), std::memory_order_relaxed);
                return 0;
            case vst2::effSetBlockSize:
                blockSize.store(static_cast<int>(value), std::memory_order_relaxed);
                return 0;
            case vst2::effMainsChanged:
                if (value != 0)
                    resume();
                else
                    suspend();
                return 0;
            case vst2::effEditGetRect: return getEditorRect(ptr);
            case vst2::effEditOpen: return openEditor(ptr);
            case vst2::effEditClose: deleteEditorWindow(); return 0;
            case vst2::effEditIdle: return runEditorEvents();
            case vst2::effGetChunk: return getChunk(index != 0, ptr);
            case vst2::effSetChunk: return setChunk(index != 0, value, ptr);
            case vst2::effProcessEvents: return 0;
            case vst2::effGetInputProperties: return getPinProperties(true, index, ptr);
            case vst2::effGetOutputProperties: return getPinProperties(false, index, ptr);
            case vst2::effGetPlugCategory: return vst2::kPlugCategEffect;
            case vst2::effSetSpeakerArrangement:
                return setSpeakerArrangement(reinterpret_cast<const vst2::VstSpeakerArrangement*>(value),
                                             static_cast<const vst2::VstSpeakerArrangement*>(ptr));
            case vst2::effSetBypass: return 0;
            case vst2::effGetEffectName: copyText(identity::name, ptr, vst2::kVstMaxEffectNameLen); return 1;
            case vst2::effGetProductString:
                copyText(identity::name, ptr, vst2::kVstMaxProductStrLen);
                return 1;
            case vst2::effGetVendorString:
                copyText(identity::vendor, ptr, vst2::kVstMaxVendorStrLen);
                return 1;
            case vst2::effGetVendorVersion: return identity::version;
            case vst2::effCanDo: return canDo(static_cast<const char*>(ptr));
            case vst2::effGetTailSize: return 0;
            case vst2::effGetVstVersion: return vst2::interfaceVersion;
            case vst2::effSetProcessPrecision: return 0;
            default: return 0;
        }
    }

    void processReplacing(float** inputs, float** outputs, int numSamples)
    {
        if (outputs == nullptr || numSamples < 0)
            return;

        const int numChannels = std::max(numInputs, numOutputs);
        for (int channel = 0; channel < numChannels; ++channel)
            if (outputs[channel] == nullptr)
                return;
        for (int channel = 0; channel < numInputs && inputs != nullptr; ++channel)
            if (inputs[channel] != nullptr && inputs[channel] != outputs[channel])
                std::memmove(outputs[channel], inputs[channel],
                             sizeof(float) * static_cast<size_t>(numSamples));

        // While the host has the processor (suspended, or preparing it on its own thread) the block passes
        // through as it came.
        if (!holdForBlock())
            return;
        const StageOnExit handBack{stage, Stage::active};
        // Refers to the host's output channels: the processor works on them in place.
        juce::AudioBuffer<float> buffer(outputs, numChannels, numSamples);
        processor->processBlock(buffer, noMidi);
    }

    // Who has the processor. The audio thread takes it for a block only from active; the host's thread
    // takes it for a suspend or a resume only between blocks, waiting out the one in progress, so
    // prepareToPlay never runs beside processBlock or beside itself. The hand-overs are acquire and release,
    // since the lines and filters written under one hold must be complete for the next.
    enum class Stage
    {
        unprepared,
        suspended,
        active,
        audioThread,
        hostThread
    };

    // Sets the stage at the end of a hold, also one left by an exception.
    struct StageOnExit
    {
        std::atomic<Stage>& stage;
        Stage next;
        ~StageOnExit() { stage.store(next, std::memory_order_release); }
    };

    bool holdForBlock()
    {
        auto expected = Stage::active;
        if (stage.compare_exchange_strong(expected, Stage::audioThread, std::memory_order_acquire,
                                          std::memory_order_relaxed))
            return true;
        // A host that sends blocks without ever resuming gets the processor prepared here: the one block on
        // the audio thread that may allocate (growing the lines for a rate above their size).
        if (expected != Stage::unprepared ||
            !stage.compare_exchange_strong(expected, Stage::audioThread, std::memory_order_acquire,
                                           std::memory_order_relaxed))
            return false;
        prepare();
        return true;
    }

    // The processor for the host's thread once no block is using it; the stage it was in before.
    Stage holdForHost()
    {
        for (;;)
        {
            auto current = stage.load(std::memory_order_relaxed);
            if (current != Stage::audioThread && current != Stage::hostThread &&
                stage.compare_exchange_weak(current, Stage::hostThread, std::memory_order_acquire,
                                            std::memory_order_relaxed))
                return current;
            std::this_thread::yield();
        }
    }

    // What the host set last, or 44100 and 1024 where it set nothing usable.
    double hostRate() const
    {
        const double rate = sampleRate.load(std::memory_order_relaxed);
        return rate > 0.0 ? rate : fallbackSampleRate;
    }
    int hostBlockSize() const
    {
        const int size = blockSize.load(std::memory_order_relaxed);
        return size > 0 ? size : fallbackBlockSize;
    }

    void prepare()
    {
        const double rate = hostRate();
        const int size = hostBlockSize();
        processor->setRateAndBufferSizeDetails(rate, size);
        processor->prepareToPlay(rate, size);
        effect.initialDelay = processor->getLatencySamples();
    }

    void resume()
    {
        holdForHost();
        const StageOnExit handBack{stage, Stage::active};
        prepare();
    }

    // A processor that was never prepared stays so: the first block still prepares it.
    void suspend()
    {
        const bool prepared = holdForHost() != Stage::unprepared;
        const StageOnExit handBack{stage, prepared ? Stage::suspended : Stage::unprepared};
        if (prepared)
            processor->releaseResources();
    }

    // A pin's label and stereo flag are the processor's own per-channel answers, which the framework keeps
    // only in its older index-addressed form.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")
    std::intptr_t getPinProperties(bool isInput, int index, void* ptr)
    {
        const int count = isInput ? numInputs : numOutputs;
        if (ptr == nullptr || index < 0 || index >= count)
            return 0;

        auto& pin = *static_cast<vst2::VstPinProperties*>(ptr);
        std::memset(&pin, 0, sizeof(pin));
        const auto label =
            isInput ? processor->getInputChannelName(index) : processor->getOutputChannelName(index);
        copyText(label, pin.label, vst2::kVstMaxLabelLen);
        copyText(label, pin.shortLabel, vst2::kVstMaxShortLabelLen);
        pin.flags = vst2::kVstPinIsActive;
        if (hasSpeakerArrangement)
        {
            pin.flags |= vst2::kVstPinUseSpeaker;
            pin.arrangementType = count == maxChannels ? vst2::kSpeakerArrStereo : vst2::kSpeakerArrMono;
            if (count == maxChannels)
                pin.flags |= vst2::kVstPinIsStereo;
        }
        else if (isInput ? processor->isInputChannelStereoPair(index)
                         : processor->isOutputChannelStereoPair(index))
        {
            pin.flags |= vst2::kVstPinIsStereo;
        }
        return 1;
    }
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    std::intptr_t setSpeakerArrangement(const vst2::VstSpeakerArrangement* inputs,
                                        const vst2::VstSpeakerArrangement* outputs)
    {
        if (inputs == nullptr || outputs == nullptr)
            return 0;
        const int ins = inputs->numChannels;
        const int outs = outputs->numChannels;
        if (ins != outs || ins < 1 || ins > maxChannels)
            return 0;

        processor->setPlayConfigDetails(ins, outs, hostRate(), hostBlockSize());
        numInputs = ins;
        numOutputs = outs;
        hasSpeakerArrangement = true;
        return 1;
    }

    std::intptr_t getChunk(bool isProgram, void* ptr)
    {
        if (ptr == nullptr)
            return 0;
        chunk.reset();
        if (isProgram)
            processor->getCurrentProgramStateInformation(chunk);
        else
            processor->getStateInformation(chunk);
        *static_cast<void**>(ptr) = chunk.getSize() > 0 ? chunk.getData() : nullptr;
        return static_cast<std::intptr_t>(chunk.getSize());
    }

    std::intptr_t setChunk(bool isProgram, std::intptr_t size, const void* data)
    {
        if (data == nullptr || size <= 0 || size > std::numeric_limits<int>::max())
            return 0;
        const juce::ScopedValueSetter<const Vst2Binding*> restoring(restoringOnThisThread, this);
        if (isProgram)
            processor->setCurrentProgramStateInformation(data, static_cast<int>(size));
        else
            processor->setStateInformation(data, static_cast<int>(size));
        return 0;
    }

    std::intptr_t getEditorRect(void* ptr)
    {
        if (ptr == nullptr)
            return 0;
        {
            const ScopedHostEventLoop hostEventLoop;
            if (editorWindow == nullptr)
                createEditorWindow();
        }
        if (editorWindow == nullptr)
            return 0;
        editorRect = {0, 0, static_cast<std::int16_t>(editorWindow->getHeight()),
                      static_cast<std::int16_t>(editorWindow->getWidth())};
        *static_cast<vst2::ERect**>(ptr) = &editorRect;
        return 1;
    }

    std::intptr_t openEditor(void* parentWindow)
    {
        const ScopedHostEventLoop hostEventLoop;
        editorWindow.reset();
        createEditorWindow();
        if (editorWindow == nullptr)
            return 0;
        editorWindow->attachToHost(parentWindow);
        return 1;
    }

    // The editor is deleted on the message thread, which is the host's thread while it works with it.
    void deleteEditorWindow()
    {
        const ScopedHostEventLoop hostEventLoop;
        editorWindow.reset();
    }

    void createEditorWindow()
    {
        if (auto* editor = processor->createEditorIfNeeded())
            editorWindow = std::make_unique<Vst2EditorWindow>(*processor, *editor);
    }

    std::intptr_t runEditorEvents()
    {
#if JUCE_LINUX || JUCE_BSD
        if (editorWindow != nullptr)
            editorWindow->hostEventLoop->processPendingEvents();
#endif
        return 0;
    }

    std::intptr_t canDo(const char* feature) const
    {
        if (feature == nullptr)
            return 0;
        static constexpr const char* midiFeatures[] = {"receiveVstEvents",     "receiveVstMidiEvent",
                                                       "receiveVstMidiEvents", "sendVstEvents",
                                                       "sendVstMidiEvent",     "sendVstMidiEvents"};
        for (const auto* midiFeature : midiFeatures)
            if (std::strcmp(feature, midiFeature) == 0)
                return -1;
        return 0;
    }

    // A change made in the editor: stored again and recorded by the host as automation. A restore tells the
    // listeners its values too, but the host is restoring its own project: nothing there is a move to record.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float newValue) override
    {
        if (restoringOnThisThread == this)
            return;
        if (auto* parameter = parameterAt(index))
            parameter->setValue(newValue);
        host(&effect, vst2::audioMasterAutomate, index, 0, nullptr, newValue);
    }

    // A slider drag in the editor, told to the host so its touch and latch automation record one move.
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        host(&effect, vst2::audioMasterBeginEdit, index, 0, nullptr, 0.0f);
    }

    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        host(&effect, vst2::audioMasterEndEdit, index, 0, nullptr, 0.0f);
    }

    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    // The instance whose chunk this thread is restoring, if any: the editor may move a control on another
    // thread meanwhile, and that move is still the user's.
    static inline thread_local const Vst2Binding* restoringOnThisThread = nullptr;

    vst2::AEffect effect{};
    const juce::ScopedJuceInitialiser_GUI libraryInitialiser;
    const SharedMessageThread messageThread;
    const vst2::HostCallback host;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<Vst2EditorWindow> editorWindow;
    vst2::ERect editorRect{};
    juce::MemoryBlock chunk;
    juce::MidiBuffer noMidi;

    std::atomic<double> sampleRate{0.0};
    std::atomic<int> blockSize{0};
    int numInputs = maxChannels;
    int numOutputs = maxChannels;
    std::atomic<Stage> stage{Stage::unprepared};
    bool hasSpeakerArrangement = false;
};

} // namespace

vst2::AEffect* createVst2Instance(vst2::HostCallback host) noexcept
{
    try
    {
        const juce::ScopedJuceInitialiser_GUI libraryInitialiser;
        const ScopedHostEventLoop hostEventLoop;

        if (host == nullptr || host(nullptr, vst2::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
            return nullptr;
        std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
        if (processor == nullptr)
            return nullptr;
        return (new Vst2Binding(host, std::move(processor)))->getEffect();
    }
    catch (...)
    {
        return nullptr;
    }
}
} // namespace tessary
