/*
 * Swaps std::cout's stream buffer for its own from construction to destruction, then puts the
 * previous one back. Every write lands in a string under a mutex, and text, contains and count
 * work on a copy of it. Captures that nest must end in reverse order, since each restores only the
 * buffer it replaced.
 */
#pragma once
// Captures what every thread's logger prints to the console while it lives,
// so tests can look for log lines. Safe to read while other threads log.

#include <iostream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>

namespace qv::test {

class LogCapture {
public:
  LogCapture() : previous_(std::cout.rdbuf(&buffer_)) {}
  ~LogCapture() { std::cout.rdbuf(previous_); }
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  std::string text() const { return buffer_.text(); }
  bool contains(const std::string &line) const { return text().find(line) != std::string::npos; }
  std::size_t count(const std::string &line) const {
    auto all = text();
    std::size_t n = 0;
    // Matches do not overlap: the search resumes after each hit, so "aa" counts once in "aaa".
    for (auto at = all.find(line); at != std::string::npos; at = all.find(line, at + line.size()))
      ++n;
    return n;
  }
  void clear() { buffer_.clear(); }

private:
  class Buffer : public std::streambuf {
  public:
    std::string text() const {
      std::lock_guard lock(mutex_);
      return text_;
    }
    void clear() {
      std::lock_guard lock(mutex_);
      text_.clear();
    }

  protected:
    // No put area is ever set, so every character arrives here or in xsputn and is stored at once.
    int_type overflow(int_type c) override {
      if (c != traits_type::eof()) {
        std::lock_guard lock(mutex_);
        text_ += static_cast<char>(c);
      }
      return c;
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override {
      std::lock_guard lock(mutex_);
      text_.append(s, static_cast<std::size_t>(n));
      return n;
    }

  private:
    mutable std::mutex mutex_;
    std::string text_;
  };

  Buffer buffer_;
  std::streambuf *previous_;
};

} // namespace qv::test
