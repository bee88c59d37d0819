#pragma once
// File writes that other writers cannot break: appends that land whole at the
// end of a file shared with other threads and processes, and files replaced
// through a temporary copy that is on disk before it takes the name.
// Paths are wide on Windows and reach the system as such, never through the
// ANSI code page; texts about them are UTF-8.

#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

// The path as UTF-8 text, for messages and logs.
inline std::string pathUtf8(const std::filesystem::path &path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Appends `text` to `file` (created when missing) in one write at its end, so
// the appends of several threads or processes never overwrite or split one
// another (O_APPEND; on Windows a handle opened for appending data only).
void appendToFile(const std::filesystem::path &file, std::string_view text);

// Writes `content` to a temporary file beside `file` whose name is unique to
// this process and this call, flushes it to the disk, and renames it over
// `file`. A reader, a crash or another process writing at the same time sees
// the old content or the new one, never a mix or a truncated file.
void replaceFileContent(const std::filesystem::path &file, std::string_view content);

} // namespace qv
