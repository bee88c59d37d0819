/*
 * Resolves the user's folders from HOME and the XDG variables, taking /tmp as the home when HOME
 * is unset or empty. An environment value counts only when it is an absolute path; otherwise the
 * default under the home is used.
 */
#include "service/platform/paths.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace qv {

namespace {

std::filesystem::path home() {
  const char *value = std::getenv("HOME");
  return value && *value ? std::filesystem::path(value) : std::filesystem::path("/tmp");
}

std::filesystem::path fromEnvironment(const char *name, const std::filesystem::path &fallback) {
  const char *value = std::getenv(name);
  if (value && *value == '/')
    return value;
  return fallback;
}

// Reads XDG_DOCUMENTS_DIR from user-dirs.dirs ("$HOME/Documents" form), as
// xdg-user-dirs writes it.
std::filesystem::path userDocumentsDir() {
  // A missing user-dirs.dirs just yields no lines, which leads to the ~/Documents default.
  auto config = fromEnvironment("XDG_CONFIG_HOME", home() / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0)
      continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // "$HOME/Docs" becomes the home text followed by "/Docs"; relative values are skipped and the
    // search goes on.
    if (value.rfind("$HOME", 0) == 0)
      return home().string() + value.substr(5);
    if (!value.empty() && value.front() == '/')
      return value;
  }
  // An empty path makes documentsFolder fall back to ~/Documents.
  return {};
}

} // namespace

std::filesystem::path documentsFolder() {
  auto dir = userDocumentsDir();
  return dir.empty() ? home() / "Documents" : dir;
}

std::filesystem::path localAppDataFolder() {
  return fromEnvironment("XDG_DATA_HOME", home() / ".local" / "share");
}

} // namespace qv
