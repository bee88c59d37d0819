/*
 * Opens loopback WebSocket connections with a hand-written upgrade request, then reads every
 * socket on a single background thread. The reader joins each socket's bytes into that client's
 * pending buffer and splits complete frames off it. For each message it reads the send time from
 * the "id" and logs the delay into one shared DelayLog. Other threads poll received() and delays()
 * while the reader runs, and the destructor stops and joins the reader before closing the sockets.
 */
#pragma once
// Many loopback WebSocket clients on one thread, over plain sockets and the
// bare RFC 6455 framing (no extensions), so that the clients cost little next
// to the server being measured. Each text frame's "id" holds the sender's
// steady-clock time in nanoseconds; the receipt delay of every frame is kept.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qv::bench {

// The clock must be the same steady clock the sender uses to write the "id", so that the two
// readings can be subtracted.
inline std::int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The receipt delays of messages whose "id" holds their send time; messages
// are added on one thread and read on another.
class DelayLog {
public:
  // The send time in the "id" of a message's text ({"id":"<nanoseconds>",...),
  // 0 when there is none.
  static std::int64_t sentAt(std::string_view text) {
    // start + 6 skips the six characters of "id":" itself; std::stoll reads the leading digits and
    // stops at the closing quote.
    auto start = text.find("\"id\":\"");
    return start == std::string_view::npos ? 0
                                           : std::stoll(std::string(text.substr(start + 6, 20)));
  }

  void add(std::int64_t sent, std::int64_t now) {
    // A message with no id (sent is 0) still counts in received() but adds no delay.
    if (sent) {
      std::lock_guard lock(mutex_);
      // Nanoseconds become microseconds: a gap of 1500000 ns is logged as 1500.
      delays_.push_back(static_cast<double>(now - sent) / 1000.0);
    }
    ++received_;
  }

  std::size_t received() const { return received_; }

  // Delays in microseconds, sorted.
  std::vector<double> sorted() {
    std::lock_guard lock(mutex_);
    // The delays are sorted on a copy, so the reader can keep appending while the caller works on
    // a snapshot.
    auto sorted = delays_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

private:
  // received_ is atomic so that it can be polled without the mutex, which guards only delays_.
  std::atomic<std::size_t> received_{0};
  std::mutex mutex_;
  std::vector<double> delays_;
};

class RawWsClients {
public:
  RawWsClients(int port, int count) {
    for (int i = 0; i < count; ++i) {
      Client client;
      client.fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(client.fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        throw std::runtime_error("connect failed");
      std::string request = "GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
                            "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                            "Sec-WebSocket-Version: 13\r\n\r\n";
      ::send(client.fd, request.data(), request.size(), 0);
      std::string answer;
      char buffer[1024];
      while (answer.find("\r\n\r\n") == std::string::npos) {
        auto n = ::recv(client.fd, buffer, sizeof buffer, 0);
        if (n <= 0)
          throw std::runtime_error("handshake failed");
        answer.append(buffer, static_cast<std::size_t>(n));
      }
      // Bytes that came in after the header's blank line are kept as the start of the first frame,
      // not dropped.
      client.pending = answer.substr(answer.find("\r\n\r\n") + 4);
      clients_.push_back(std::move(client));
    }
    reader_ = std::thread([this] { readLoop(); });
  }

  ~RawWsClients() {
    // The reader notices stop_ within one 20 ms poll timeout; the descriptors are closed only
    // after the join, so the reader never polls a closed descriptor.
    stop_ = true;
    reader_.join();
    for (auto &client : clients_)
      ::close(client.fd);
  }

  std::size_t received() const { return log_.received(); }
  std::vector<double> delays() { return log_.sorted(); } // microseconds, sorted

  static double percentile(const std::vector<double> &sorted, double p) {
    if (sorted.empty())
      return 0;
    // The index is truncated: with 1000 delays, p = 0.99 gives 989.01, so sorted[989]; with p =
    // 0.5 it gives sorted[499].
    auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
    return sorted[index];
  }

private:
  struct Client {
    int fd = -1;
    std::string pending;
  };

  void readLoop() {
    std::vector<pollfd> polls;
    for (auto &client : clients_)
      polls.push_back({client.fd, POLLIN, 0});
    std::vector<char> buffer(1 << 16);
    while (!stop_) {
      if (::poll(polls.data(), polls.size(), 20) <= 0)
        continue;
      for (std::size_t i = 0; i < polls.size(); ++i) {
        if (!(polls[i].revents & POLLIN))
          continue;
        auto n = ::recv(polls[i].fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
          // A negative descriptor makes poll skip that entry, so a closed connection drops out and
          // the index still matches clients_.
          polls[i].fd = -1;
          continue;
        }
        auto now = nowNanos();
        auto &pending = clients_[i].pending;
        pending.append(buffer.data(), static_cast<std::size_t>(n));
        consumeFrames(pending, now);
      }
    }
  }

  void consumeFrames(std::string &pending, std::int64_t now) {
    std::int64_t sent = 0;
    for (;;) {
      if (pending.size() < 2)
        return;
      // Server frames carry no mask, so the low seven bits of the second byte are the length
      // itself, or 126 or 127 to mark a 16-bit or 64-bit big-endian length.
      auto b1 = static_cast<unsigned char>(pending[1]) & 0x7f;
      std::size_t header = 2;
      std::uint64_t length = b1;
      if (b1 == 126) {
        if (pending.size() < 4)
          return;
        // For example, 0x81 0x7E 0x10 0x00 is a final text frame with a 4-byte header and a
        // 4096-byte payload.
        length =
            (static_cast<unsigned char>(pending[2]) << 8) | static_cast<unsigned char>(pending[3]);
        header = 4;
      } else if (b1 == 127) {
        if (pending.size() < 10)
          return;
        length = 0;
        for (int k = 0; k < 8; ++k)
          length = (length << 8) | static_cast<unsigned char>(pending[2 + k]);
        header = 10;
      }
      // When a frame is still incomplete, the loop returns and the bytes stay in pending until the
      // next recv.
      if (pending.size() < header + length)
        return;
      std::string_view frame(pending.data() + header, length);
      bool final = static_cast<unsigned char>(pending[0]) & 0x80;
      // Opcode 0 marks a continuation frame, so the id is read only from a message's first frame.
      // Because sent is local to this call, a message whose first frame came in an earlier call is
      // counted but logs no delay.
      bool continuation = (static_cast<unsigned char>(pending[0]) & 0x0f) == 0;
      // {"id":"<nanoseconds>",... in the message's first frame
      if (!continuation)
        sent = DelayLog::sentAt(frame);
      if (final)
        log_.add(sent, now);
      pending.erase(0, header + length);
    }
  }

  std::vector<Client> clients_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  DelayLog log_;
};

} // namespace qv::bench
