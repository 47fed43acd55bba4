/*
 * Loads a VST 3 module, creates its audio effect and runs it as a host would, offline and in
 * stereo. Vst3Module starts the library and holds its factory; Vst3Plugin uses that factory to
 * make the component and controller, so the module has to outlive it. Small host-side objects
 * stand behind the interfaces the plug-in calls: a call log, a memory stream for state, parameter
 * queues and a view frame. A parameter change goes to the controller at once and waits in a queue
 * for the processor until the next process call. The render function at the end ties these steps
 * together.
 */
#include "testing/Vst3Host.h"

#include <algorithm>
#include <cstring>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/vstspeaker.h>
#include <stdexcept>
#include <tuple>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

// The view's interface ids: the SDK's own files that define them are the plug-in side's.
namespace Steinberg
{
DEF_CLASS_IID(IPlugView)
DEF_CLASS_IID(IPlugFrame)
} // namespace Steinberg

namespace tessary::host
{
namespace
{
using namespace Steinberg;

// Converts UTF-16 text to UTF-8, stopping at a zero unit or after length units, since a full array
// may have no terminator.
std::string narrow(const char16* text, size_t length)
{
    std::string result;
    for (size_t i = 0; i < length && text[i] != 0; ++i)
    {
        const auto code = static_cast<std::uint32_t>(static_cast<std::uint16_t>(text[i]));
        if (code < 0x80)
            result += static_cast<char>(code);
        else if (code < 0x800)
        {
            // Two bytes for codes from 0x80 to 0x7ff. The degree sign 0xb0 gives 0xc2 (0xb0 >> 6
            // is 2) and 0xb0 (low six bits 0x30).
            result += static_cast<char>(0xc0 | (code >> 6));
            result += static_cast<char>(0x80 | (code & 0x3f));
        }
        else
        {
            // Three bytes from 0x800 up. The euro sign 0x20ac splits into 0x2, 0x02 and 0x2c,
            // giving 0xe2 0x82 0xac.
            result += static_cast<char>(0xe0 | (code >> 12));
            result += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            result += static_cast<char>(0x80 | (code & 0x3f));
        }
    }
    return result;
}

// Copies text from a fixed-size field, bounded by the field's size because text that fills it has
// no terminator.
std::string fixed(const char8* text, size_t size)
{
    return std::string(text, strnlen(text, size));
}

// The SDK's interfaces are COM's: released through release(), never deleted through the interface, so they
// have no virtual destructor.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The host's own objects live as long as the plug-in they serve, which holds them without owning them:
// their counts are not kept.
template <typename... Interfaces> class HostObject : public Interfaces...
{
public:
    // Compares the wanted id with FUnknown and then, through the fold expression, with each listed
    // interface. The FUnknown cast goes through the first interface, since with several bases a
    // direct cast would be ambiguous.
    tresult PLUGIN_API queryInterface(const TUID wanted, void** object) override
    {
        *object = nullptr;
        if (FUnknownPrivate::iidEqual(wanted, FUnknown::iid))
            *object = static_cast<FUnknown*>(static_cast<FirstInterface*>(this));
        ((FUnknownPrivate::iidEqual(wanted, Interfaces::iid)
              ? (void)(*object = static_cast<Interfaces*>(this))
              : (void)0),
         ...);
        return *object != nullptr ? kResultOk : kNoInterface;
    }
    // A constant count means release never deletes, which lets these objects be stack variables or
    // plain members. Their owner must keep them alive while the plug-in can still reach them.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    using FirstInterface = std::tuple_element_t<0, std::tuple<Interfaces...>>;
};

class HostApplication final : public HostObject<Vst::IHostApplication>
{
public:
    tresult PLUGIN_API getName(Vst::String128 name) override
    {
        const char host[] = "Tessary test host";
        // sizeof counts the terminating zero, so the loop copies that too; the result fits well
        // within the 128 units of a String128.
        for (size_t i = 0; i < sizeof(host); ++i)
            name[i] = static_cast<char16>(host[i]);
        return kResultOk;
    }
    // The plug-in's parts reach each other in this process directly, without the host's messages.
    tresult PLUGIN_API createInstance(TUID, TUID, void** object) override
    {
        *object = nullptr;
        return kNotImplemented;
    }
};

// Logs the plug-in's edit and restart calls in the order they come. The log is held by reference
// and must live as long as the handler.
class ComponentHandler final : public HostObject<Vst::IComponentHandler>
{
public:
    explicit ComponentHandler(std::vector<Vst3Plugin::HostCall>& log) : calls(log) {}

    tresult PLUGIN_API beginEdit(Vst::ParamID id) override
    {
        return record(Vst3Plugin::HostCall::begin, id, 0);
    }
    tresult PLUGIN_API performEdit(Vst::ParamID id, Vst::ParamValue value) override
    {
        return record(Vst3Plugin::HostCall::perform, id, value);
    }
    tresult PLUGIN_API endEdit(Vst::ParamID id) override { return record(Vst3Plugin::HostCall::end, id, 0); }
    tresult PLUGIN_API restartComponent(int32 flags) override
    {
        // A restart has no parameter, so the id field carries the restart flags.
        return record(Vst3Plugin::HostCall::restart, static_cast<std::uint32_t>(flags), 0);
    }

private:
    tresult record(Vst3Plugin::HostCall::Kind kind, std::uint32_t id, double value)
    {
        calls.push_back({kind, id, value});
        return kResultOk;
    }
    std::vector<Vst3Plugin::HostCall>& calls;
};

class PlugFrame final : public HostObject<IPlugFrame>
{
public:
    // The editor is fixed in size: whatever it asks for, it gets.
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* size) override
    {
        return view != nullptr && size != nullptr ? view->onSize(size) : kInvalidArgument;
    }
};

// A growable byte buffer with one position shared by reads and writes. Code that writes and then
// hands the stream on for reading must seek back to 0 first.
class MemoryStream final : public HostObject<IBStream>
{
public:
    MemoryStream() = default;
    explicit MemoryStream(const std::vector<std::uint8_t>& contents) : bytes(contents) {}

    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // Limited to the bytes left: with 10 bytes and the position at 8, a request for 4 gives 2.
        // A position past the end or a negative request gives 0.
        const auto count =
            std::clamp<int64>(static_cast<int64>(bytes.size()) - position, 0, std::max(numBytes, 0));
        if (count > 0)
            std::memcpy(buffer, bytes.data() + position, static_cast<size_t>(count));
        position += count;
        if (numBytesRead != nullptr)
            *numBytesRead = static_cast<int32>(count);
        // A short read also counts as success, so the reader learns of the end from numBytesRead.
        return kResultOk;
    }
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        // Writing inside the buffer overwrites without cutting off what follows. Past the end,
        // resize fills the gap with zeros: with 4 bytes and the position at 6, writing 2 gives 8
        // bytes, of which the fifth and sixth are zero.
        const auto end = static_cast<size_t>(position) + static_cast<size_t>(numBytes);
        if (end > bytes.size())
            bytes.resize(end);
        if (numBytes > 0)
            std::memcpy(bytes.data() + position, buffer, static_cast<size_t>(numBytes));
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64 offset, int32 mode, int64* result) override
    {
        // Modes other than set and current count from the end: with 10 bytes, an offset of -3
        // gives 7.
        const int64 base = mode == kIBSeekSet   ? 0
                           : mode == kIBSeekCur ? position
                                                : static_cast<int64>(bytes.size());
        const int64 target = base + offset;
        // A target before the start is refused and leaves the position as it was. One past the end
        // is accepted, and a later write fills the gap.
        if (target < 0)
            return kInvalidArgument;
        position = target;
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }
    tresult PLUGIN_API tell(int64* result) override
    {
        if (result == nullptr)
            return kInvalidArgument;
        *result = position;
        return kResultOk;
    }

    std::vector<std::uint8_t> bytes;

private:
    int64 position = 0;
};

// The host's changes for one block: every point at the block's start.
class ParameterQueue final : public HostObject<Vst::IParamValueQueue>
{
public:
    explicit ParameterQueue(Vst::ParamID parameter) : id(parameter) {}

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points.size()); }
    tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= getPointCount())
            return kInvalidArgument;
        sampleOffset = points[static_cast<size_t>(index)].first;
        value = points[static_cast<size_t>(index)].second;
        return kResultOk;
    }
    // Appends in call order without sorting by offset. The index handed back is the count before
    // the append, which is the new point's place.
    tresult PLUGIN_API addPoint(int32 sampleOffset, Vst::ParamValue value, int32& index) override
    {
        index = getPointCount();
        points.emplace_back(sampleOffset, value);
        return kResultOk;
    }

private:
    Vst::ParamID id;
    std::vector<std::pair<int32, Vst::ParamValue>> points;
};

// Holds at most one queue per parameter id. The plug-in reads one such object as its input changes
// and may add to another as its output changes.
class ParameterChanges final : public HostObject<Vst::IParameterChanges>
{
public:
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(queues.size()); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? queues[static_cast<size_t>(index)].get() : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID& id, int32& index) override
    {
        // A second change to the same parameter reuses its queue, so both points reach the plug-in
        // in the order they were set.
        for (size_t i = 0; i < queues.size(); ++i)
            if (queues[i]->getParameterId() == id)
            {
                index = static_cast<int32>(i);
                return queues[i].get();
            }
        index = getParameterCount();
        queues.push_back(std::make_unique<ParameterQueue>(id));
        return queues.back().get();
    }
    void clear() { queues.clear(); }

private:
    // The queues are held by pointer so that their addresses stay valid when the vector grows;
    // clear() ends their life.
    std::vector<std::unique_ptr<ParameterQueue>> queues;
};

// Returns null when the object is null or lacks the interface. On success the plug-in has counted
// a reference, which the caller must release.
template <typename Interface> Interface* queried(FUnknown* object)
{
    void* result = nullptr;
    if (object == nullptr || object->queryInterface(Interface::iid, &result) != kResultOk)
        return nullptr;
    return static_cast<Interface*>(result);
}

// Gives null when the library lacks the name. The cast is unchecked, so Function must match the
// export's real signature and calling convention.
template <typename Function> Function exported(void* library, const char* name)
{
#if defined(_WIN32)
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name)));
#else
    return reinterpret_cast<Function>(dlsym(library, name));
#endif
}

// The pointer must have been stored from an IPluginFactory pointer, because a cast from void does
// no base-class adjustment.
IPluginFactory* factoryOf(void* factory)
{
    return static_cast<IPluginFactory*>(factory);
}
} // namespace

bool Vst3Parameter::isBypass() const
{
    return (flags & Vst::ParameterInfo::kIsBypass) != 0;
}

Vst3Module::Vst3Module(const std::string& binaryPath)
{
    // The module's start: InitDll on Windows, ModuleEntry with the library's handle on Linux.
#if defined(_WIN32)
    library = LoadLibraryA(binaryPath.c_str());
    if (library == nullptr)
        throw std::runtime_error("cannot load " + binaryPath);
    // The start function is optional: a module without one goes on loading, while one whose
    // function returns false is rejected.
    if (const auto start = exported<bool (*)()>(library, "InitDll"); start != nullptr && !start())
        throw std::runtime_error(binaryPath + ": InitDll failed");
#else
    library = dlopen(binaryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        throw std::runtime_error("cannot load " + binaryPath + ": " + dlerror());
    if (const auto start = exported<bool (*)(void*)>(library, "ModuleEntry");
        start != nullptr && !start(library))
        throw std::runtime_error(binaryPath + ": ModuleEntry failed");
#endif
    // Asked for only after the start function has run, since the module may set up there what its
    // factory needs.
    const auto getFactory = exported<IPluginFactory*(PLUGIN_API*)()>(library, "GetPluginFactory");
    if (getFactory == nullptr || (pluginFactory = getFactory()) == nullptr)
        throw std::runtime_error(binaryPath + " gives no plug-in factory");
}

Vst3Module::~Vst3Module()
{
    // The order matters: the factory's code lies in the library, so it is released before the exit
    // function runs and the library is unloaded. Plug-ins made from this module must be gone by
    // then.
    factoryOf(pluginFactory)->release();
#if defined(_WIN32)
    if (const auto end = exported<bool (*)()>(library, "ExitDll"))
        end();
    FreeLibrary(static_cast<HMODULE>(library));
#else
    if (const auto end = exported<bool (*)()>(library, "ModuleExit"))
        end();
    dlclose(library);
#endif
}

std::vector<Vst3Module::ClassInfo> Vst3Module::classes() const
{
    std::vector<ClassInfo> result;
    auto* factory = factoryOf(pluginFactory);
    // The newer factory interface adds vendor, version and subcategories. Without it, or when its
    // call fails for a class, the basic record supplies name, category and id, and the other texts
    // stay empty.
    auto* factory2 = queried<IPluginFactory2>(factory);
    for (int32 index = 0; index < factory->countClasses(); ++index)
    {
        ClassInfo info{};
        PClassInfo2 details{};
        PClassInfo basic{};
        if (factory2 != nullptr && factory2->getClassInfo2(index, &details) == kResultOk)
        {
            info.name = fixed(details.name, sizeof(details.name));
            info.category = fixed(details.category, sizeof(details.category));
            info.vendor = fixed(details.vendor, sizeof(details.vendor));
            info.version = fixed(details.version, sizeof(details.version));
            info.subCategories = fixed(details.subCategories, sizeof(details.subCategories));
            std::memcpy(info.id, details.cid, sizeof(info.id));
        }
        else if (factory->getClassInfo(index, &basic) == kResultOk)
        {
            info.name = fixed(basic.name, sizeof(basic.name));
            info.category = fixed(basic.category, sizeof(basic.category));
            std::memcpy(info.id, basic.cid, sizeof(info.id));
        }
        // Added even when both queries fail, so a place in the result is the same as the factory's
        // class index.
        result.push_back(info);
    }
    // Gives back the reference that queried obtained.
    if (factory2 != nullptr)
        factory2->release();
    return result;
}

std::string Vst3Module::factoryVendor() const
{
    // Zeroed first, so a factory that fills in nothing yields an empty vendor.
    PFactoryInfo info{};
    factoryOf(pluginFactory)->getFactoryInfo(&info);
    return fixed(info.vendor, sizeof(info.vendor));
}

// State behind Vst3Plugin, kept on the heap at a fixed address because the plug-in holds pointers
// to application, handler and frame. The interface pointers each own one reference, given back in
// the destructor or, for view, in closeEditor.
struct Vst3Plugin::Parts
{
    std::vector<HostCall> calls;
    HostApplication application;
    ComponentHandler handler{calls};
    PlugFrame frame;
    ParameterChanges changes, outputChanges;
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    IPlugView* view = nullptr;
    // True when the controller is an object of its own, which then needs its own initialize,
    // connection and terminate.
    bool separateController = false;
    bool running = false;
    ProcessCall processCall = nullptr;
};

Vst3Plugin::Vst3Plugin(const Vst3Module& module) : parts(std::make_unique<Parts>())
{
    auto* factory = factoryOf(module.factory());
    const auto classes = module.classes();
    // The first class in the audio effect category is used, even if the module offers several.
    const auto effect = std::find_if(classes.begin(), classes.end(),
                                     [](const auto& info) { return info.category == kVstAudioEffectClass; });
    if (effect == classes.end())
        throw std::runtime_error("the module offers no audio effect");
    TUID id{};
    std::memcpy(id, effect->id, sizeof(id));
    void* made = nullptr;
    if (factory->createInstance(id, Vst::IComponent::iid, &made) != kResultOk || made == nullptr)
        throw std::runtime_error("the module makes no component of its audio effect");
    auto& p = *parts;
    p.component = static_cast<Vst::IComponent*>(made);
    // Must come before the other calls on the component, which may rely on what it sets up here.
    if (p.component->initialize(&p.application) != kResultOk)
        throw std::runtime_error("the component does not initialise");
    p.processor = queried<Vst::IAudioProcessor>(p.component);

    // A controller of its own, made from the id the component names, unless the component is one.
    p.controller = queried<Vst::IEditController>(p.component);
    if (p.controller == nullptr)
    {
        TUID controllerId{};
        // Cleared because it still holds the component from the first createInstance.
        made = nullptr;
        if (p.component->getControllerClassId(controllerId) == kResultOk &&
            factory->createInstance(controllerId, Vst::IEditController::iid, &made) == kResultOk &&
            made != nullptr)
        {
            p.controller = static_cast<Vst::IEditController*>(made);
            p.separateController = true;
            p.controller->initialize(&p.application);
        }
    }
    if (p.processor == nullptr || p.controller == nullptr)
        throw std::runtime_error("the audio effect has no processor or no controller");
    p.controller->setComponentHandler(&p.handler);
    if (p.separateController)
    {
        // A component and controller in one object share their data already. Two separate ones
        // exchange messages through connection points, which need linking in both directions; if
        // either lacks one, no link is made.
        p.componentPoint = queried<Vst::IConnectionPoint>(p.component);
        p.controllerPoint = queried<Vst::IConnectionPoint>(p.controller);
        if (p.componentPoint != nullptr && p.controllerPoint != nullptr)
        {
            p.componentPoint->connect(p.controllerPoint);
            p.controllerPoint->connect(p.componentPoint);
        }
    }
    // The controller starts from the component's state, as hosts have it.
    MemoryStream initial;
    if (p.component->getState(&initial) == kResultOk)
    {
        // getState leaves the position behind the last byte written, so without the rewind the
        // controller would find nothing to read.
        initial.seek(0, IBStream::kIBSeekSet, nullptr);
        p.controller->setComponentState(&initial);
    }
}

Vst3Plugin::~Vst3Plugin()
{
    auto& p = *parts;
    // Takes things down in reverse: the view goes before the controller that made it, and
    // processing stops before the two halves are disconnected.
    closeEditor();
    stop();
    if (p.componentPoint != nullptr && p.controllerPoint != nullptr)
    {
        p.componentPoint->disconnect(p.controllerPoint);
        p.controllerPoint->disconnect(p.componentPoint);
    }
    // Released separately from the disconnect, since one point may exist without the other.
    for (auto* point : {p.componentPoint, p.controllerPoint})
        if (point != nullptr)
            point->release();
    p.controller->setComponentHandler(nullptr);
    // When the component is its own controller, its terminate below covers both roles; calling it
    // here too would end the same object twice.
    if (p.separateController)
        p.controller->terminate();
    p.controller->release();
    p.processor->release();
    p.component->terminate();
    p.component->release();
}

std::vector<Vst3Parameter> Vst3Plugin::parameters() const
{
    std::vector<Vst3Parameter> result;
    auto* controller = parts->controller;
    for (int32 index = 0; index < controller->getParameterCount(); ++index)
    {
        Vst::ParameterInfo info{};
        // A parameter that gives no information is left out, so a place in the result can differ
        // from the controller's index. Address parameters by id.
        if (controller->getParameterInfo(index, info) != kResultOk)
            continue;
        result.push_back({info.id, narrow(info.title, 128), info.defaultNormalizedValue, info.flags});
    }
    return result;
}

double Vst3Plugin::parameter(std::uint32_t id) const
{
    return parts->controller->getParamNormalized(id);
}

std::string Vst3Plugin::parameterText(std::uint32_t id, double value) const
{
    Vst::String128 text{};
    if (parts->controller->getParamStringByValue(id, value, text) != kResultOk)
        return {};
    return narrow(text, 128);
}

void Vst3Plugin::setParameter(std::uint32_t id, double value)
{
    // Two paths: the controller shows the value at once, while the processor gets it as a point at
    // offset 0 of the next block. Setting 0.2 and then 0.7 before that block queues both, in that
    // order.
    parts->controller->setParamNormalized(id, value);
    int32 index = 0;
    parts->changes.addParameterData(id, index)->addPoint(0, value, index);
}

void Vst3Plugin::start(double sampleRate, int maxBlockSize)
{
    auto& p = *parts;
    // Bus layout and processing setup may be changed only while the component is inactive, so a
    // running one is stopped first.
    stop();
    Vst::SpeakerArrangement stereoIn = Vst::SpeakerArr::kStereo, stereoOut = Vst::SpeakerArr::kStereo;
    p.processor->setBusArrangements(&stereoIn, 1, &stereoOut, 1);
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, maxBlockSize, sampleRate};
    p.processor->setupProcessing(setup);
    p.component->activateBus(Vst::kAudio, Vst::kInput, 0, true);
    p.component->activateBus(Vst::kAudio, Vst::kOutput, 0, true);
    // Activation comes before processing, and stop() undoes the two in the opposite order. Queued
    // parameter changes are left alone and reach the first block.
    p.component->setActive(true);
    p.processor->setProcessing(true);
    p.running = true;
}

void Vst3Plugin::stop()
{
    auto& p = *parts;
    // Makes repeated calls harmless, as start() and the destructor call this whether or not
    // processing is on.
    if (!p.running)
        return;
    p.processor->setProcessing(false);
    p.component->setActive(false);
    p.running = false;
}

// Processes one stereo block. Call it between start() and stop(), with frames no larger than the
// block size given to start(), since the plug-in may have sized its buffers by that.
void Vst3Plugin::process(const float* const inputs[2], float* const outputs[2], int frames)
{
    auto& p = *parts;
    Vst::AudioBusBuffers input{}, output{};
    input.numChannels = 2;
    // The SDK's field is not const because inputs and outputs share one structure; the cast only
    // adapts the type.
    input.channelBuffers32 = const_cast<float**>(inputs);
    output.numChannels = 2;
    output.channelBuffers32 = const_cast<float**>(outputs);
    Vst::ProcessData data{};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = frames;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &input;
    data.outputs = &output;
    data.inputParameterChanges = &p.changes;
    data.outputParameterChanges = &p.outputChanges;
    // A call that was set takes the place of the direct one and has to invoke the processor itself
    // if audio is wanted.
    if (p.processCall != nullptr)
        p.processCall(p.processor, &data);
    else
        p.processor->process(data);
    // Cleared after the block so that a change is delivered once and the next block starts with
    // empty lists.
    p.changes.clear();
    p.outputChanges.clear();
}

void Vst3Plugin::setProcessCall(ProcessCall call)
{
    // Stays in force for later blocks; null brings back the direct call.
    parts->processCall = call;
}

std::vector<std::uint8_t> Vst3Plugin::state() const
{
    MemoryStream stream;
    if (parts->component->getState(&stream) != kResultOk)
        return {};
    return stream.bytes;
}

bool Vst3Plugin::setState(const std::vector<std::uint8_t>& state)
{
    MemoryStream stream(state);
    // The component takes the state first. If it refuses, the controller is left untouched, so the
    // two do not drift apart.
    if (parts->component->setState(&stream) != kResultOk)
        return false;
    // The component's reading moved the position, so the controller needs it back at the start to
    // see the same bytes.
    stream.seek(0, IBStream::kIBSeekSet, nullptr);
    parts->controller->setComponentState(&stream);
    return true;
}

bool Vst3Plugin::openEditor(void* parentWindow)
{
    auto& p = *parts;
    // One view at a time: an open editor is closed before a new one is made.
    closeEditor();
#if defined(_WIN32)
    const FIDString platform = kPlatformTypeHWND;
#else
    const FIDString platform = kPlatformTypeX11EmbedWindowID;
#endif
    p.view = p.controller->createView(Vst::ViewType::kEditor);
    if (p.view == nullptr)
        return false;
    // Set before attaching, so the view can already ask for a resize while it is being embedded.
    p.view->setFrame(&p.frame);
    if (p.view->isPlatformTypeSupported(platform) != kResultTrue ||
        p.view->attached(parentWindow, platform) != kResultOk)
    {
        // The view was never attached, so it is dropped without the removed() call that
        // closeEditor makes.
        p.view->setFrame(nullptr);
        p.view->release();
        p.view = nullptr;
        return false;
    }
    return true;
}

void Vst3Plugin::closeEditor()
{
    auto& p = *parts;
    if (p.view == nullptr)
        return;
    // The view leaves the parent window first, while its frame is still set, and only then loses
    // its frame and its reference.
    p.view->removed();
    p.view->setFrame(nullptr);
    p.view->release();
    p.view = nullptr;
}

std::optional<std::pair<int, int>> Vst3Plugin::editorSize() const
{
    auto* view = parts->view;
    // The size is known only while an editor is open; neither this nor a failed query opens one.
    if (view == nullptr)
        return std::nullopt;
    ViewRect rect{};
    if (view->getSize(&rect) != kResultOk)
        return std::nullopt;
    return std::pair{rect.getWidth(), rect.getHeight()};
}

const std::vector<Vst3Plugin::HostCall>& Vst3Plugin::hostCalls() const
{
    // A reference to the live log, which grows with later plug-in calls and dies with the plug-in.
    // Copy it to compare before and after.
    return parts->calls;
}

void render(Vst3Plugin& plugin, Rendering& rendering)
{
    const auto parameters = plugin.parameters();
    // Values are matched to parameters by position and the surplus on either side is ignored: 3
    // values for 5 parameters set the first 3. Setting them before start() puts the changes in the
    // first processed block.
    for (size_t index = 0; index < rendering.parameters.size() && index < parameters.size(); ++index)
        plugin.setParameter(parameters[index].id, static_cast<double>(rendering.parameters[index]));
    plugin.start(rendering.sampleRate, rendering.blockSize);

    renderBlocks(rendering, [&plugin](float** inputs, float** outputs, int frames)
                 { plugin.process(inputs, outputs, frames); });
    plugin.stop();
    // Read after the blocks have run, because the processor learns of the queued changes only
    // through process().
    rendering.chunk = plugin.state();
}
} // namespace tessary::host
