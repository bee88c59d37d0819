#pragma once
// The kind of an audio endpoint: `input` (a microphone) or `output` (what the
// speakers play). Its index travels on the native bridge.

namespace qv {

enum class AudioDeviceType { input = 0, output = 1 };

} // namespace qv
