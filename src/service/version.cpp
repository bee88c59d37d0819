#include "service/version.h"

#include <charconv>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace qv {

namespace {

std::string padded(std::int64_t number) {
  std::string text = std::to_string(number);
  if (text.size() < 4)
    text.insert(0, 4 - text.size(), '0');
  return text;
}

std::int64_t member(const boost::json::object &object, const char *key) {
  const auto *value = object.if_contains(key);
  if (!value)
    throw std::runtime_error(std::string("version member \"") + key + "\" is missing");
  if (value->is_int64())
    return value->get_int64();
  if (value->is_uint64() && value->get_uint64() <= std::numeric_limits<std::int64_t>::max())
    return static_cast<std::int64_t>(value->get_uint64());
  throw std::runtime_error(std::string("version member \"") + key + "\" is not an integer");
}

// A decimal integer: an optional sign and at least one digit, nothing else.
std::int64_t decimal(std::string_view text, const char *what) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+')
    digits.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      (text.front() == '+' && digits.front() == '-'))
    throw std::runtime_error(std::string("the ") + what + " \"" + std::string(text) +
                             "\" is not a decimal integer");
  return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos)
      return parts;
    text.remove_prefix(at + 1);
  }
}

} // namespace

std::string Version::toText() const {
  return "v" + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) +
         "+" + std::to_string(build);
}

std::string Version::toString() const {
  return padded(major) + "." + padded(minor) + "." + padded(patch) + "." + padded(build);
}

int Version::compareTo(const Version &other) const {
  int order = toString().compare(other.toString());
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

Version Version::fromJson(const boost::json::object &object) {
  return Version{member(object, "major"), member(object, "minor"), member(object, "patch"),
                 member(object, "build")};
}

Version Version::fromPackageInfo(const PackageInfo &info) {
  auto parts = split(info.version, '.');
  if (parts.size() < 3)
    throw std::runtime_error("the version \"" + info.version + "\" has fewer than three parts");
  return Version{decimal(parts[0], "major version"), decimal(parts[1], "minor version"),
                 decimal(parts[2], "patch version"), decimal(info.buildNumber, "build number")};
}

} // namespace qv
