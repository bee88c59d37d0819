#pragma once
// The running program's package information: product version, build number,
// company and product names. On Windows it comes from the executable's version
// resource; on Linux from the values the build was configured with.

#include <string>

namespace qv {

struct PackageInfo {
  std::string version;     // "1.2.3"
  std::string buildNumber; // "45"; may be empty
  std::string companyName;
  std::string productName;
};

// Read once per process and kept.
const PackageInfo &packageInfo();

} // namespace qv
