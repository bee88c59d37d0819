#pragma once
// NativeBridgeCodec: the standard binary message encoding of the native
// channels, with one custom type (128) for a NativeAudioEvent.
//
// Every value starts with a type byte. Multi-byte values are little-endian;
// doubles and typed arrays are aligned by zero padding counted from the start
// of the message. A size takes one byte below 254, else 254 and 2 bytes, else
// 255 and 4 bytes.
//
// `decode` checks every length against the buffer, limits nesting, and rejects
// unknown types and trailing bytes with a CodecError; it never reads outside
// the buffer.

#include "bridge/codec_value.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace qv {

class CodecError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class NativeBridgeCodec {
public:
  static constexpr std::uint8_t nativeAudioEventType = 128;
  // Lists, maps and events nested deeper than this are rejected.
  static constexpr int maxDepth = 128;

  static std::vector<std::uint8_t> encode(const CodecValue &value);
  static CodecValue decode(std::span<const std::uint8_t> message);

  // The event of a decoded custom value: the list of five fields. Fails with a
  // CodecError on a missing or mistyped field or an index outside its table.
  static NativeAudioEvent readEvent(const CodecList &fields);
  static CodecList eventFields(const NativeAudioEvent &event);
};

} // namespace qv
