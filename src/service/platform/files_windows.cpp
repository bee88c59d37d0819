/*
 * Windows counterparts of files.h built on CreateFileW with wide paths. Handle closes its handle
 * on scope exit, writeAll writes in pieces of at most 0x40000000 bytes because WriteFile takes a
 * DWORD count, and failure wraps a Win32 error code in a system_error. replaceFileContent creates,
 * fills and flushes a temporary, then moves it over the target with MoveFileExW, retrying while
 * the target is busy.
 */
#include "service/platform/files.h"

#include <windows.h>

#include <atomic>
#include <system_error>

namespace qv {

namespace {

// The default argument is evaluated at the call, so failure must come right after the failing
// call; callers that have made other calls since pass the saved code.
std::system_error failure(const std::string &what, const std::filesystem::path &path,
                          DWORD code = GetLastError()) {
  return std::system_error(static_cast<int>(code), std::system_category(),
                           what + " " + pathUtf8(path));
}

class Handle {
public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE)
      CloseHandle(handle_);
  }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  HANDLE get() const { return handle_; }

private:
  HANDLE handle_;
};

void writeAll(HANDLE handle, std::string_view text, const std::filesystem::path &path) {
  while (!text.empty()) {
    // A text of 3 GiB is written as three full pieces, then whatever is left.
    DWORD chunk = text.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(text.size());
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0)
      throw failure("cannot write to", path);
    text.remove_prefix(written);
  }
}

// Another program (a virus scanner, an indexer, a second copy reading the file)
// may hold the target open for a moment; replacing it is tried again meanwhile.
constexpr int replaceAttempts = 50;
constexpr DWORD replaceRetryMilliseconds = 10;

std::atomic<unsigned long> temporaryCount{0};

} // namespace

void appendToFile(const std::filesystem::path &file, std::string_view text) {
  // With FILE_APPEND_DATA and without FILE_WRITE_DATA every write goes to the
  // end of the file as one piece, whoever else appends at the same time.
  Handle out(CreateFileW(file.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (out.get() == INVALID_HANDLE_VALUE)
    throw failure("cannot open", file);
  // An append larger than MAXDWORD bytes is refused with file_too_large before any byte is
  // written, though the file has been opened or created by now.
  if (text.size() > MAXDWORD)
    throw std::system_error(std::make_error_code(std::errc::file_too_large),
                            "cannot append to " + pathUtf8(file));
  writeAll(out.get(), text, file);
}

void replaceFileContent(const std::filesystem::path &file, std::string_view content) {
  auto temporary = file;
  temporary += L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(++temporaryCount) + L".tmp";
  try {
    // CREATE_NEW fails when the name already exists, and share mode 0 keeps other openers out
    // while the temporary is written.
    Handle out(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (out.get() == INVALID_HANDLE_VALUE)
      throw failure("cannot create", temporary);
    writeAll(out.get(), content, temporary);
    if (!FlushFileBuffers(out.get()))
      throw failure("cannot flush", temporary);
  } catch (...) {
    DeleteFileW(temporary.c_str()); // closed by now
    throw;
  }
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(temporary.c_str(), file.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return;
    // The code is saved before DeleteFileW, which could change the last error, and is passed to
    // failure explicitly.
    DWORD code = GetLastError();
    bool busy = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
    // Errors other than access denied or sharing violation fail at once. A busy target gets 50
    // attempts with 49 sleeps between them, about 490 ms in all.
    if (!busy || attempt == replaceAttempts) {
      DeleteFileW(temporary.c_str());
      throw failure("cannot replace", file, code);
    }
    Sleep(replaceRetryMilliseconds);
  }
}

} // namespace qv
