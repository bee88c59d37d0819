#include "service/server/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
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

void JsonWriter::appendReal(std::string &out, double value) {
  if (!std::isfinite(value))
    throw JsonWriteError("cannot write a real that is not finite");
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // The shortest round-trip digits, in scientific form: [-]d[.ddd]e(+|-)xx.
  char scientific[32];
  auto result = std::to_chars(scientific, scientific + sizeof scientific, value,
                              std::chars_format::scientific);
  const char *p = scientific;
  const char *end = result.ptr;
  char text[48]; // laid out here, appended once
  char *w = text;
  if (*p == '-')
    *w++ = *p++;
  char digits[20];
  int count = 0;
  for (; p != end && *p != 'e'; ++p)
    if (*p != '.')
      digits[count++] = *p;
  int exponent = 0;
  std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);

  if (exponent >= -6 && exponent < 21) {
    if (exponent >= count - 1) { // an integer
      std::memcpy(w, digits, static_cast<std::size_t>(count));
      w += count;
      for (int k = count - 1; k < exponent; ++k)
        *w++ = '0';
      *w++ = '.';
      *w++ = '0';
    } else if (exponent >= 0) {
      std::memcpy(w, digits, static_cast<std::size_t>(exponent + 1));
      w += exponent + 1;
      *w++ = '.';
      std::memcpy(w, digits + exponent + 1, static_cast<std::size_t>(count - exponent - 1));
      w += count - exponent - 1;
    } else {
      *w++ = '0';
      *w++ = '.';
      for (int k = 1; k < -exponent; ++k)
        *w++ = '0';
      std::memcpy(w, digits, static_cast<std::size_t>(count));
      w += count;
    }
  } else {
    *w++ = digits[0];
    if (count > 1) {
      *w++ = '.';
      std::memcpy(w, digits + 1, static_cast<std::size_t>(count - 1));
      w += count - 1;
    }
    *w++ = 'e';
    *w++ = exponent < 0 ? '-' : '+';
    w = std::to_chars(w, text + sizeof text, std::abs(exponent)).ptr;
  }
  out.append(text, static_cast<std::size_t>(w - text));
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
