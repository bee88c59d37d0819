#include "service/server/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace qv {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence starting at `text[i]` (a byte
// of 0x80 or above), or the negative length of its maximal ill-formed subpart,
// which is replaced by one U+FFFD.
int utf8Sequence(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t at) -> int {
    return at < text.size() ? static_cast<unsigned char>(text[at]) : -1;
  };
  int lead = byte(i);
  int length;
  int low = 0x80, high = 0xBF; // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0)
      low = 0xA0;
    else if (lead == 0xED)
      high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0)
      low = 0x90;
    else if (lead == 0xF4)
      high = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k < length; ++k) {
    int next = byte(i + k);
    int lo = k == 1 ? low : 0x80;
    int hi = k == 1 ? high : 0xBF;
    if (next < lo || next > hi)
      return -k;
  }
  return length;
}

void appendInteger(std::string &out, auto value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// The scientific text of a real, read where to_chars wrote it.
struct ScientificText {
  const char *lead;  // the first digit
  int fractionCount; // the digits after the point, from lead + 2
  int exponent;
  const char *exponentSign; // 'e' + 1, followed by two or three digits up to `end`
  const char *end;
};

// Every layout but 0.[000]ddd, at `w` (after the sign).
char *layOutScientific(char *w, const ScientificText &text) {
  const char *fraction = text.lead + 2;
  const int count = text.fractionCount;
  const int exponent = text.exponent;
  if (exponent < -6 || exponent >= 21) { // d[.ddd]e(+|-)x, the exponent unpadded
    *w++ = *text.lead;
    if (count > 0) {
      *w++ = '.';
      std::memcpy(w, fraction, 16);
      w += count;
    }
    *w++ = 'e';
    *w++ = *text.exponentSign;
    const char *digits = text.exponentSign + 1;
    if (text.end - digits == 2 && *digits == '0')
      ++digits;
    std::memcpy(w, digits, 4);
    return w + (text.end - digits);
  }
  *w++ = *text.lead;
  std::memcpy(w, fraction, 16);
  if (count <= exponent) { // a whole number: ddd[000].0
    w += count;
    for (int k = count; k < exponent; ++k)
      *w++ = '0';
    std::memcpy(w, ".0", 2);
    return w + 2;
  }
  w += exponent; // ddd.ddd
  *w++ = '.';
  std::memcpy(w, fraction + exponent, 16);
  return w + (count - exponent);
}

// The body of writeReal, small enough to be inlined into the loop over a
// block; its common case (1e-6 <= |value| < 1) is laid out here.
inline char *layOutReal(char *out, double value) {
  if (!std::isfinite(value))
    throw JsonWriteError("cannot write a real that is not finite");
  char *w = out;
  if (value == 0) {
    if (std::signbit(value))
      *w++ = '-';
    std::memcpy(w, "0.0", 3);
    return w + 3;
  }
  // The shortest round-trip digits in scientific form, [-]d[.ddd]e(+|-)dd[d]
  // (at most 24 characters), written past the bytes the layout writes, so it
  // never overwrites what it still reads; the digits are moved in fixed
  // 16-byte blocks. (Scratch space in the output is faster than a local array
  // here: the writes of one real do not wait on the reads of the one before.)
  char *scientific = out + JsonWriter::scratchOffset;
  const char *end =
      std::to_chars(scientific, out + JsonWriter::realRoom, value, std::chars_format::scientific)
          .ptr;
  // Signs are as likely as not in a sound block: no branch on them.
  const int signLength = scientific[0] == '-' ? 1 : 0;
  *w = '-';
  w += signLength;
  const char *lead = scientific + signLength;
  const int exponentLength = end[-4] == 'e' ? 2 : 3;
  const char *e = end - 2 - exponentLength;
  int magnitude = (end[-2] - '0') * 10 + (end[-1] - '0');
  if (exponentLength == 3)
    magnitude += (end[-3] - '0') * 100;
  const int exponent = e[1] == '-' ? -magnitude : magnitude;
  const int fractionCount = std::max(static_cast<int>(e - lead) - 2, 0);
  if (exponent < 0 && exponent >= -6) { // 0.[000]ddd
    std::memcpy(w, "0.000000", 8);
    w += 1 - exponent;
    *w++ = *lead;
    std::memcpy(w, lead + 2, 16);
    return w + fractionCount;
  }
  return layOutScientific(w, {lead, fractionCount, exponent, e + 1, end});
}

} // namespace

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    int length = utf8Sequence(text, i);
    if (length < 0)
      return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

void JsonWriter::appendString(std::string &out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0; // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    out.append(text.data() + run, i - run);
    if (c >= 0x80) {
      int length = utf8Sequence(text, i);
      if (length > 0) {
        out.append(text.data() + i, static_cast<std::size_t>(length));
        i += static_cast<std::size_t>(length);
      } else {
        out += replacementCharacter;
        i += static_cast<std::size_t>(-length);
      }
      run = i;
      continue;
    }
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
    run = ++i;
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

char *JsonWriter::writeReal(char *out, double value) {
  return layOutReal(out, value);
}

void JsonWriter::appendReal(std::string &out, double value) {
  char text[realRoom] = {};
  out.append(text, writeReal(text, value));
}

void JsonWriter::appendFloatArray(std::string &out, std::span<const float> values) {
  const std::size_t start = out.size();
  // Laid out in place: room for every sample and its comma, and the scratch
  // bytes of the last one; cut to the written length at the end.
  out.resize(start + 2 + values.size() * (maxRealLength + 1) + realRoom);
  char *w = out.data() + start;
  *w++ = '[';
  try {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0)
        *w++ = ',';
      w = layOutReal(w, static_cast<double>(values[i])); // widened exactly
    }
  } catch (...) {
    out.resize(start);
    throw;
  }
  *w++ = ']';
  out.resize(static_cast<std::size_t>(w - out.data()));
}

void JsonWriter::appendObject(std::string &out, const boost::json::object &object) {
  out += '{';
  bool first = true;
  for (const auto &member : object) {
    if (!first)
      out += ',';
    first = false;
    appendString(out, member.key());
    out += ':';
    append(out, member.value());
  }
  out += '}';
}

void JsonWriter::append(std::string &out, const boost::json::value &value) {
  switch (value.kind()) {
  case boost::json::kind::null: out += "null"; break;
  case boost::json::kind::bool_: out += value.get_bool() ? "true" : "false"; break;
  case boost::json::kind::int64: appendInteger(out, value.get_int64()); break;
  case boost::json::kind::uint64: appendInteger(out, value.get_uint64()); break;
  case boost::json::kind::double_: appendReal(out, value.get_double()); break;
  case boost::json::kind::string: appendString(out, value.get_string()); break;
  case boost::json::kind::array: {
    const auto &array = value.get_array();
    out.reserve(out.size() + 2 + array.size() * 24);
    out += '[';
    bool first = true;
    for (const auto &item : array) {
      if (!first)
        out += ',';
      first = false;
      append(out, item);
    }
    out += ']';
    break;
  }
  case boost::json::kind::object: appendObject(out, value.get_object()); break;
  }
}

std::string JsonWriter::write(const boost::json::value &value) {
  std::string out;
  append(out, value);
  return out;
}

std::string JsonWriter::write(const boost::json::object &object) {
  std::string out;
  appendObject(out, object);
  return out;
}

} // namespace qv
