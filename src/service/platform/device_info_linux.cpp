// The machine's description on Linux: the id from /etc/machine-id, the name
// from the fully qualified host name and PRETTY_NAME of os-release.
#include "service/platform/device_info.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace qv {

namespace {

// Strips spaces, tabs, carriage returns and newlines from both ends; text made only of these gives
// the empty text.
std::string trimmed(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos)
    return {};
  auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// The first of the two files that opens and yields a first line gives the id, even when that line
// is blank; when neither does, the id is empty and no error is raised.
std::string machineId() {
  for (const char *file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(file);
    std::string line;
    if (in && std::getline(in, line))
      return trimmed(line);
  }
  return {};
}

// Starts from gethostname and replaces it with the canonical name the resolver reports; a failed
// lookup or an empty canonical name keeps the short name. The buffer is zeroed and its last byte
// is never handed to gethostname, so the name always ends in a zero byte.
std::string fullyQualifiedHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0)
    throw std::runtime_error(std::string("Cannot read the host name: ") + std::strerror(errno));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_CANONNAME;
  addrinfo *found = nullptr;
  std::string result = name;
  if (::getaddrinfo(name, nullptr, &hints, &found) == 0 && found) {
    if (found->ai_canonname && *found->ai_canonname)
      result = found->ai_canonname;
    ::freeaddrinfo(found);
  }
  return result;
}

// The value of PRETTY_NAME, unquoted; empty when there is none.
std::string prettyOsName() {
  // The first os-release file that opens decides: when it has no PRETTY_NAME line the result is
  // empty without trying the second file.
  for (const char *file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    if (!in)
      continue;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("PRETTY_NAME="))
        continue;
      std::string_view value = line;
      value.remove_prefix(std::string_view("PRETTY_NAME=").size());
      std::string text = trimmed(value);
      // Matching outer quotes are removed and a backslash takes the next character literally, so
      // "A\"B" gives A"B; a backslash right before the closing quote is kept.
      if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
          text.back() == text.front()) {
        std::string unquoted;
        for (std::size_t i = 1; i + 1 < text.size(); ++i) {
          if (text[i] == '\\' && i + 2 < text.size())
            ++i;
          unquoted += text[i];
        }
        return unquoted;
      }
      return text;
    }
    return {};
  }
  return {};
}

} // namespace

DeviceDescription readDeviceDescription() {
  // Without a PRETTY_NAME the name ends in an empty pair of angle brackets.
  return DeviceDescription{machineId(), fullyQualifiedHostName() + " <" + prettyOsName() + ">"};
}

} // namespace qv
