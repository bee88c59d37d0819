/*
 * Builds the application data folder path from the package names, each cleaned into a legal folder
 * name, and creates the folder when the path is short enough.
 */
#include "service/app_folder.h"

#include <system_error>

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t maxNameLength = 255;

bool isForbidden(char c) {
  switch (c) {
  case '<':
  case '>':
  case ':':
  case '"':
  case '/':
  case '\\':
  case '|':
  case '?':
  case '*': return true;
  default: return false;
  }
}

bool isTrailingJunk(char c) {
  return c == '.' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The byte length of the first `count` characters of `text`.
std::size_t prefixBytes(std::string_view text, std::size_t count) {
  std::size_t bytes = 0;
  // Counts a character at each non-continuation byte and stops at the start byte of character
  // count+1; for "aéb" with count 2 it returns 3.
  for (std::size_t characters = 0; bytes < text.size(); ++bytes) {
    if (!isContinuationByte(text[bytes]) && characters++ == count)
      break;
  }
  return bytes;
}

fs::path fromUtf8(const std::string &text) {
  // Building from a u8string makes the path read the bytes as UTF-8, whatever the native encoding.
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::size_t characterCount(const fs::path &path) {
  std::size_t count = 0;
#ifdef _WIN32
  count = path.native().size(); // UTF-16 units, as the system counts them
#else
  for (char c : path.native())
    count += isContinuationByte(c) ? 0 : 1;
#endif
  return count;
}

} // namespace

std::optional<std::string> safeFolderName(std::string_view name) {
  std::string safe(name);
  for (char &c : safe)
    if (isForbidden(c))
      c = '_';
  // Trailing full stops and white space are removed before the cut and after forbidden characters
  // have become underscores, so "a?." yields "a_".
  while (!safe.empty() && isTrailingJunk(safe.back()))
    safe.pop_back();
  safe.resize(prefixBytes(safe, maxNameLength));
  if (safe.empty())
    return std::nullopt;
  return safe;
}

fs::path appFolderPath(const fs::path &base, const PackageInfo &info, const fs::path &executable) {
  auto product = safeFolderName(info.productName);
  fs::path folder = base;
  if (auto company = safeFolderName(info.companyName))
    folder /= fromUtf8(*company);
  if (product)
    folder /= fromUtf8(*product);
  else
    folder /= executable.stem();
  return folder;
}

void createAppFolder(const fs::path &folder) {
  // A path that is too long is skipped without notice; an is_directory error counts as missing,
  // and create_directories throws on failure.
  if (characterCount(folder) >= appFolderPathLimit)
    return;
  std::error_code error;
  if (fs::is_directory(folder, error))
    return;
  fs::create_directories(folder);
}

} // namespace qv
