#pragma once

#include "processor/Parameters.h"
#include <array>
#include <juce_core/juce_core.h>
#include <optional>

namespace tessary
{
// Everything the host stores with its project: each parameter's value by index, as the host or the editor
// sent it, and the editor's two switches.
struct SavedState
{
    std::array<float, numParameters> values{};
    bool linked = false;
    bool bypassed = false;
};

// The chunk of the current version, in the framework's binary wrapper.
void writeState(const SavedState& state, juce::MemoryBlock& destination);

// The settings a chunk holds, or nothing for anything but a complete state of a version this plug-in knows:
// an empty or damaged chunk must leave the instance as it is rather than give it half its settings.
std::optional<SavedState> readState(const void* data, int sizeInBytes);
} // namespace tessary
