/*
 * Tests the logging pipeline: Printer's entry format, how stringifyMessage renders values,
 * callables and containers, FileLoggerOutput's file writing, and the per-thread loggers of
 * LoggerService. Each Logger call writes to the console stream at once and queues the file write
 * on the event loop, so tests run the loop before reading the file. The file is named from the
 * date of the first write and kept after that. While the folder cannot be written, entries wait in
 * a bounded queue and are written once it can. Two loop threads appending to one file must leave
 * whole entries, each thread's in its own order.
 */
#include "core/loop_thread.h"
#include "service/logger.h"
#include "support/manual_loop.h"
#include "support/temp_dir.h"
#ifdef _WIN32
#include "windows/support/wine.h"
#endif

#include <gtest/gtest.h>

#include <ctime>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::system_clock;

// Builds a time point from local calendar fields so the printed time matches whatever the
// machine's time zone. tm_isdst = -1 lets mktime decide whether daylight saving applies.
system_clock::time_point localTime(int y, int mo, int d, int h, int mi, int s, int micros) {
  std::tm parts{};
  parts.tm_year = y - 1900;
  parts.tm_mon = mo - 1;
  parts.tm_mday = d;
  parts.tm_hour = h;
  parts.tm_min = mi;
  parts.tm_sec = s;
  parts.tm_isdst = -1;
  // The microseconds are added after mktime because std::tm holds only whole seconds.
  return system_clock::from_time_t(std::mktime(&parts)) + std::chrono::microseconds(micros);
}

TEST(PrinterTest, FormatsTheEntryWithPrefixTimeAndMessage) {
  // The fraction prints three digits when the microseconds are a multiple of 1000 (123000 gives
  // .123, 0 gives .000) and six digits otherwise (7 gives .000007). Fatal entries use the whole
  // word as their prefix.
  struct Case {
    LogLevel level;
    int micros;
    std::string expected;
  } cases[] = {
      {LogLevel::info, 123456, "\n[I][TIME: 2024-03-07 09:05:02.123456]\nServer stopped\n"},
      {LogLevel::error, 123000, "\n[E][TIME: 2024-03-07 09:05:02.123]\nServer stopped\n"},
      {LogLevel::trace, 0, "\n[T][TIME: 2024-03-07 09:05:02.000]\nServer stopped\n"},
      {LogLevel::debug, 7, "\n[D][TIME: 2024-03-07 09:05:02.000007]\nServer stopped\n"},
      {LogLevel::warning, 999999, "\n[W][TIME: 2024-03-07 09:05:02.999999]\nServer stopped\n"},
      {LogLevel::fatal, 1000, "\n[FATAL][TIME: 2024-03-07 09:05:02.001]\nServer stopped\n"},
  };
  for (const auto &c : cases) {
    auto entry =
        Printer().log({c.level, "Server stopped", localTime(2024, 3, 7, 9, 5, 2, c.micros)});
    ASSERT_EQ(entry.size(), 1u);
    EXPECT_EQ(entry[0], c.expected);
  }
}

TEST(StringifyMessageTest, CallablesRangesAndPlainValues) {
  EXPECT_EQ(stringifyMessage(std::vector<int>{1, 2}), "[1,2]");
  // A callable is invoked and its result is rendered like any other value, as the vector case on
  // the next line shows.
  EXPECT_EQ(stringifyMessage([] { return std::string("made later"); }), "made later");
  EXPECT_EQ(stringifyMessage([] { return std::vector<int>{3}; }), "[3]");
  // Maps become JSON objects and sets become arrays, with quotes inside strings escaped. Plain
  // numbers and text are written as they are.
  EXPECT_EQ(stringifyMessage(std::map<std::string, int>{{"a", 1}, {"b", 2}}), R"({"a":1,"b":2})");
  EXPECT_EQ(stringifyMessage(std::set<std::string>{"x\"y"}), R"(["x\"y"])");
  EXPECT_EQ(stringifyMessage(std::vector<std::vector<bool>>{{true}, {}}), "[[true],[]]");
  EXPECT_EQ(stringifyMessage(42), "42");
  EXPECT_EQ(stringifyMessage("plain text"), "plain text");
  EXPECT_EQ(stringifyMessage(std::string_view("view")), "view");
}

struct FileLoggerTest : ::testing::Test, test::ManualLoopFixture {
  test::TempDir temp;
  fs::path folder = temp / "quorvex_ai-logs";
  // A fixed clock that tests move forward by hand; the output and the logger both read it through
  // the lambdas below.
  system_clock::time_point now = localTime(2024, 3, 7, 9, 5, 2, 0);
  std::ostringstream console;

  std::unique_ptr<Logger> makeLogger(std::size_t queueLimit = 10000) {
    FileLoggerOutput::Options options;
    // Passed as callables so a test can change folder or now after the logger is built.
    options.logFolder = [this] { return folder; };
    options.clock = [this] { return now; };
    options.console = &console;
    options.queueLimit = queueLimit;
    return std::make_unique<Logger>(std::make_unique<FileLoggerOutput>(options),
                                    [this] { return now; });
  }
  // The name is year-month-day without zero padding: 7 March 2024 gives 2024-3-7.
  fs::path logFile() const { return folder / "2024-3-7-release.log"; }
  static std::string entry(const std::string &message) {
    return "\n[I][TIME: 2024-03-07 09:05:02.000]\n" + message + "\n";
  }
};

TEST_F(FileLoggerTest, FirstRunCreatesTheFolderAndWritesOutsideTheCall) {
  auto logger = makeLogger();
  logger->info("one");
  logger->info(std::vector<int>{1, 2});
  // The console gets each entry plus a newline. The file gets the entries back to back, but since
  // each entry starts with a newline, an empty line separates them.
  EXPECT_EQ(console.str(), entry("one") + "\n" + entry("[1,2]") + "\n") << "console first, at once";
  EXPECT_FALSE(fs::exists(folder)) << "no file work inside the log call";

  loop->runPending();
  EXPECT_EQ(test::readFile(logFile()), entry("one") + entry("[1,2]"))
      << "entries separated by one empty line, file named without leading zeros";
  EXPECT_EQ(console.str().find("Failed"), std::string::npos) << "the failed clean-up is silent";
}

TEST_F(FileLoggerTest, FileChosenAtFirstWriteIsKeptPastMidnight) {
  auto logger = makeLogger();
  logger->info("before midnight");
  loop->runPending();
  // A day later the logger still appends to the file it opened first, and creates no 2024-3-8
  // file.
  now += 24h;
  logger->info("after midnight");
  loop->runPending();
  EXPECT_EQ(test::readFile(logFile()),
            entry("before midnight") + "\n[I][TIME: 2024-03-08 09:05:02.000]\nafter midnight\n");
  EXPECT_FALSE(fs::exists(folder / "2024-3-8-release.log"));
}

TEST_F(FileLoggerTest, CleanUpDeletesOnlyDirectLogFilesAgedTwoWholeDays) {
  fs::create_directories(folder / "old.log");
  fs::create_directories(folder / "sub");
  auto age = [&](const fs::path &path, auto by) {
    // Sets the write time relative to the fake now, converted through file_clock.
    fs::last_write_time(path, std::chrono::file_clock::from_sys(now - by));
  };
  // Each name maps to its age and whether it must survive. Only .log files directly in the folder
  // aged 48 hours or more are deleted. A 47-hour file survives, as do other extensions, a file
  // named just log, nested files and today's 1-hour file.
  std::map<std::string, std::pair<std::chrono::hours, bool>> files = {
      {"47h.log", {47h, true}},
      {"48h.log", {48h, false}},
      {"100h.log", {100h, false}},
      {"old.txt", {100h, true}},
      {"log", {100h, true}},
      {"sub/inner.log", {100h, true}},
      {"2024-3-7-release.log", {1h, true}},
  };
  for (const auto &[name, spec] : files) {
    test::writeFile(folder / name, "x");
    age(folder / name, spec.first);
  }
#ifndef _WIN32 // the mingw runtime cannot set a folder's time; the folder stays new there
  age(folder / "old.log", 100h);
#endif

  auto logger = makeLogger();
  logger->info("trigger");
  loop->runPending();
  for (const auto &[name, spec] : files)
    EXPECT_EQ(fs::exists(folder / name), spec.second) << name;
  EXPECT_TRUE(fs::is_directory(folder / "old.log")) << "folders are never touched";
}

TEST_F(FileLoggerTest, UnusableFolderKeepsTheConsoleAndWritingResumesAfterwards) {
  auto logger = makeLogger();
  logger->info("1");
  loop->runPending();
  // Moving the folder away keeps entry 1 safe, and the plain file put in its place makes the next
  // writes fail.
  fs::rename(folder, temp / "moved");
  test::writeFile(folder, "not a folder");

  logger->info("2");
  loop->runPending();
  logger->info("3");
  loop->runPending();
  auto text = console.str();
  EXPECT_NE(text.find(entry("2")), std::string::npos);
  EXPECT_NE(text.find(entry("3")), std::string::npos);
  auto failure = text.find("Failed to write log to file: ");
  ASSERT_NE(failure, std::string::npos);
  EXPECT_EQ(text.find("Failed to write log to file: ", failure + 1), std::string::npos)
      << "one failure line per failure";
  EXPECT_EQ(logger->output().queued(), 2u) << "nothing lost while the folder is gone";
  EXPECT_FALSE(logger->output().writing());

  // Once the folder is back, the next write flushes the queued 2 and 3 ahead of 4, in order.
  fs::remove(folder);
  fs::rename(temp / "moved", folder);
  logger->info("4");
  loop->runPending();
  EXPECT_EQ(test::readFile(logFile()), entry("1") + entry("2") + entry("3") + entry("4"));
  EXPECT_EQ(logger->output().queued(), 0u);
}

TEST_F(FileLoggerTest, QueueIsBoundedWhileWritingFails) {
  test::writeFile(folder, "not a folder");
  auto logger = makeLogger(3);
  for (int i = 1; i <= 5; ++i) {
    logger->info(std::to_string(i));
    loop->runPending();
  }
  // After five failed writes only three entries are queued. When the folder becomes usable and 6
  // arrives, the file gets 4, 5 and 6, and the console reports that three entries were dropped.
  EXPECT_EQ(logger->output().queued(), 3u);
  fs::remove(folder);
  logger->info("6");
  loop->runPending();
  EXPECT_EQ(test::readFile(logFile()), entry("4") + entry("5") + entry("6"));
  EXPECT_NE(console.str().find("3 entries were dropped"), std::string::npos) << console.str();
}

TEST(LoggerServiceTest, EachThreadHasItsOwnLogger) {
  Logger *main = &threadLogger();
  // The main thread's logger is the service instance's own logger, and another thread gets a
  // different object.
  EXPECT_EQ(main, &LoggerService::instance().logger());
  Logger *other = nullptr;
  std::thread([&] { other = &threadLogger(); }).join();
  EXPECT_NE(main, other);
}

// A profile folder whose name lies outside every ANSI code page, without a
// Documents folder yet (a fresh account).
fs::path unusualLogFolder(const test::TempDir &home) {
  // The non-ASCII name and the missing Documents folder check that the folder chain is created and
  // the name survives down to the file.
  return home.path() / fs::path(u8"Пользователь 用户 ☃") / "Documents" / "quorvex_ai-logs";
}

TEST_F(FileLoggerTest, FolderNamesOutsideTheAnsiCodePageReachTheFile) {
  folder = unusualLogFolder(temp);
  auto logger = makeLogger();
  logger->info("ünïcødé ☃");
  logger->info("two");
  loop->runPending();
  EXPECT_EQ(test::readFile(logFile()), entry("ünïcødé ☃") + entry("two"));
}

// Two threads, each with its own logger, append to the same file: every entry
// whole, each thread's entries in its order.
TEST(LoggerServiceTest, TwoThreadsInterleaveWholeEntries) {
#ifdef _WIN32
  if (test::underWine())
    GTEST_SKIP() << "Wine 8.0 appends by finding the end of the file and writing there, so two "
                    "appenders can meet; Windows itself writes each append of a handle opened "
                    "for appending data only at the end in one piece";
#endif
  test::TempDir home;
  auto folder = unusualLogFolder(home);

  auto run = [&](const std::string &name) {
    std::ostringstream console; // outlives the thread and its logger
    LoopThread thread;
    std::promise<void> done;
    thread.start([&] {
      FileLoggerOutput::Options options;
      options.logFolder = [&] { return folder; };
      options.console = &console;
      // Shared so the final posted task can hold the logger alive until every queued write before
      // it has run.
      auto logger = std::make_shared<Logger>(std::make_unique<FileLoggerOutput>(options));
      for (int i = 0; i < 1000; ++i)
        logger->info(name + " " + std::to_string(i));
      // Posted after every write task, so it runs once they all have.
      EventLoop::current()->post([&, logger] { done.set_value(); });
    });
    done.get_future().wait();
  };
  std::thread a(run, "alpha"), b(run, "beta");
  a.join();
  b.join();

  std::vector<fs::path> logs;
  for (const auto &e : fs::directory_iterator(folder))
    logs.push_back(e.path());
  // Both threads wrote on the same date, so they share one file.
  ASSERT_EQ(logs.size(), 1u);
  auto content = test::readFile(logs[0]);
  // Each match is one whole entry: capture 1 is the thread's name and capture 2 its counter.
  std::regex entryPattern(R"(\n\[I\]\[TIME: [0-9: .-]+\]\n(alpha|beta) ([0-9]+)\n)");
  std::map<std::string, int> next;
  std::size_t covered = 0, count = 0;
  for (std::sregex_iterator it(content.begin(), content.end(), entryPattern), end; it != end;
       ++it) {
    // Matches must cover the file from its start with no gap, so any torn or mixed entry breaks
    // the chain of positions.
    EXPECT_EQ(static_cast<std::size_t>(it->position()), covered) << "an entry was broken up";
    covered = it->position() + it->length();
    // Each thread's counter must appear as 0, 1, 2 and so on, in order.
    EXPECT_EQ(std::stoi((*it)[2]), next[(*it)[1]]++);
    ++count;
  }
  EXPECT_EQ(covered, content.size());
  EXPECT_EQ(count, 2000u);
}

} // namespace
} // namespace qv
