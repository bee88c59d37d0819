// getLocalIps over Qt's network interface listing.
#include "service/server/local_ips.h"

#include "service/logger.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>

namespace qv {

Task<std::vector<DisplayIp>> getLocalIps() {
  std::vector<InterfaceAddresses> interfaces;
  for (const auto &interface : QNetworkInterface::allInterfaces()) {
    InterfaceAddresses entry{interface.humanReadableName().toStdString(), {}};
    for (const auto &address : interface.addressEntries()) {
      const auto ip = address.ip();
      // IPv6 entries and loopback addresses are dropped here, so chooseLocalIps only sees dotted
      // IPv4 text.
      if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback())
        continue;
      entry.addresses.push_back(ip.toString().toStdString());
    }
    // Interfaces left without an address are not passed on, so they are neither logged nor listed.
    if (!entry.addresses.empty())
      interfaces.push_back(std::move(entry));
  }
  // The lambda holds this logger by reference; that is sound because it is only called within
  // chooseLocalIps, before the coroutine returns.
  auto &logger = threadLogger();
  co_return chooseLocalIps(interfaces, QHostInfo::localHostName().toStdString(),
                           [&logger](const std::string &line) { logger.info(line); });
}

} // namespace qv
