#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace tessary
{
// The framework's JACK device counts only the ports something is connected to as its channels, packed
// together, and the framework's player then copies a lone input to both sides of the stereo processor: a
// source patched into the first input only would come out in the middle. This puts a JACK device type in
// the manager's list in place of the framework's own that opens the same devices but keeps every opened
// channel in its place: a port without a connection reads silence and writes nowhere. A device already
// playing through JACK is reopened through it.
void keepJackChannelsInPlace(juce::AudioDeviceManager& devices);
} // namespace tessary
