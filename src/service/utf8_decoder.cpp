#include "service/utf8_decoder.h"

namespace qv {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

void append(std::string &out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

} // namespace

void Utf8Decoder::reset() {
  codePoint_ = 0;
  needed_ = 0;
  seen_ = 0;
  lower_ = 0x80;
  upper_ = 0xBF;
}

std::string Utf8Decoder::decode(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  for (std::size_t i = 0; i < piece.size(); ++i) {
    auto byte = static_cast<unsigned char>(piece[i]);
    if (needed_ == 0) {
      if (byte <= 0x7F) {
        out += static_cast<char>(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed_ = 1;
        codePoint_ = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0)
          lower_ = 0xA0; // no overlong forms
        if (byte == 0xED)
          upper_ = 0x9F; // no surrogates
        needed_ = 2;
        codePoint_ = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0)
          lower_ = 0x90;
        if (byte == 0xF4)
          upper_ = 0x8F; // nothing above U+10FFFF
        needed_ = 3;
        codePoint_ = byte & 0x07;
      } else {
        out += replacement;
      }
      continue;
    }
    if (byte < lower_ || byte > upper_) {
      // The sequence breaks off: replace what was read, then read this byte anew.
      reset();
      out += replacement;
      --i;
      continue;
    }
    lower_ = 0x80;
    upper_ = 0xBF;
    codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
    if (++seen_ == needed_) {
      append(out, codePoint_);
      reset();
    }
  }
  return out;
}

std::string Utf8Decoder::finish() {
  if (needed_ == 0)
    return {};
  reset();
  return std::string(replacement);
}

} // namespace qv
