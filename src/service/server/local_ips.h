#pragma once
// The addresses under which web pages on this network can reach the server.

#include "core/task.h"

#include <functional>
#include <string>
#include <vector>

namespace qv {

struct DisplayIp {
  std::string ip; // dotted IPv4 address, or a host name ending in ".local"
  bool operator==(const DisplayIp &) const = default;
};

struct InterfaceAddresses {
  std::string name;                   // the interface's name as the system shows it
  std::vector<std::string> addresses; // its IPv4 addresses, loopback left out
};

// Chooses the addresses to show from the interfaces in the system's order:
// interfaces whose name contains "VMware" or "vEthernet" (exact case) are
// skipped silently; every address of another interface is logged as
// "interface ips: [<name>] <address>" and listed when it starts with "192." or
// "172."; a non-empty host name, with ".local" appended unless present, goes
// first when the list is not empty.
std::vector<DisplayIp> chooseLocalIps(const std::vector<InterfaceAddresses> &interfaces,
                                      const std::string &hostName,
                                      const std::function<void(const std::string &)> &log);

// Lists this computer's interfaces and host name and chooses among them
// (logging through the calling thread's logger). Fails when the interfaces
// cannot be listed.
Task<std::vector<DisplayIp>> getLocalIps();

} // namespace qv
