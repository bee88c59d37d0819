/*
 * Encodes bytes as padded Base64 straight into the output string's storage. appendBase64 sizes the
 * string once for the whole output, encodes each full three-byte group as four characters, then
 * pads a last group of one or two bytes. jpegDataUrl reserves room for the prefix and the encoded
 * length up front.
 */
#include "service/screenshot/base64.h"

#include <string_view>

namespace qv {

void appendBase64(std::string &out, std::span<const std::uint8_t> bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t whole = bytes.size() / 3 * 3;
  std::size_t at = out.size();
  // Four output characters per started group: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.resize(at + (bytes.size() + 2) / 3 * 4);
  char *text = out.data() + at;
  const std::uint8_t *in = bytes.data();
  for (std::size_t i = 0; i < whole; i += 3) {
    std::uint32_t group = std::uint32_t(in[i]) << 16 | std::uint32_t(in[i + 1]) << 8 | in[i + 2];
    *text++ = alphabet[group >> 18];
    *text++ = alphabet[(group >> 12) & 63];
    *text++ = alphabet[(group >> 6) & 63];
    *text++ = alphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - whole;
  if (rest) {
    std::uint32_t group = std::uint32_t(in[whole]) << 16;
    if (rest == 2)
      group |= std::uint32_t(in[whole + 1]) << 8;
    *text++ = alphabet[group >> 18];
    *text++ = alphabet[(group >> 12) & 63];
    *text++ = rest == 2 ? alphabet[(group >> 6) & 63] : '=';
    *text++ = '=';
  }
}

std::string jpegDataUrl(std::span<const std::uint8_t> jpeg) {
  static constexpr std::string_view prefix = "data:image/jpeg;base64,";
  std::string url;
  url.reserve(prefix.size() + (jpeg.size() + 2) / 3 * 4);
  url += prefix;
  appendBase64(url, jpeg);
  return url;
}

} // namespace qv
