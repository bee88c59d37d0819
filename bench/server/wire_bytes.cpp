/*
 * Measures how many bytes the sockets of this process bound to a given local IPv4 port have sent.
 * It does this by scanning /proc/self/fd and reading TCP_INFO's acknowledged-byte counter for each
 * socket, keyed by descriptor. bytesSentBetween sums each descriptor's growth between two such
 * snapshots.
 */
#include "wire_bytes.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>

namespace qv::bench {

std::map<int, std::uint64_t> bytesSentFromPort(int port) {
  std::map<int, std::uint64_t> sent;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = 0;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port)
      continue;
    tcp_info info{};
    socklen_t infoLength = sizeof info;
    // tcpi_bytes_acked counts only bytes the peer has acknowledged, so data still in flight is
    // left out.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoLength) == 0)
      sent[fd] = info.tcpi_bytes_acked;
  }
  return sent;
}

std::uint64_t bytesSentBetween(const std::map<int, std::uint64_t> &before,
                               const std::map<int, std::uint64_t> &after) {
  std::uint64_t total = 0;
  for (const auto &[fd, bytes] : after)
    if (auto earlier = before.find(fd); earlier != before.end() && bytes >= earlier->second)
      total += bytes - earlier->second;
  return total;
}

} // namespace qv::bench
