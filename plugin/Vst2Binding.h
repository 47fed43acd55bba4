#pragma once

#include "plugin/Vst2Abi.h"

namespace tessary
{
// A new plug-in instance for a VST 2.4 host, or null when the host is too old to answer its version or
// creating the processor fails. The host owns it until it sends effClose.
vst2::AEffect* createVst2Instance(vst2::HostCallback host) noexcept;
} // namespace tessary
