#pragma once
// The JSON writer for everything the server sends.
//
// Compact text, object members in their stored order. Strings are written as
// UTF-8 with the quote, the backslash and the control characters below 0x20
// escaped; an invalid byte sequence becomes U+FFFD, so the text is always valid
// UTF-8 (a browser drops the whole connection on an invalid text frame). Reals
// are written in the shortest form that reads back to the same double (digits
// from Dragonbox; of two shortest forms the nearer, on a tie the even): plain
// notation with at least one fractional digit from 1e-6 up to 1e21 (0.0, -0.0,
// 16000.0), exponent notation otherwise (1e-7, 1.5e-7, 1e+21). A real that is
// not finite cannot be written: the write fails with JsonWriteError.

#include <boost/json/value.hpp>

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv {

class JsonWriteError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class JsonWriter {
public:
  // The compact text of `value`.
  static std::string write(const boost::json::value &value);
  static std::string write(const boost::json::object &object);

  static void append(std::string &out, const boost::json::value &value);
  static void appendObject(std::string &out, const boost::json::object &object);
  static void appendReal(std::string &out, double value);
  // An array of 32-bit samples, each widened exactly to double: the same text
  // as an array of those doubles, written straight from the block. When a
  // sample is not finite the write fails and `out` is left as it was.
  static void appendFloatArray(std::string &out, std::span<const float> values);
  static void appendString(std::string &out, std::string_view text);

  // The longest text of one real ("-0.0000012345678901234567").
  static constexpr std::size_t maxRealLength = 25;
  // Writes the text of `value` at `out` and returns its end. It may write up
  // to maxRealLength bytes; what it wrote past the returned end is unspecified.
  static char *writeReal(char *out, double value);
};

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool isValidUtf8(std::string_view text);

} // namespace qv
