/*
 * Defines the tagged value that the bridge codec decodes into and encodes from. The alternatives
 * are null, bool, a 64-bit integer, double, string, five typed arrays, lists, maps and an audio
 * event. Lists and maps hold CodecValue recursively, which works through std::vector on the
 * forward-declared type.
 */
#pragma once
// CodecValue: one value of the native channels' binary message encoding.
// Integers of 32 and 64 bits both read as `std::int64_t`; typed arrays keep
// their element type; maps keep their entries in message order.

#include "bridge/native_audio_event.h"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qv {

struct CodecValue;
using CodecList = std::vector<CodecValue>;
using CodecMap = std::vector<std::pair<CodecValue, CodecValue>>;

struct Uint8Array {
  std::vector<std::uint8_t> values;
  bool operator==(const Uint8Array &) const = default;
};
struct Int32Array {
  std::vector<std::int32_t> values;
  bool operator==(const Int32Array &) const = default;
};
struct Int64Array {
  std::vector<std::int64_t> values;
  bool operator==(const Int64Array &) const = default;
};
struct Float32Array {
  std::vector<float> values;
  bool operator==(const Float32Array &) const = default;
};
struct Float64Array {
  std::vector<double> values;
  bool operator==(const Float64Array &) const = default;
};

struct CodecValue {
  using Variant =
      std::variant<std::monostate, bool, std::int64_t, double, std::string, Uint8Array, Int32Array,
                   Int64Array, Float32Array, Float64Array, CodecList, CodecMap, NativeAudioEvent>;
  Variant value;

  CodecValue() = default;
  // The constraint keeps this template from taking over copy and move construction from another
  // CodecValue.
  template <class T>
  requires std::is_constructible_v<Variant, T &&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, CodecValue>)CodecValue(T &&v)
      : value(std::forward<T>(v)) {}
  // A plain int is widened to std::int64_t, so CodecValue(5) equals CodecValue(std::int64_t{5}).
  CodecValue(int v) : value(std::int64_t{v}) {}
  // A string literal is stored as std::string.
  CodecValue(const char *v) : value(std::string(v)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(value); }
  template <class T> bool is() const { return std::holds_alternative<T>(value); }
  // Returns null when another alternative is held, so a caller tests and reads in one step.
  template <class T> const T *as() const { return std::get_if<T>(&value); }

  bool operator==(const CodecValue &) const = default;
};

} // namespace qv
