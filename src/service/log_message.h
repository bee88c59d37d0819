/*
 * Turns a log message of any type into text at compile time with `if constexpr`, using no runtime
 * type checks. `stringifyMessage` handles the top level, and `appendJson` recurses through nested
 * ranges, pairs and scalars to build compact JSON.
 */
#pragma once
// stringifyMessage: the text of a log message of any kind.
//  1. a callable is called without arguments and its result used instead;
//  2. a map or any other range (list, set) becomes compact JSON;
//  3. anything else becomes its ordinary text form.

#include <charconv>
#include <concepts>
#include <ranges>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace qv {

namespace log_detail {

// Writes `text` as a JSON string literal, escaping quotes, backslashes and control characters;
// bytes from 0x80 up pass unchanged, so UTF-8 survives.
inline void appendQuoted(std::string &out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (c < 0x20) {
        static const char hex[] = "0123456789abcdef";
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  out += '"';
}

// Matches std::string, string_view and C strings, which are tested before ranges so text is never
// written as an array of characters.
template <class T>
concept TextLike = std::is_convertible_v<const T &, std::string_view>;

// Matches the items of maps, and any element with `first` and `second`, so a vector of pairs also
// becomes a JSON object.
template <class T>
concept PairLike = requires(const T &p) {
  p.first;
  p.second;
};

template <class T> void appendJson(std::string &out, const T &value);

template <class T> void appendText(std::string &out, const T &value) {
  std::ostringstream stream;
  stream << value;
  out += stream.str();
}

template <class T> void appendJson(std::string &out, const T &value) {
  if constexpr (TextLike<T>) {
    appendQuoted(out, std::string_view(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_arithmetic_v<T>) {
    // `to_chars` writes locale-free numbers, shortest round-trip for floating point, and 64 bytes
    // hold any of them.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
  } else if constexpr (std::ranges::range<T>) {
    using Item = std::ranges::range_value_t<T>;
    bool first = true;
    if constexpr (PairLike<Item>) {
      out += '{';
      for (const auto &[key, item] : value) {
        if (!first)
          out += ',';
        first = false;
        if constexpr (TextLike<std::remove_cvref_t<decltype(key)>>) {
          appendQuoted(out, std::string_view(key));
        } else {
          std::string keyText;
          appendJson(keyText, key);
          appendQuoted(out, keyText);
        }
        out += ':';
        appendJson(out, item);
      }
      out += '}';
    } else {
      out += '[';
      for (const auto &item : value) {
        if (!first)
          out += ',';
        first = false;
        appendJson(out, item);
      }
      out += ']';
    }
  } else {
    // Any other value uses its stream text, quoted as a string.
    std::string text;
    appendText(text, value);
    appendQuoted(out, text);
  }
}

} // namespace log_detail

template <class M> std::string stringifyMessage(const M &message) {
  if constexpr (std::is_invocable_v<const M &>) {
    // A callable is called first, so the message is built only when this runs, and its result goes
    // through the same rules.
    return stringifyMessage(message());
  } else if constexpr (log_detail::TextLike<M>) {
    // Top-level text is returned as it is, without JSON quotes.
    return std::string(std::string_view(message));
  } else if constexpr (std::ranges::range<M>) {
    std::string out;
    log_detail::appendJson(out, message);
    return out;
  } else if constexpr (std::is_same_v<M, bool>) {
    return message ? "true" : "false";
  } else {
    // Top-level numbers use stream formatting, not `to_chars` as inside ranges.
    std::ostringstream stream;
    stream << message;
    return stream.str();
  }
}

} // namespace qv
