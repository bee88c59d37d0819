/*
 * Converts a CodecValue tree to a byte message and back. Writer appends a type byte and its
 * payload to a growing vector, recursing through lists and maps, while Reader walks a span with
 * one forward-only position and checks every read against the bytes left. Both count nesting from
 * 0 at the top value and add one per list, map or event level. A NativeAudioEvent travels as type
 * 128 followed by an ordinary list of five fields: eventFields builds that list and readEvent
 * checks it. decode accepts a message only if the single top value uses up every byte.
 */
#include "bridge/native_bridge_codec.h"

#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

namespace qv {

// raw copies each value's in-memory bytes, so the wire format is little-endian only because the
// native order is.
static_assert(std::endian::native == std::endian::little,
              "the channel encoding is little-endian, as is every supported target");

namespace {

// No value 5 is written, and the reader rejects it under default as an unknown type.
enum Type : std::uint8_t {
  typeNull = 0,
  typeTrue = 1,
  typeFalse = 2,
  typeInt32 = 3,
  typeInt64 = 4,
  typeFloat64 = 6,
  typeString = 7,
  typeUint8Array = 8,
  typeInt32Array = 9,
  typeInt64Array = 10,
  typeFloat64Array = 11,
  typeList = 12,
  typeMap = 13,
  typeFloat32Array = 14,
};

class Writer {
public:
  std::vector<std::uint8_t> bytes;

  void byte(std::uint8_t b) { bytes.push_back(b); }
  // With the endianness assertion above, these bytes are the value in little-endian order, e.g.
  // int32 1 becomes 01 00 00 00.
  template <class T> void raw(T value) {
    std::uint8_t buffer[sizeof(T)];
    std::memcpy(buffer, &value, sizeof(T));
    bytes.insert(bytes.end(), buffer, buffer + sizeof(T));
  }
  // Padding is counted from the start of the message, matching Reader::align on its position.
  // Example: after a type byte at offset 0, align(8) adds 7 zeros so a double starts at offset 8.
  void align(std::size_t to) {
    while (bytes.size() % to != 0)
      bytes.push_back(0);
  }
  // 254 and 255 are markers, so 254 itself needs the long form. Example: 253 is one byte FD; 300
  // is FE 2C 01; 70000 is FF followed by four bytes.
  void size(std::size_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max())
      throw CodecError("a value is too large for the message encoding");
    if (n < 254) {
      byte(static_cast<std::uint8_t>(n));
    } else if (n <= 0xFFFF) {
      byte(254);
      raw(static_cast<std::uint16_t>(n));
    } else {
      byte(255);
      raw(static_cast<std::uint32_t>(n));
    }
  }
  // The padding comes after the count, so the reader must decode the count before aligning;
  // one-byte elements are never padded.
  template <class T> void array(Type type, const std::vector<T> &values) {
    byte(type);
    size(values.size());
    if constexpr (sizeof(T) > 1)
      align(sizeof(T));
    for (T v : values)
      raw(v);
  }

  // Only this entry point checks depth; the write overloads pass depth on so nested values come
  // back here one level deeper.
  void value(const CodecValue &v, int depth) {
    if (depth > NativeBridgeCodec::maxDepth)
      throw CodecError("a value is nested too deeply");
    std::visit([&](const auto &x) { write(x, depth); }, v.value);
  }

private:
  void write(std::monostate, int) { byte(typeNull); }
  void write(bool b, int) { byte(b ? typeTrue : typeFalse); }
  // Integers that fit in 32 bits take 5 bytes instead of 9; the reader widens them back to int64,
  // so the value round-trips either way. Example: 2147483648 goes out as typeInt64.
  void write(std::int64_t n, int) {
    if (n >= std::numeric_limits<std::int32_t>::min() &&
        n <= std::numeric_limits<std::int32_t>::max()) {
      byte(typeInt32);
      raw(static_cast<std::int32_t>(n));
    } else {
      byte(typeInt64);
      raw(n);
    }
  }
  // The padding sits between the type byte and the double, so the double starts on an 8-byte
  // boundary of the message.
  void write(double d, int) {
    byte(typeFloat64);
    align(8);
    raw(d);
  }
  // The size counts bytes, not characters, and no terminator follows the text.
  void write(const std::string &s, int) {
    byte(typeString);
    size(s.size());
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
  void write(const Uint8Array &a, int) { array(typeUint8Array, a.values); }
  void write(const Int32Array &a, int) { array(typeInt32Array, a.values); }
  void write(const Int64Array &a, int) { array(typeInt64Array, a.values); }
  void write(const Float32Array &a, int) { array(typeFloat32Array, a.values); }
  void write(const Float64Array &a, int) { array(typeFloat64Array, a.values); }
  void write(const CodecList &list, int depth) {
    byte(typeList);
    size(list.size());
    for (const auto &item : list)
      value(item, depth + 1);
  }
  // Each entry is written as a key value then an item value, in the map's own order.
  void write(const CodecMap &map, int depth) {
    byte(typeMap);
    size(map.size());
    for (const auto &[key, item] : map) {
      value(key, depth + 1);
      value(item, depth + 1);
    }
  }
  // The nested write of the list emits its own typeList byte, which is why the reader demands
  // typeList right after 128.
  void write(const NativeAudioEvent &event, int depth) {
    byte(NativeBridgeCodec::nativeAudioEventType);
    write(NativeBridgeCodec::eventFields(event), depth + 1);
  }
};

// Decodes from a borrowed span, so the buffer must outlive the reader; position_ never passes the
// span's end because every read goes through need first.
class Reader {
public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool atEnd() const { return position_ == bytes_.size(); }
  std::size_t position() const { return position_; }

  CodecValue value(int depth) {
    if (depth > NativeBridgeCodec::maxDepth)
      throw CodecError("the message is nested too deeply");
    std::uint8_t type = byte();
    switch (type) {
    case typeNull: return {};
    case typeTrue: return true;
    case typeFalse: return false;
    // Widened at once so a decoded integer is always int64, whichever width was sent.
    case typeInt32: return std::int64_t{raw<std::int32_t>()};
    case typeInt64: return raw<std::int64_t>();
    case typeFloat64: align(8); return raw<double>();
    case typeString: {
      // size(1) has already checked that n bytes remain, so the string copy stays inside the span.
      auto n = size(1);
      std::string text(reinterpret_cast<const char *>(bytes_.data() + position_), n);
      position_ += n;
      return text;
    }
    case typeUint8Array: return Uint8Array{array<std::uint8_t>()};
    case typeInt32Array: return Int32Array{array<std::int32_t>()};
    case typeInt64Array: return Int64Array{array<std::int64_t>()};
    case typeFloat32Array: return Float32Array{array<float>()};
    case typeFloat64Array: return Float64Array{array<double>()};
    case typeList: return list(depth);
    case typeMap: {
      auto n = size(2); // every entry takes at least two bytes
      CodecMap map;
      map.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        auto key = value(depth + 1);
        auto item = value(depth + 1);
        map.emplace_back(std::move(key), std::move(item));
      }
      return map;
    }
    // The field list is read one level deeper and then checked by readEvent, which throws on a
    // wrong shape.
    case NativeBridgeCodec::nativeAudioEventType: {
      if (byte() != typeList)
        throw CodecError("the fields of an audio event are not a list");
      return NativeBridgeCodec::readEvent(list(depth + 1));
    }
    default:
      // byte() has already moved past the type, so position_ - 1 is the offset of the unknown type
      // byte.
      throw CodecError("unknown value type " + std::to_string(type) + " at offset " +
                       std::to_string(position_ - 1));
    }
  }

private:
  // Compares against the bytes left instead of position_ + n, which cannot wrap because position_
  // never exceeds the size.
  void need(std::size_t n) const {
    if (n > bytes_.size() - position_)
      throw CodecError("the message ends early at offset " + std::to_string(position_));
  }
  std::uint8_t byte() {
    need(1);
    return bytes_[position_++];
  }
  template <class T> T raw() {
    need(sizeof(T));
    T value;
    std::memcpy(&value, bytes_.data() + position_, sizeof(T));
    position_ += sizeof(T);
    return value;
  }
  void align(std::size_t to) {
    std::size_t rest = position_ % to;
    if (rest != 0) {
      need(to - rest);
      position_ += to - rest;
    }
  }
  // A size, checked against the bytes left: each of its elements takes at
  // least `elementBytes`.
  std::size_t size(std::size_t elementBytes) {
    std::uint8_t first = byte();
    std::size_t n = first < 254    ? first
                    : first == 254 ? raw<std::uint16_t>()
                                   : raw<std::uint32_t>();
    // Dividing the bytes left avoids overflowing n * elementBytes. Example: with 10 bytes left and
    // elementBytes 2, a size of 6 is rejected before any allocation.
    if (n > (bytes_.size() - position_) / elementBytes)
      throw CodecError("a size of " + std::to_string(n) + " exceeds the message");
    return n;
  }
  // Decodes the count itself instead of calling size, because the bound check must come after the
  // padding that separates the count from the elements.
  template <class T> std::vector<T> array() {
    std::uint8_t first = byte();
    std::size_t n = first < 254    ? first
                    : first == 254 ? raw<std::uint16_t>()
                                   : raw<std::uint32_t>();
    if constexpr (sizeof(T) > 1)
      align(sizeof(T));
    if (n > (bytes_.size() - position_) / sizeof(T))
      throw CodecError("an array of " + std::to_string(n) + " elements exceeds the message");
    std::vector<T> values(n);
    // memcpy is not called with the data pointer of an empty vector.
    if (n)
      std::memcpy(values.data(), bytes_.data() + position_, n * sizeof(T));
    position_ += n * sizeof(T);
    return values;
  }
  CodecList list(int depth) {
    auto n = size(1); // every item takes at least one byte
    CodecList items;
    items.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      items.push_back(value(depth + 1));
    return items;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// Turns an integer field into an enum whose values are 0 to count - 1. Example: with count 2,
// indices 0 and 1 pass and 2 or -1 throw.
template <class E> E enumAt(const CodecValue &value, std::int64_t count, const char *field) {
  const auto *index = value.as<std::int64_t>();
  if (!index)
    throw CodecError(std::string("the audio event's ") + field + " is not an integer");
  if (*index < 0 || *index >= count)
    throw CodecError(std::string("the audio event's ") + field + " index " +
                     std::to_string(*index) + " is out of range");
  return static_cast<E>(*index);
}

// The range constructor converts each element, widening float samples to double.
template <class T> std::vector<std::optional<double>> samplesOf(const std::vector<T> &values) {
  return std::vector<std::optional<double>>(values.begin(), values.end());
}

// Accepts null (no samples), a float32 or float64 array, or a list whose items are null, double or
// integer; integer arrays and other types throw. eventFields sends the list form, so encoded
// events come back through the list branch.
std::optional<std::vector<std::optional<double>>> readSamples(const CodecValue &value) {
  if (value.isNull())
    return std::nullopt;
  if (const auto *a = value.as<Float64Array>())
    return samplesOf(a->values);
  if (const auto *a = value.as<Float32Array>())
    return samplesOf(a->values);
  const auto *list = value.as<CodecList>();
  if (!list)
    throw CodecError("the audio event's data is not a list of numbers");
  std::vector<std::optional<double>> samples;
  samples.reserve(list->size());
  for (const auto &item : *list) {
    if (item.isNull())
      samples.emplace_back();
    else if (const auto *d = item.as<double>())
      samples.emplace_back(*d);
    else if (const auto *n = item.as<std::int64_t>())
      samples.emplace_back(static_cast<double>(*n));
    else
      throw CodecError("the audio event's data holds an item that is not a number");
  }
  return samples;
}

} // namespace

std::vector<std::uint8_t> NativeBridgeCodec::encode(const CodecValue &value) {
  Writer writer;
  writer.value(value, 0);
  // Moving out of the local writer hands over the buffer without copying it.
  return std::move(writer.bytes);
}

CodecValue NativeBridgeCodec::decode(std::span<const std::uint8_t> message) {
  Reader reader(message);
  auto value = reader.value(0);
  // A valid value followed by extra bytes is rejected, so concatenated messages fail as a whole.
  if (!reader.atEnd())
    throw CodecError("the message has unexpected bytes after offset " +
                     std::to_string(reader.position()));
  return value;
}

// The fields are positional: 0 deviceId text, 1 deviceType index below 2, 2 type index below 6, 3
// samples, 4 optional message text.
NativeAudioEvent NativeBridgeCodec::readEvent(const CodecList &fields) {
  if (fields.size() != 5)
    throw CodecError("an audio event needs 5 fields, not " + std::to_string(fields.size()));
  NativeAudioEvent event;
  const auto *deviceId = fields[0].as<std::string>();
  if (!deviceId)
    throw CodecError("the audio event's deviceId is not a text");
  event.deviceId = *deviceId;
  event.deviceType = enumAt<AudioDeviceType>(fields[1], 2, "deviceType");
  event.type = enumAt<NativeAudioEventType>(fields[2], 6, "type");
  event.data = readSamples(fields[3]);
  if (!fields[4].isNull()) {
    const auto *message = fields[4].as<std::string>();
    if (!message)
      throw CodecError("the audio event's message is not a text");
    event.message = *message;
  }
  return event;
}

// Mirrors readEvent's field order; a missing sample becomes a null item, and absent data becomes a
// single null field instead of a list.
CodecList NativeBridgeCodec::eventFields(const NativeAudioEvent &event) {
  CodecList fields;
  fields.emplace_back(event.deviceId);
  fields.emplace_back(static_cast<std::int64_t>(event.deviceType));
  fields.emplace_back(static_cast<std::int64_t>(event.type));
  if (event.data) {
    CodecList samples;
    samples.reserve(event.data->size());
    for (const auto &sample : *event.data)
      samples.push_back(sample ? CodecValue(*sample) : CodecValue());
    fields.emplace_back(std::move(samples));
  } else {
    fields.emplace_back();
  }
  fields.push_back(event.message ? CodecValue(*event.message) : CodecValue());
  return fields;
}

} // namespace qv
