#include "service/server/json_writer.h"

#include <dragonbox/dragonbox.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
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

// The helpers of the real formatter are inlined into the loop over a block,
// so that the work on consecutive samples overlaps.
#if defined(__GNUC__)
#define QV_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define QV_INLINE __forceinline
#else
#define QV_INLINE inline
#endif

// The digits "00" to "99", two by two.
constexpr char digitPairs[] = "0001020304050607080910111213141516171819"
                              "2021222324252627282930313233343536373839"
                              "4041424344454647484950515253545556575859"
                              "6061626364656667686970717273747576777879"
                              "8081828384858687888990919293949596979899";

QV_INLINE void writeTwoDigits(char *at, std::uint32_t value) {
  std::memcpy(at, digitPairs + 2 * value, 2);
}

// Digits two at a time from the fraction of a fixed-point quotient, with
// multiplications only. The constants are ceil(2^48 / 10^6) + 1 and
// ceil(2^57 / 10^8) + 1; the results are exact for every value below 10^8 and
// 10^9 respectively (checked over all of them).
QV_INLINE void writeEightDigits(char *at, std::uint32_t value) { // leading zeros written
  constexpr std::uint64_t fraction = (std::uint64_t{1} << 48) - 1;
  std::uint64_t fixed = value * std::uint64_t{281474978}; // value / 10^6, 16.48
  writeTwoDigits(at, static_cast<std::uint32_t>(fixed >> 48));
  for (int i = 2; i < 8; i += 2) {
    fixed = (fixed & fraction) * 100;
    writeTwoDigits(at + i, static_cast<std::uint32_t>(fixed >> 48));
  }
}

QV_INLINE void writeNineDigits(char *at, std::uint32_t value) { // 10^8 <= value < 10^9
  constexpr std::uint64_t fraction = (std::uint64_t{1} << 57) - 1;
  std::uint64_t fixed = value * std::uint64_t{1441151882}; // value / 10^8, 7.57
  at[0] = static_cast<char>('0' + (fixed >> 57));
  for (int i = 1; i < 9; i += 2) {
    fixed = (fixed & fraction) * 100;
    writeTwoDigits(at + i, static_cast<std::uint32_t>(fixed >> 57));
  }
}

// The number of decimal digits of `value` (at least 1).
QV_INLINE int digitCount(std::uint64_t value) {
  static constexpr std::uint64_t powers[] = {1ull,
                                             10ull,
                                             100ull,
                                             1000ull,
                                             10000ull,
                                             100000ull,
                                             1000000ull,
                                             10000000ull,
                                             100000000ull,
                                             1000000000ull,
                                             10000000000ull,
                                             100000000000ull,
                                             1000000000000ull,
                                             10000000000000ull,
                                             100000000000000ull,
                                             1000000000000000ull,
                                             10000000000000000ull,
                                             100000000000000000ull,
                                             1000000000000000000ull,
                                             10000000000000000000ull};
  const int bits = std::bit_width(value | 1);
  const int guess = (bits * 1233) >> 12; // floor(bits * log10(2))
  return guess + (value >= powers[guess] ? 1 : 0);
}

// Writes the `count` digits of `value` (below 10^17) at `at`. Shortest
// digits of sound samples mostly have 16 or 17 digits.
QV_INLINE void writeDigits(char *at, std::uint64_t value, int count) {
  if (count > 8) {
    count -= 8;
    writeEightDigits(at + count, static_cast<std::uint32_t>(value % 100000000));
    value /= 100000000;
  }
  auto rest = static_cast<std::uint32_t>(value); // at most 9 digits
  if (count == 9) {
    writeNineDigits(at, rest);
    return;
  }
  if (count == 8) {
    writeEightDigits(at, rest);
    return;
  }
  char *w = at + count;
  while (rest >= 100) {
    w -= 2;
    writeTwoDigits(w, rest % 100);
    rest /= 100;
  }
  if (rest >= 10)
    writeTwoDigits(w - 2, rest);
  else
    w[-1] = static_cast<char>('0' + rest);
}

// A whole number (`count` digits, then zeros up to `exponent` + 1 places) or a
// number with a point after `exponent` + 1 digits; 0 <= exponent < 21.
char *layOutPlain(char *w, std::uint64_t digits, int count, int exponent) {
  writeDigits(w, digits, count);
  const int whole = exponent + 1;
  if (count <= whole) { // ddd[000].0
    std::memset(w + count, '0', static_cast<std::size_t>(whole - count));
    std::memcpy(w + whole, ".0", 2);
    return w + whole + 2;
  }
  std::memmove(w + whole + 1, w + whole, static_cast<std::size_t>(count - whole)); // ddd.ddd
  w[whole] = '.';
  return w + count + 1;
}

// d[.ddd]e(+|-)x, the exponent unpadded.
char *layOutExponent(char *w, std::uint64_t digits, int count, int exponent) {
  if (count > 1) {
    writeDigits(w + 1, digits, count);
    w[0] = w[1];
    w[1] = '.';
    w += count + 1;
  } else {
    *w++ = static_cast<char>('0' + digits);
  }
  *w++ = 'e';
  *w++ = exponent < 0 ? '-' : '+';
  auto magnitude = static_cast<std::uint32_t>(exponent < 0 ? -exponent : exponent); // up to 324
  if (magnitude >= 100) {
    *w++ = static_cast<char>('0' + magnitude / 100);
    writeTwoDigits(w, magnitude % 100);
    return w + 2;
  }
  if (magnitude >= 10) {
    writeTwoDigits(w, magnitude);
    return w + 2;
  }
  *w++ = static_cast<char>('0' + magnitude);
  return w;
}

// The body of writeReal, small enough to be inlined into the loop over a
// block; its common case (1e-6 <= |value| < 1) is laid out here.
QV_INLINE char *layOutReal(char *out, double value) {
  if (!std::isfinite(value))
    throw JsonWriteError("cannot write a real that is not finite");
  char *w = out;
  // Signs are as likely as not in a sound block: no branch on them.
  *w = '-';
  w += std::signbit(value) ? 1 : 0;
  if (value == 0) {
    std::memcpy(w, "0.0", 3);
    return w + 3;
  }
  // The shortest digits that read back to `value`: value = digits * 10^e.
  const auto decimal = jkj::dragonbox::to_decimal(value, jkj::dragonbox::policy::sign::ignore,
                                                  jkj::dragonbox::policy::trailing_zero::remove);
  const std::uint64_t digits = decimal.significand;
  const int count = digitCount(digits);
  const int exponent = decimal.exponent + count - 1; // of the first digit
  if (exponent < 0 && exponent >= -6) {              // 0.[000]ddd
    std::memcpy(w, "0.000000", 8);
    w += 1 - exponent;
    writeDigits(w, digits, count);
    return w + count;
  }
  if (exponent >= 0 && exponent < 21)
    return layOutPlain(w, digits, count, exponent);
  return layOutExponent(w, digits, count, exponent);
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
  char text[maxRealLength];
  out.append(text, writeReal(text, value));
}

void JsonWriter::appendFloatArray(std::string &out, std::span<const float> values) {
  const std::size_t start = out.size();
  // Laid out in place: room for every sample and its comma, cut to the
  // written length at the end.
  out.resize(start + 2 + values.size() * (maxRealLength + 1));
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
