/*
 * Logs the addresses a person can open after the server starts, one "Server address:" line each,
 * with the secure check page on port + 1.
 */
#include "service/server/server_launch.h"

#include "service/logger.h"

#include <string>

namespace qv {

void logServerAddresses(Logger &logger, int port, bool secure, const std::vector<DisplayIp> &ips) {
  logger.info("Server address: http://localhost:" + std::to_string(port));
  if (secure)
    logger.info("Server address: https://localhost:" + std::to_string(port + 1) + "/check");
  for (const auto &ip : ips)
    logger.info("Server address: http://" + ip.ip + ":" + std::to_string(port));
}

} // namespace qv
