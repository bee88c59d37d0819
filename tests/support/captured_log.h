#pragma once
// A logger whose entries a test can read back as (level, message) pairs.

#include "service/logger.h"
#include "support/temp_dir.h"

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

struct LogLine {
  char level; // 'I', 'E', ...
  std::string message;
  bool operator==(const LogLine &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const LogLine &line) {
  return out << "[" << line.level << "] " << line.message;
}

class CapturedLog {
public:
  CapturedLog() {
    FileLoggerOutput::Options options;
    options.logFolder = [this] { return folder_.path(); };
    options.console = &console_;
    logger_ = std::make_unique<Logger>(std::make_unique<FileLoggerOutput>(options));
  }

  Logger &logger() { return *logger_; }

  // Every entry so far, in order.
  std::vector<LogLine> lines() const {
    static const std::regex header(R"(\n\[([A-Z]+)\]\[TIME: [^\]]*\]\n)");
    std::string text = console_.str();
    std::vector<LogLine> lines;
    std::sregex_iterator it(text.begin(), text.end(), header), end;
    for (; it != end; ++it) {
      auto next = std::next(it);
      auto from = it->position() + it->length();
      auto to = next == end ? text.size() : static_cast<std::size_t>(next->position());
      // Each entry is followed by "\n" (the entry's end) and "\n" (the console's).
      std::string message = text.substr(from, to - from);
      if (message.size() >= 2 && message.ends_with("\n\n"))
        message.resize(message.size() - 2);
      lines.push_back({(*it)[1].str()[0], message});
    }
    return lines;
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto &line : lines())
      out.push_back(line.message);
    return out;
  }

  void clear() { console_.str(""); }

private:
  TempDir folder_;
  std::ostringstream console_;
  std::unique_ptr<Logger> logger_;
};

} // namespace qv::test
