/*
 * Looks up Windows known folders through SHGetKnownFolderPath, creating them when missing.
 * Failures throw runtime_error carrying the folder's name and the HRESULT.
 */
#include "service/platform/paths.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <stdexcept>
#include <string>

namespace qv {

namespace {

std::filesystem::path knownFolder(const KNOWNFOLDERID &id, const char *name) {
  PWSTR path = nullptr;
  // KF_FLAG_CREATE: a folder that is missing (a fresh or redirected profile) is created.
  HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path);
  if (FAILED(result)) {
    // The returned buffer is freed on failure too; CoTaskMemFree accepts a null pointer.
    CoTaskMemFree(path);
    throw std::runtime_error(std::string("cannot find the known folder ") + name + " (HRESULT " +
                             std::to_string(static_cast<long>(result)) + ")");
  }
  // The path is copied out before the shell's buffer is freed.
  std::filesystem::path folder(path);
  CoTaskMemFree(path);
  return folder;
}

} // namespace

std::filesystem::path documentsFolder() {
  return knownFolder(FOLDERID_Documents, "Documents");
}

std::filesystem::path localAppDataFolder() {
  return knownFolder(FOLDERID_LocalAppData, "LocalAppData");
}

} // namespace qv
