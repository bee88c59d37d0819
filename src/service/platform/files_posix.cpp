/*
 * Implements the appends and replacements of files.h with POSIX descriptors. Descriptor owns one
 * open file and closes it on scope exit, writeAll loops over partial writes, and failure turns
 * errno into a system_error naming the path. replaceFileContent writes and fsyncs a temporary
 * created with O_EXCL, renames it over the target, and unlinks the temporary on any failure.
 */
#include "service/platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace qv {

namespace {

std::system_error failure(const std::string &what, const std::filesystem::path &path) {
  // Reads errno at once, so it must be called before any other call can change errno.
  return std::system_error(errno, std::generic_category(), what + " " + pathUtf8(path));
}

void writeAll(int fd, std::string_view text, const std::filesystem::path &path) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    // An interrupted write is retried; a write of zero bytes counts as failure so the loop cannot
    // spin.
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      throw failure("cannot write to", path);
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

class Descriptor {
public:
  Descriptor(const std::filesystem::path &path, int flags)
      : fd_(::open(path.c_str(), flags, 0644)) {
    if (fd_ < 0)
      throw failure("cannot open", path);
  }
  ~Descriptor() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

std::atomic<unsigned long> temporaryCount{0};

} // namespace

void appendToFile(const std::filesystem::path &file, std::string_view text) {
  Descriptor out(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC);
  writeAll(out.get(), text, file);
}

void replaceFileContent(const std::filesystem::path &file, std::string_view content) {
  auto temporary = file;
  // Process id plus a per-process counter: the first call in process 4321 for "a.json" uses
  // "a.json.4321-1.tmp".
  temporary += "." + std::to_string(::getpid()) + "-" + std::to_string(++temporaryCount) + ".tmp";
  try {
    Descriptor out(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
    writeAll(out.get(), content, temporary);
    if (::fsync(out.get()) != 0)
      throw failure("cannot flush", temporary);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    // The error is built before unlink so that unlink cannot overwrite the errno left by rename.
    auto error = failure("cannot replace", file);
    ::unlink(temporary.c_str());
    throw error;
  }
}

} // namespace qv
