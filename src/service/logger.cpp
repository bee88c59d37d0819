/*
 * Formats log events with level prefix and local time, shows them on the console at once and
 * queues them for the log file. Each queued entry posts a writer to the thread's event loop, and
 * the first writer to run drains the whole queue. A shared `alive_` flag keeps writers posted
 * before destruction from touching a dead object. File failures are reported once until a write
 * succeeds again. At most `queueLimit` entries wait; beyond that the oldest are dropped and
 * counted.
 */
#include "service/logger.h"

#include "core/event_loop.h"
#include "service/platform/files.h"
#include "service/platform/paths.h"

#include <cstdio>
#include <ctime>
#include <iostream>
#include <system_error>

namespace qv {

namespace fs = std::filesystem;

std::string_view levelPrefix(LogLevel level) {
  switch (level) {
  case LogLevel::trace: return "[T]";
  case LogLevel::debug: return "[D]";
  case LogLevel::info: return "[I]";
  case LogLevel::warning: return "[W]";
  case LogLevel::error: return "[E]";
  case LogLevel::fatal: return "[FATAL]";
  }
  // Reached only for a value outside the enumerators.
  return "[?]";
}

namespace {

// Uses each platform's reentrant local-time call, as every thread has its own logger.
std::tm localTime(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
#ifdef _WIN32
  localtime_s(&parts, &seconds);
#else
  localtime_r(&seconds, &parts);
#endif
  return parts;
}

} // namespace

std::vector<std::string> Printer::log(const LogEvent &event) const {
  auto parts = localTime(event.time);
  // For times before the epoch the remainder is negative and is shifted into 0 to 999999.
  auto sinceSecond = event.time.time_since_epoch() % std::chrono::seconds(1);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceSecond).count();
  if (micros < 0)
    micros += 1000000;
  char time[64];
  std::snprintf(time, sizeof time, "%04d-%02d-%02d %02d:%02d:%02d.%03d", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(micros / 1000));
  std::string text = "\n";
  text += levelPrefix(event.level);
  text += "[TIME: ";
  text += time;
  // The date shows milliseconds; the other three microsecond digits follow only when nonzero:
  // 123456 µs gives ".123456", 123000 µs gives ".123".
  if (micros % 1000 != 0) {
    char rest[8];
    std::snprintf(rest, sizeof rest, "%03d", static_cast<int>(micros % 1000));
    text += rest;
  }
  text += "]\n";
  text += event.message;
  text += "\n";
  return {std::move(text)};
}

FileLoggerOutput::FileLoggerOutput() : FileLoggerOutput(Options{}) {}

// With no console given, standard output is used.
FileLoggerOutput::FileLoggerOutput(Options options)
    : options_(std::move(options)), console_(options_.console ? *options_.console : std::cout) {}

FileLoggerOutput::~FileLoggerOutput() {
  *alive_ = false;
}

fs::path FileLoggerOutput::getLogFolder() {
  // UTF-8 throughout: the narrow form of a Windows path is the ANSI code page's.
  return fs::path(documentsFolder().generic_u8string() + u8"/quorvex_ai-logs");
}

std::string FileLoggerOutput::getFileName() const {
  // Uses no zero padding: March 7, 2024 gives "2024-3-7-release.log".
  auto parts = localTime(options_.clock());
  return std::to_string(parts.tm_year + 1900) + "-" + std::to_string(parts.tm_mon + 1) + "-" +
         std::to_string(parts.tm_mday) + "-release.log";
}

void FileLoggerOutput::output(const std::vector<std::string> &entry) {
  try {
    write(entry);
  } catch (const std::exception &e) {
    // An exception from queuing is reported, and the entry still reaches the console.
    console_ << "Failed to write log to file: " << e.what() << '\n';
  }
  for (const auto &text : entry)
    console_ << text << '\n';
  console_.flush();
}

void FileLoggerOutput::write(std::vector<std::string> entry) {
  std::string joined;
  // Joins the entry's lines into one queued text with newlines.
  for (std::size_t i = 0; i < entry.size(); ++i) {
    if (i)
      joined += '\n';
    joined += entry[i];
  }
  queue_.push_back(std::move(joined));
  // One entry past the limit drops the front: with limit 10000, the 10001st push pops the oldest
  // and sets `dropped_` to 1. The notice is printed only for the first drop since the count was
  // last reset.
  if (queue_.size() > options_.queueLimit) {
    if (dropped_ == 0)
      console_
          << "Log file queue is full: the oldest entries are dropped until writing works again\n";
    queue_.pop_front();
    ++dropped_;
  }
  scheduleWriter();
}

void FileLoggerOutput::scheduleWriter() {
  auto loop = EventLoop::current();
  // Writes straight away, inside the log call.
  if (!loop) {
    // A thread without a loop has no later moment to write in.
    writeLogToFile();
    return;
  }
  // Holds only a weak reference, so a writer running after destruction finds the token gone or
  // false and does nothing.
  std::weak_ptr<bool> alive = alive_;
  loop->post([this, alive] {
    if (auto token = alive.lock(); token && *token)
      writeLogToFile();
  });
}

void FileLoggerOutput::writeLogToFile() {
  // Old logs are removed once per object, at its first write attempt; that attempt then goes on to
  // write.
  if (cleanUpPending_) {
    cleanUpPending_ = false;
    try {
      deleteOldLogs();
    } catch (...) {
      // A failed clean-up (no folder yet, a file in use) is not reported.
    }
  }
  // A nested call during a drain returns at once, leaving its entries to the drain already
  // running.
  if (writing_)
    return;
  writing_ = true;
  try {
    // The file name is fixed at the first write, so all later entries of this object go to that
    // file.
    if (!currentFile_) {
      std::string name = getFileName();
      if (logFolderPath_.empty())
        initLogFolder();
      currentFile_ = fs::path(logFolderPath_.generic_u8string() + u8"/" +
                              std::u8string(name.begin(), name.end()));
    } else if (failing_) {
      initLogFolder(); // the folder may have gone away since the last failure
    }
    while (!queue_.empty()) {
      // An entry is popped only after its append succeeds, so an entry that failed stays at the
      // front and is retried by the next writer.
      appendToFile(*currentFile_, queue_.front());
      queue_.pop_front();
      // The first success after a failure resets the failure state and reports how many entries
      // were dropped.
      if (failing_) {
        failing_ = false;
        if (dropped_)
          console_ << "Writing the log file works again; " << dropped_
                   << " entries were dropped meanwhile\n";
        dropped_ = 0;
      }
    }
  } catch (const std::exception &e) {
    reportFailure(e.what());
  }
  writing_ = false;
}

void FileLoggerOutput::reportFailure(const std::string &error) {
  if (!failing_)
    console_ << "Failed to write log to file: " << error << '\n';
  failing_ = true;
}

// Creates the Documents folder too when it is missing (a fresh account, a
// minimal system), so the first run does not lose its log.
void FileLoggerOutput::initLogFolder() {
  fs::path folder = options_.logFolder();
  // Creates missing parents as well; an existing non-folder at the path is an error, which the
  // writer reports.
  if (!fs::exists(folder))
    fs::create_directories(folder);
  else if (!fs::is_directory(folder))
    throw std::system_error(std::make_error_code(std::errc::not_a_directory),
                            "cannot use " + pathUtf8(folder) + " as the log folder");
  logFolderPath_ = folder;
}

void FileLoggerOutput::deleteOldLogs() {
  fs::path folder = options_.logFolder();
  auto now = options_.clock();
  // Throws when the folder does not exist; the writer ignores that.
  for (const auto &entry : fs::directory_iterator(folder)) {
    // Symbolic links are skipped even when they point at regular files.
    if (!entry.is_regular_file() || entry.is_symlink())
      continue;
    const auto &path = entry.path();
    if (!path.native().ends_with(fs::path(".log").native()))
      continue;
    auto modified = std::chrono::file_clock::to_sys(fs::last_write_time(path));
    // Whole days, rounded toward zero, so a file must be at least 48 hours old: 47 hours gives 1
    // and keeps it, 49 hours gives 2 and removes it.
    auto days = std::chrono::duration_cast<std::chrono::days>(now - modified).count();
    if (days > 1)
      fs::remove(path);
  }
}

Logger::Logger(std::unique_ptr<FileLoggerOutput> output, WallClock clock)
    : output_(std::move(output)), clock_(std::move(clock)) {}

void Logger::log(LogLevel level, std::string message) noexcept {
  try {
    auto entry = printer_.log(LogEvent{level, std::move(message), clock_()});
    // An empty entry is dropped without output.
    if (entry.empty())
      return;
    output_->output(entry);
  } catch (...) {
    // A log call never fails.
  }
}

LoggerService &LoggerService::instance() {
  // A thread-local, so each thread builds its own logger at first use and destroys it when the
  // thread ends.
  thread_local LoggerService service;
  return service;
}

} // namespace qv
