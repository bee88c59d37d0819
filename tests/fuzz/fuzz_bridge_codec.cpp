// Feeds arbitrary bytes to the native bridge's decoder and message handling.
// Whatever decodes must encode again and decode to the same encoding.
#include "bridge/native_bridge.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::span<const std::uint8_t> message(data, size);
  qv::NativeBridge::answer(message, [](const qv::NativeAudioEvent &) {});
  try {
    auto value = qv::NativeBridgeCodec::decode(message);
    auto encoded = qv::NativeBridgeCodec::encode(value);
    auto again = qv::NativeBridgeCodec::encode(qv::NativeBridgeCodec::decode(encoded));
    if (again != encoded)
      std::abort();
  } catch (const qv::CodecError &) {
  }
  return 0;
}
