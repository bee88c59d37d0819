#pragma once
// The running program's package information: product version, build number,
// company and product names. On Windows it comes from the executable's version
// resource; on Linux from the values the build was configured with.

#include <string>
#include <string_view>

namespace qv {

struct PackageInfo {
  std::string version;     // "1.2.3"
  std::string buildNumber; // "45"; may be empty
  std::string companyName;
  std::string productName;
};

// Read once per process and kept.
const PackageInfo &packageInfo();

// A product version text split at its first "+": "1.2.3+45" gives the version
// "1.2.3" and the build number "45"; a missing part is the empty text.
struct ProductVersion {
  std::string version;
  std::string buildNumber;
};
ProductVersion splitProductVersion(std::string_view text);

} // namespace qv
