#pragma once
// How WebSocket sessions compress the messages they send, when the client
// offers permessage-deflate. Every session compresses on its own, so the cost
// grows with the number of clients; the defaults are chosen by the fan-out
// benchmark (bench/server/fanout_bench.cpp).

#include <cstddef>

namespace qv {

struct DeflateSettings {
  bool enabled = true;            // accept the client's offer
  int level = 1;                  // 1 (fastest) .. 9 (smallest)
  int memoryLevel = 8;            // 1 .. 9: the compressor's hash tables
  int windowBits = 15;            // 9 .. 15: the server's window, at most what the client allows
  bool noContextTakeover = false; // each message compressed without the ones before
  std::size_t minimumBytes = 256; // shorter messages go uncompressed
  // A compressed message goes out in frames of at most this many bytes, one
  // socket write each; large enough for a compressed audio block, so that it
  // is one write and not several small ones held back by the TCP stack.
  std::size_t frameBytes = 32768;
};

} // namespace qv
