/*
 * Fixes the memory layout and numbers by which a VST 2.4 host and a plug-in, compiled separately,
 * understand each other. The plug-in presents an AEffect whose function pointers the host calls;
 * general requests go through its dispatcher with an EffectOpcode, and the plug-in asks the host
 * through a HostCallback with a HostOpcode. Both calls have the same arguments, and the opcode
 * decides what index, value, ptr and opt mean. Field order, widths and values must therefore stay
 * as they are.
 */
#pragma once

// The part of the VST 2.4 binary interface that this plug-in speaks, declared from the ABI's
// published layout and numbers. Only what the binding and the test hosts use is here.

#include <cstdint>

namespace vst2
{
struct AEffect;

using HostCallback = std::intptr_t (*)(AEffect* effect, std::int32_t opcode, std::int32_t index,
                                       std::intptr_t value, void* ptr, float opt);
using DispatcherProc = std::intptr_t (*)(AEffect* effect, std::int32_t opcode, std::int32_t index,
                                         std::intptr_t value, void* ptr, float opt);
using ProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, std::int32_t sampleFrames);
using ProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs,
                                   std::int32_t sampleFrames);
using SetParameterProc = void (*)(AEffect* effect, std::int32_t index, float value);
using GetParameterProc = float (*)(AEffect* effect, std::int32_t index);

// The characters are packed with the first in the highest byte: 0x56 is V and 0x50 is P.
inline constexpr std::int32_t effectMagic = 0x56737450; // "VstP"

// Read by the host at fixed offsets, so no field may be added, moved or resized. Pointers and
// intptr_t fields make the size differ between 32-bit and 64-bit builds.
struct AEffect
{
    std::int32_t magic;
    DispatcherProc dispatcher;
    ProcessProc process; // accumulating process: obsolete, never called by 2.4 hosts
    SetParameterProc setParameter;
    GetParameterProc getParameter;
    std::int32_t numPrograms;
    std::int32_t numParams;
    std::int32_t numInputs;
    std::int32_t numOutputs;
    // A combination of EffectFlags bits.
    std::int32_t flags;
    std::intptr_t reserved1;
    std::intptr_t reserved2;
    std::int32_t initialDelay;
    std::int32_t realQualities;
    std::int32_t offQualities;
    float ioRatio;
    void* object;
    void* user;
    std::int32_t uniqueID;
    std::int32_t version;
    ProcessProc processReplacing;
    ProcessDoubleProc processDoubleReplacing;
    char future[56];
};

// Single bits, to be joined with or: an editor with replacing processing is 1 + 16 = 17.
enum EffectFlags : std::int32_t
{
    effFlagsHasEditor = 1 << 0,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Dispatcher requests from host to plug-in.
enum EffectOpcode : std::int32_t
{
    // Values are explicit because the numbers cross the binary boundary; the gaps must stay, as
    // closing one would turn a request into another.
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    effGetChunk = 23,
    effSetChunk = 24,
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetProgramNameIndexed = 29,
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    effSetSpeakerArrangement = 42,
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effCanDo = 51,
    effGetTailSize = 52,
    effGetVstVersion = 58,
    effStartProcess = 71,
    effStopProcess = 72,
    effSetProcessPrecision = 77,
};

// Requests from plug-in to host.
enum HostOpcode : std::int32_t
{
    // Numbered independently of EffectOpcode: 3 means audioMasterIdle here but effGetProgram
    // there, so the direction of the call matters.
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterIdle = 3,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterCanDo = 37,
    // A gesture on one parameter: the automate calls between these belong to one move.
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
};

inline constexpr std::int32_t kPlugCategEffect = 1;
inline constexpr std::int32_t interfaceVersion = 2400;

// String limits the host's buffers are sized for, terminator included.
inline constexpr int kVstMaxProgNameLen = 24;
// Leaves seven characters for text, so a name such as Feedback, with eight, does not fit whole.
inline constexpr int kVstMaxParamStrLen = 8;
inline constexpr int kVstMaxEffectNameLen = 32;
inline constexpr int kVstMaxVendorStrLen = 64;
inline constexpr int kVstMaxProductStrLen = 64;
// This and the short label length size arrays in VstPinProperties, so changing either breaks the
// size assertion below.
inline constexpr int kVstMaxLabelLen = 64;
inline constexpr int kVstMaxShortLabelLen = 8;

// Edges rather than a size: the width is right minus left and the height bottom minus top.
struct ERect
{
    std::int16_t top;
    std::int16_t left;
    std::int16_t bottom;
    std::int16_t right;
};

enum PinFlags : std::int32_t
{
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,
    kVstPinUseSpeaker = 1 << 2,
};

// 64 + 4 + 4 + 8 + 48 bytes make the asserted 128, with the unused tail included.
struct VstPinProperties
{
    char label[kVstMaxLabelLen];
    std::int32_t flags;
    std::int32_t arrangementType;
    char shortLabel[kVstMaxShortLabelLen];
    char future[48];
};

// Four floats, 64 characters, the type and 28 spare bytes: 16 + 64 + 4 + 28 = 112.
struct VstSpeakerProperties
{
    float azimuth;
    float elevation;
    float radius;
    float reserved;
    char name[64];
    std::int32_t type;
    char future[28];
};

// Has room for eight speakers whatever numChannels says, so it takes 4 + 4 + 8 * 112 = 904 bytes.
struct VstSpeakerArrangement
{
    std::int32_t type;
    std::int32_t numChannels;
    VstSpeakerProperties speakers[8];
};

// Mono is 0, so a zeroed arrangement type reads as mono rather than as unset.
inline constexpr std::int32_t kSpeakerArrMono = 0;
inline constexpr std::int32_t kSpeakerArrStereo = 1;

// Alternatives, not bits to combine.
enum ProcessPrecision : std::int32_t
{
    kVstProcessPrecision32 = 0,
    kVstProcessPrecision64 = 1,
};

// Stops the build if a compiler's padding or an edit changes these sizes.
static_assert(sizeof(VstPinProperties) == 128, "pin properties layout");
static_assert(sizeof(VstSpeakerProperties) == 112, "speaker properties layout");
static_assert(sizeof(ERect) == 8, "editor rectangle layout");
} // namespace vst2
