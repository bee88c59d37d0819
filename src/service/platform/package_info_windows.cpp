/*
 * Reads package information from the running executable's version resource and keeps it for the
 * process. readVersionStrings loads the whole resource into a buffer. queryString looks each key
 * up in the 040904e4 table, then in the 040904b0 one. packageInfo splits ProductVersion into
 * version and build number, using empty text for anything missing.
 */
#include "service/platform/package_info.h"
#include "service/platform/version_resource.h"
#include "service/platform/wide_text.h"

#include <windows.h>

#include <vector>

namespace qv {

namespace {

// Code pages of the string tables, in the order they are looked up.
constexpr const wchar_t *stringTables[] = {L"040904e4", L"040904b0"};

std::optional<std::string> queryString(std::vector<unsigned char> &data, const wchar_t *key) {
  for (const wchar_t *table : stringTables) {
    std::wstring path = std::wstring(L"\\StringFileInfo\\") + table + L"\\" + key;
    void *value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(data.data(), path.c_str(), &value, &length) && value) {
      // For string values VerQueryValueW gives the length in wide characters.
      std::wstring_view text(static_cast<const wchar_t *>(value), length);
      while (!text.empty() && text.back() == L'\0') // the length counts the terminator
        text.remove_suffix(1);
      return toUtf8(text);
    }
  }
  return std::nullopt;
}

} // namespace

VersionStrings readVersionStrings(const std::filesystem::path &module) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(module.c_str(), &ignored);
  // A size of 0 means no version resource or an unreadable file; every string is then nullopt.
  if (size == 0)
    return {};
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(module.c_str(), 0, size, data.data()))
    return {};
  return {queryString(data, L"ProductVersion"), queryString(data, L"CompanyName"),
          queryString(data, L"ProductName")};
}

std::filesystem::path runningExecutable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A truncated path makes GetModuleFileNameW return the full buffer size, so a shorter length
    // means the path fit; otherwise the buffer grows from 260 to 520 to 1040 characters and so on.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

const PackageInfo &packageInfo() {
  // A function-local static is initialised once, on first use, even when several threads call at
  // the same time.
  static const PackageInfo info = [] {
    auto strings = readVersionStrings(runningExecutable());
    auto version = splitProductVersion(strings.productVersion.value_or(""));
    return PackageInfo{version.version, version.buildNumber, strings.companyName.value_or(""),
                       strings.productName.value_or("")};
  }();
  return info;
}

} // namespace qv
