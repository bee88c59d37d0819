/*
 * Turns untrusted text or bytes into a bounded, one-line excerpt for the log. logExcerpt escapes
 * control characters and malformed UTF-8 while counting characters up to a limit.
 * logExcerptOfBytes lists bytes as decimals up to an output length. Both end with the full size
 * when they cut.
 */
#include "service/server/log_excerpt.h"

#include <algorithm>

namespace qv {

namespace {

const char hexDigits[] = "0123456789abcdef";

// Writes the prefix, then `digits` hex digits with the most significant first: 0x1b with 2 digits
// gives "\x1b".
void appendHex(std::string &out, const char *prefix, unsigned value, int digits) {
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += hexDigits[(value >> shift) & 0xf];
}

std::string cutNote(std::size_t size) {
  return "... (" + std::to_string(size) + " bytes in all)";
}

} // namespace

std::string logExcerpt(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit) + 16);
  std::size_t characters = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // The limit counts characters, and an escape counts as one, not output bytes. The check comes
    // before reading, so text of exactly `limit` characters is returned whole without the note.
    if (characters == limit)
      return out + cutNote(text.size());
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      out += "\\n";
      ++i;
    } else if (byte == '\r') {
      out += "\\r";
      ++i;
    } else if (byte == '\t') {
      out += "\\t";
      ++i;
    } else if (byte < 0x20 || byte == 0x7f) {
      appendHex(out, "\\x", byte, 2);
      ++i;
    } else if (byte == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // A C1 control (U+0080..U+009F): some terminals act on these too.
      appendHex(out, "\\u", static_cast<unsigned char>(text[i + 1]), 4);
      i += 2;
    } else if (byte < 0x80) {
      out += static_cast<char>(byte);
      ++i;
    } else {
      // One whole UTF-8 sequence (or one stray byte) counts as one character.
      std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
      std::size_t end = i + 1;
      while (end < text.size() && end < i + length &&
             (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
        ++end;
      // A sequence cut short by the end of the text or by a non-continuation byte shows only its
      // lead byte as hex. The bytes after it are then examined on their own.
      if (length == 1 || end != i + length) {
        appendHex(out, "\\x", byte, 2); // not valid UTF-8: shown as a byte
        ++i;
      } else {
        out.append(text.substr(i, length));
        i = end;
      }
    }
    ++characters;
  }
  return out;
}

std::string logExcerptOfBytes(const unsigned char *data, std::size_t size, std::size_t limit) {
  std::string out = "[";
  for (std::size_t i = 0; i < size; ++i) {
    std::string item = (i ? ", " : "") + std::to_string(data[i]);
    // The limit bounds the output bytes and keeps one for the closing bracket. With limit 10 and
    // bytes 1,2,3,4, the result is "[1, 2, 3" followed by the note.
    if (out.size() + item.size() + 1 > limit)
      return out + cutNote(size);
    out += item;
  }
  return out + "]";
}

} // namespace qv
