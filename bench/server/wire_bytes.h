#pragma once
// Bytes that this process's TCP connections on local port `port` (the
// server's side of its accepted connections) have sent and seen acknowledged.

#include <cstdint>

namespace qv::bench {

std::uint64_t bytesSentFromPort(int port);

} // namespace qv::bench
