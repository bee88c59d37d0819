/*
 * Filters the listed interface addresses down to those a page may show, in the interfaces' order
 * and then each interface's address order, and puts the host's ".local" name in front.
 */
#include "service/server/local_ips.h"

namespace qv {

std::vector<DisplayIp> chooseLocalIps(const std::vector<InterfaceAddresses> &interfaces,
                                      const std::string &hostName,
                                      const std::function<void(const std::string &)> &log) {
  std::vector<DisplayIp> ips;
  for (const auto &interface : interfaces) {
    if (interface.name.find("VMware") != std::string::npos ||
        interface.name.find("vEthernet") != std::string::npos)
      continue;
    for (const auto &address : interface.addresses) {
      if (address.starts_with("192.") || address.starts_with("172."))
        ips.push_back({address});
      log("interface ips: [" + interface.name + "] " + address);
    }
  }
  // With no kept address the host name is not added either, so an empty result means nothing to
  // show.
  if (!hostName.empty() && !ips.empty()) {
    std::string name = hostName.ends_with(".local") ? hostName : hostName + ".local";
    ips.insert(ips.begin(), DisplayIp{name});
  }
  return ips;
}

} // namespace qv
