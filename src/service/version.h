#pragma once
// Version: the application's version as four integers, with its two text
// forms and its order. The order is that of the padded text form, compared by
// character code, so a number of five digits or more orders by its text.

#include "service/platform/package_info.h"

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>

namespace qv {

struct Version {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;
  std::int64_t build = 0;

  // "v1.2.3+4": what the user sees.
  std::string toText() const;
  // "0001.0002.0003.0004": each number padded with "0" to four characters.
  std::string toString() const;
  // -1, 0 or 1 by the character codes of the two ordering texts.
  int compareTo(const Version &other) const;

  // Reads "major", "minor", "patch" and "build"; each must be an integer.
  static Version fromJson(const boost::json::object &object);
  // Reads "1.2.3" and a build number "4"; fails on a missing or non-numeric part.
  static Version fromPackageInfo(const PackageInfo &info);

  bool operator==(const Version &) const = default;
};

} // namespace qv
