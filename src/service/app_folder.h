#pragma once
// The application data folder: the local application data folder joined with
// the company and product names of the package information, each made safe for
// a folder name.

#include "service/platform/package_info.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Replaces each of < > : " / \ | ? * with "_", removes trailing white space and
// full stops, and cuts the name to 255 characters (whole UTF-8 sequences).
// None when nothing is left.
std::optional<std::string> safeFolderName(std::string_view name);

// `base`/<company>/<product>. Without a product name the executable's file name
// without its extension stands in; without a company name the product folder
// sits directly in `base`.
std::filesystem::path appFolderPath(const std::filesystem::path &base, const PackageInfo &info,
                                    const std::filesystem::path &executable);

// Paths this long or longer are not created (the classic Windows path limit).
inline constexpr std::size_t appFolderPathLimit = 261;

// Creates `folder` with its parents when it is missing and its path is shorter
// than appFolderPathLimit characters.
void createAppFolder(const std::filesystem::path &folder);

} // namespace qv
