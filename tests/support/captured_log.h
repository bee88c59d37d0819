#pragma once
// A logger that prints into a string and keeps its files in a temporary folder.

#include "service/logger.h"
#include "support/temp_dir.h"

#include <memory>
#include <sstream>
#include <string>

namespace qv::test {

struct CapturedLog {
  TempDir folder;
  std::ostringstream console;
  Logger logger{[this] {
    FileLoggerOutput::Options options;
    options.logFolder = [this] { return folder.path(); };
    options.console = &console;
    return std::make_unique<FileLoggerOutput>(options);
  }()};

  bool has(const std::string &message) const {
    return console.str().find("\n" + message + "\n") != std::string::npos;
  }
};

} // namespace qv::test
