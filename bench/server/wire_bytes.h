#pragma once
// Bytes that this process's TCP connections on local port `port` (the
// server's side of its accepted connections) have sent and seen acknowledged,
// by file descriptor.

#include <cstdint>
#include <map>

namespace qv::bench {

std::map<int, std::uint64_t> bytesSentFromPort(int port);

// The bytes sent between two readings by the connections open at both.
std::uint64_t bytesSentBetween(const std::map<int, std::uint64_t> &before,
                               const std::map<int, std::uint64_t> &after);

} // namespace qv::bench
