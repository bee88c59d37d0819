#pragma once
// Base64 with the standard alphabet of RFC 4648, "=" padding, no line breaks.

#include <cstdint>
#include <span>
#include <string>

namespace qv {

// Appends the Base64 text of `bytes` to `out`.
void appendBase64(std::string &out, std::span<const std::uint8_t> bytes);

inline std::string toBase64(std::span<const std::uint8_t> bytes) {
  std::string out;
  appendBase64(out, bytes);
  return out;
}

// "data:image/jpeg;base64," followed by the Base64 text of `jpeg`.
std::string jpegDataUrl(std::span<const std::uint8_t> jpeg);

} // namespace qv
