#include "views/audio/ip_text.h"

#include <QStringList>

namespace qv {

QString addressText(const DisplayIp &ip, int port) {
  return QString::fromStdString(ip.ip) + u':' + QString::number(port);
}

QString getIpText(const std::vector<DisplayIp> &ips, std::optional<int> port) {
  if (!port)
    return {};
  QStringList parts;
  for (const auto &ip : ips)
    parts << addressText(ip, *port);
  return parts.join(u';');
}

} // namespace qv
