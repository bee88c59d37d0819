#pragma once
// Logging: one logger per thread, reached through LoggerService.
//
// A log call formats the entry, prints it to the console at once and queues it
// for the day's log file in "<Documents>/quorvex_ai-logs". The file append
// happens later, on the same thread's loop, never inside the call.

#include "service/log_message.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum class LogLevel { trace, debug, info, warning, error, fatal };

// The prefix that starts the entries of each level ("[I]", "[E]", ...).
std::string_view levelPrefix(LogLevel level);

using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct LogEvent {
  LogLevel level;
  std::string message;
  std::chrono::system_clock::time_point time;
};

// Formats one event as its entry: "\n[I][TIME: 2024-03-07 09:05:02.123456]\n<message>\n".
class Printer {
public:
  std::vector<std::string> log(const LogEvent &event) const;
};

// Writes entries to the console at once and appends them to the day's file
// later, on the thread's loop.
class FileLoggerOutput {
public:
  struct Options {
    std::function<std::filesystem::path()> logFolder = &FileLoggerOutput::getLogFolder;
    WallClock clock = &std::chrono::system_clock::now;
    std::ostream *console = nullptr; // standard output when null
    std::size_t queueLimit = 10000;
  };

  FileLoggerOutput();
  explicit FileLoggerOutput(Options options);
  ~FileLoggerOutput();
  FileLoggerOutput(const FileLoggerOutput &) = delete;
  FileLoggerOutput &operator=(const FileLoggerOutput &) = delete;

  void output(const std::vector<std::string> &entry);
  void write(std::vector<std::string> entry);
  void writeLogToFile();
  void initLogFolder();
  void deleteOldLogs();
  std::string getFileName() const;

  // "<Documents>/quorvex_ai-logs", joined with a forward slash on every system.
  static std::filesystem::path getLogFolder();

  const std::optional<std::filesystem::path> &currentFile() const { return currentFile_; }
  std::size_t queued() const { return queue_.size(); }
  bool writing() const { return writing_; }

private:
  void scheduleWriter();
  void reportFailure(const std::string &error);

  Options options_;
  std::ostream &console_;
  std::filesystem::path logFolderPath_;
  std::optional<std::filesystem::path> currentFile_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool cleanUpPending_ = true;
  bool failing_ = false;    // a failure was reported and nothing was written since
  std::size_t dropped_ = 0; // entries dropped from a full queue during a failure
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class Logger {
public:
  explicit Logger(std::unique_ptr<FileLoggerOutput> output = std::make_unique<FileLoggerOutput>(),
                  WallClock clock = &std::chrono::system_clock::now);

  template <class M> void trace(const M &message) {
    log(LogLevel::trace, stringifyMessage(message));
  }
  template <class M> void debug(const M &message) {
    log(LogLevel::debug, stringifyMessage(message));
  }
  template <class M> void info(const M &message) { log(LogLevel::info, stringifyMessage(message)); }
  template <class M> void warning(const M &message) {
    log(LogLevel::warning, stringifyMessage(message));
  }
  template <class M> void error(const M &message) {
    log(LogLevel::error, stringifyMessage(message));
  }
  template <class M> void fatal(const M &message) {
    log(LogLevel::fatal, stringifyMessage(message));
  }

  // Never throws and never waits.
  void log(LogLevel level, std::string message) noexcept;

  FileLoggerOutput &output() { return *output_; }

private:
  Printer printer_;
  std::unique_ptr<FileLoggerOutput> output_;
  WallClock clock_;
};

// The calling thread's logger, built at the first use in that thread.
class LoggerService {
public:
  static LoggerService &instance();
  Logger &logger() { return logger_; }

private:
  LoggerService() = default;
  Logger logger_;
};

// Shorthand for LoggerService::instance().logger().
inline Logger &threadLogger() {
  return LoggerService::instance().logger();
}

} // namespace qv
