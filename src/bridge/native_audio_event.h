#pragma once
// One audio event from the native host, as it travels on the native bridge.

#include "bridge/audio_device_type.h"

#include <optional>
#include <string>
#include <vector>

namespace qv {

// The index of each value is what travels on the channel.
enum class NativeAudioEventType {
  serviceStart = 0,
  serviceStop = 1,
  serviceError = 2,
  deviceStart = 3,
  deviceStop = 4,
  deviceAudioData = 5,
};

struct NativeAudioEvent {
  std::string deviceId; // the endpoint, in the host's terms
  AudioDeviceType deviceType = AudioDeviceType::input;
  NativeAudioEventType type = NativeAudioEventType::serviceStart;
  std::optional<std::vector<std::optional<double>>> data; // samples; each may be absent
  std::optional<std::string> message;

  bool operator==(const NativeAudioEvent &) const = default;
};

} // namespace qv
