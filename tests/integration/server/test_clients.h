#pragma once
// Real clients for the server tests, over loopback: an HTTP(S) client and a
// WebSocket client (Beast), a raw TCP peer, and helpers to find free ports and
// run the server on a thread of its own.

#include "support/server_thread.h"

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

using namespace std::chrono_literals;

struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers; // lower-case names
  std::string body;
};

// One request on a new connection to 127.0.0.1:`port` (TLS when `tls`; the
// server's chain is checked against `authorityPem` when given).
HttpAnswer httpRequest(int port, bool tls, const std::string &method, const std::string &target,
                       const std::vector<std::pair<std::string, std::string>> &headers = {},
                       const std::string &authorityPem = {});

class WsClient {
public:
  // Connects and upgrades; fails when the upgrade is refused. With
  // `refusedStatus`, a refusal stores the answer's status there instead.
  WsClient(int port, bool tls, std::optional<std::string> origin = std::nullopt,
           int *refusedStatus = nullptr);
  ~WsClient();
  WsClient(const WsClient &) = delete;
  WsClient &operator=(const WsClient &) = delete;

  bool connected() const;
  // The next text message, or none when nothing came within `limit` (or the
  // connection ended; see closeCode).
  std::optional<std::string> readText(std::chrono::milliseconds limit = 5s);
  void sendText(const std::string &text);
  void sendBinary(const std::vector<unsigned char> &bytes);
  void close();
  // The close code the server sent, once the connection ended.
  std::optional<int> closeCode() const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

// A plain TCP connection (blocking POSIX socket); for peers that misbehave.
class RawClient {
public:
  explicit RawClient(int port, int receiveBuffer = 0);
  ~RawClient();
  void send(const std::string &bytes);
  // Reads until `marker` appears or the peer closes; what was read.
  std::string readUntil(const std::string &marker, std::chrono::milliseconds limit = 5s);
  // True once the peer has closed the connection (waits up to `limit`).
  bool closedByPeer(std::chrono::milliseconds limit = 5s);

private:
  int fd_ = -1;
};

// A first port such that `count` consecutive ports are free right now.
int findFreePorts(int count);

// Holds 0.0.0.0:`port` like another program would.
class PortBlocker {
public:
  explicit PortBlocker(int port);
  ~PortBlocker();
  bool ok() const { return fd_ >= 0; }

private:
  int fd_ = -1;
};

bool portIsFree(int port);

// Waits until `condition()` holds, checking every few milliseconds; false
// when `limit` passed first.
bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds limit = 5s);

// Runs node with a script of tests/node and returns its output lines.
struct NodeRun {
  explicit NodeRun(const std::string &arguments, const std::string &script = "ws_client.js");
  ~NodeRun();
  std::optional<std::string> nextLine();
  std::vector<std::string> rest();

private:
  FILE *pipe_ = nullptr;
};

} // namespace qv::test
