#pragma once

#include "processor/Parameters.h"
#include <cstring>
#include <lv2/core/lv2.h>

class TessaryAudioProcessor;

namespace tessary::lv2
{
// The processor behind a plug-in instance's handle, which the editor's UI gets through instance-access.
TessaryAudioProcessor* processorOf(void* instanceHandle) noexcept;

// A value the host has put on a control port, given to its parameter, from the plug-in's run() and from the
// editor's UI alike: held at the ends of the ports' range, and a NaN changes nothing.
void setFromPort(TessaryAudioProcessor& processor, ParameterIndex index, float value) noexcept;

// The data of the feature the host passed under the URI, or null when it passed none.
inline const void* featureData(const LV2_Feature* const* features, const char* uri) noexcept
{
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if ((*feature)->URI != nullptr && std::strcmp((*feature)->URI, uri) == 0)
            return (*feature)->data;
    return nullptr;
}

// A host's call into the plug-in or its UI: no exception leaves the binary.
template <typename Call> void guarded(Call&& call) noexcept
{
    try
    {
        call();
    }
    catch (...)
    {
    }
}
} // namespace tessary::lv2
