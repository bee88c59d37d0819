#pragma once
// Internal: the state that the router shares with its listeners and sessions.
// Everything here is touched on the server thread only. The router owns the
// core; sessions hold it weakly, so a session that outlives the router (its
// handler still queued in the io_context) finds it gone, and nothing keeps the
// io_context alive in a cycle.

#include "core/event_loop.h"
#include "core/feed.h"
#include "core/timer.h"
#include "service/server/client_text.h"
#include "service/server/deflate_settings.h"
#include "service/server/http_app.h"
#include "service/server/origin_policy.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv {

class Logger;

// Something the router may have to close at once (a session of a listener).
class Closable {
public:
  virtual ~Closable() = default;
  virtual void closeNow() = 0;
};

// The open sessions of one listener, closed together when it stops.
class SessionSet {
public:
  void add(std::weak_ptr<Closable> session);
  void closeAll();

private:
  std::list<std::weak_ptr<Closable>> sessions_;
};

// One connected WebSocket client.
class WsConnection : public Closable {
public:
  // Queues `text` as a text frame. False when the client has fallen too far
  // behind: the connection is then closed and must be removed.
  virtual bool send(const std::shared_ptr<const std::string> &text) = 0;
};

struct SessionLimits {
  // A WebSocket client's texts waiting for the main thread: its connection
  // stops reading at this many (or at maxClientMessageBytes of them) and reads
  // on when they have been handled.
  std::size_t maxWaitingClientMessages = 16;
  std::size_t maxConnections = 512;                   // open connections of both listeners
  std::size_t maxPendingHandshakes = 64;              // TLS connections still shaking hands
  std::chrono::milliseconds handshakeTimeout{10000};  // a TLS handshake
  std::chrono::milliseconds refusalLogInterval{1000}; // at most one line per interval

  std::chrono::milliseconds idleTimeout{1000}; // a keep-alive connection with no request
  std::chrono::milliseconds ioTimeout{30000};  // a response being written
  std::size_t maxRequestBytes = 1 << 20;       // an HTTP request body
  std::size_t maxClientMessageBytes = 1 << 20; // a WebSocket message from a client
  std::size_t maxQueuedMessages = 64;          // per WebSocket client
  std::size_t maxQueuedBytes = 8u << 20;       // per WebSocket client
  DeflateSettings deflate;                     // for clients that offer it
};

class RouterCore : public std::enable_shared_from_this<RouterCore> {
public:
  RouterCore(Logger &logger, SessionLimits limits, OriginPolicy origins,
             std::size_t maxRequestsInProgress);

  Logger &logger;
  const SessionLimits limits;
  const OriginPolicy origins;
  HttpApp secureApp;
  HttpApp insecureApp;
  Feed<ClientText> clientMessages;

  // At most `maxRequestsInProgress` requests are handled at a time; `start`
  // runs now or, in order of arrival, once a slot is free.
  void acquireRequestSlot(std::function<void()> start);
  void releaseRequestSlot();

  void addSocket(const std::shared_ptr<WsConnection> &socket);
  void removeSocket(const WsConnection *socket);
  std::size_t socketCount() const { return sockets_.size(); }
  void broadcast(const std::shared_ptr<const std::string> &text);

  void onClientText(std::string text, std::shared_ptr<const void> receipt);
  void onClientBinary(const unsigned char *data, std::size_t size);

  // Open connections and TLS handshakes under their caps: false (the caller
  // closes the connection) when the cap is reached; refusals are counted and
  // logged once per interval.
  bool admitConnection();
  void releaseConnection();
  bool admitHandshake();
  void releaseHandshake();
  std::size_t connectionCount() const { return connections_; }

  // Forgets waiting requests and connections (breaks the references that
  // point back to the core).
  void shutdown();

private:
  bool admit(std::size_t &count, std::size_t limit);
  static void release(std::size_t &count);
  void countRefusal();
  void logRefusals();

  std::shared_ptr<EventLoop> loop_;
  std::size_t maxRequestsInProgress_;
  std::size_t connections_ = 0;
  std::size_t handshakes_ = 0;
  std::size_t refused_ = 0; // since the last refusal line
  Timer refusalLog_;
  std::size_t requestsInProgress_ = 0;
  std::deque<std::function<void()>> waitingRequests_;
  std::list<std::shared_ptr<WsConnection>> sockets_; // in order of connection
  std::unordered_map<const WsConnection *, std::list<std::shared_ptr<WsConnection>>::iterator>
      socketIndex_;
};

// Holds one admitted connection (or handshake); gives it back when destroyed.
class ConnectionSlot {
public:
  enum class Kind { connection, handshake };
  ConnectionSlot(std::weak_ptr<RouterCore> core, Kind kind) : core_(std::move(core)), kind_(kind) {}
  ~ConnectionSlot() {
    if (auto core = core_.lock())
      kind_ == Kind::connection ? core->releaseConnection() : core->releaseHandshake();
  }
  ConnectionSlot(const ConnectionSlot &) = delete;
  ConnectionSlot &operator=(const ConnectionSlot &) = delete;

private:
  std::weak_ptr<RouterCore> core_;
  Kind kind_;
};

// Holds one request slot; gives it back when destroyed.
class RequestSlot {
public:
  explicit RequestSlot(std::weak_ptr<RouterCore> core) : core_(std::move(core)) {}
  ~RequestSlot() {
    if (auto core = core_.lock())
      core->releaseRequestSlot();
  }
  RequestSlot(const RequestSlot &) = delete;
  RequestSlot &operator=(const RequestSlot &) = delete;

private:
  std::weak_ptr<RouterCore> core_;
};

} // namespace qv
