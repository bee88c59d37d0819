#pragma once
// The service addresses as the user copies them and as the QR code holds them.

#include "service/server/local_ips.h"

#include <QString>

#include <optional>
#include <vector>

namespace qv {

// "<ip>:<port>" for each address, in order, joined by ";"; empty when there
// is no address or no port is known yet (no server has been started).
QString getIpText(const std::vector<DisplayIp> &ips, std::optional<int> port);

// "<ip>:<port>" of one address.
QString addressText(const DisplayIp &ip, int port);

} // namespace qv
