#pragma once
// How WebSocket sessions compress the messages they send, when the client
// offers permessage-deflate. Every session compresses on its own (Beast has
// no way to send one compressed frame to many), so the cost grows with the
// number of clients. Chosen by the fan-out benchmark
// (bench/server/fanout_bench.cpp): an audio text of random samples shrinks to
// about half at every level, and level 1 with memory level 8 costs a seventh of
// Beast's default (level 8, memory level 4); without context takeover it is a
// little cheaper still for 3 % more bytes.

#include <cstddef>

namespace qv {

struct DeflateSettings {
  bool enabled = true;            // accept the client's offer
  int level = 1;                  // 1 (fastest) .. 9 (smallest)
  int memoryLevel = 8;            // 1 .. 9: the compressor's hash tables
  int windowBits = 15;            // 9 .. 15: the server's window, at most what the client allows
  bool noContextTakeover = true;  // each message compressed without the ones before
  std::size_t minimumBytes = 256; // shorter messages go uncompressed
  // A compressed message goes out in frames of at most this many bytes, one
  // socket write each; large enough for a compressed audio block, so that it
  // is one write and not several small ones held back by the TCP stack.
  std::size_t frameBytes = 32768;
};

} // namespace qv
