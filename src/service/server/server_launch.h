#pragma once
// What a server start tells the person at the computer: the addresses to
// open, each logged as "Server address: <url>" (scripts and tests read the
// port from these lines).

#include "service/server/local_ips.h"

#include <vector>

namespace qv {

class Logger;

// "http://localhost:<port>", "https://localhost:<port + 1>/check" when the
// server has a certificate, and "http://<ip>:<port>" for each address.
void logServerAddresses(Logger &logger, int port, bool secure, const std::vector<DisplayIp> &ips);

} // namespace qv
