#pragma once
// The string table of a Windows program's version resource. Windows only.

#include <filesystem>
#include <optional>
#include <string>

namespace qv {

struct VersionStrings {
  std::optional<std::string> productVersion; // "ProductVersion", e.g. "1.2.3+45"
  std::optional<std::string> companyName;    // "CompanyName"
  std::optional<std::string> productName;    // "ProductName"
};

// Reads the strings of `module`'s version resource, from the string table of
// language 0409 with code page 04e4, else code page 04b0. A module without a
// version resource gives no strings.
VersionStrings readVersionStrings(const std::filesystem::path &module);

// The path of the running program's executable file.
std::filesystem::path runningExecutable();

} // namespace qv
