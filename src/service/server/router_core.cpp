/*
 * Implements the state the router shares with listeners and sessions: per-listener session sets, a
 * first-in, first-out queue of request starts behind a concurrency cap, the list of live WebSocket
 * clients, and counters that cap connections and handshakes. Each admit or acquire is given back
 * through the destructor of a ConnectionSlot or RequestSlot. Refusals are counted toward a single
 * log line written by a one-shot timer. broadcast drops every client that reports it is behind,
 * and shutdown empties the queue and the client list.
 */
#include "service/server/router_core.h"

#include "service/logger.h"
#include "service/server/log_excerpt.h"

#include <utility>

namespace qv {

void SessionSet::add(std::weak_ptr<Closable> session) {
  // Expired entries are pruned on every add, so the list grows only with sessions that are still
  // alive.
  std::erase_if(sessions_, [](const auto &s) { return s.expired(); });
  sessions_.push_back(std::move(session));
}

void SessionSet::closeAll() {
  // The list is moved out first; if a closeNow leads to an add on this set, that add touches the
  // fresh list, not the one being walked.
  auto sessions = std::move(sessions_);
  sessions_.clear();
  for (auto &weak : sessions)
    if (auto session = weak.lock())
      session->closeNow();
}

RouterCore::RouterCore(Logger &log, SessionLimits sessionLimits, OriginPolicy originPolicy,
                       std::size_t maxRequestsInProgress)
    : logger(log), limits(sessionLimits), origins(std::move(originPolicy)),
      loop_(EventLoop::current()), maxRequestsInProgress_(maxRequestsInProgress) {}

void RouterCore::acquireRequestSlot(std::function<void()> start) {
  // With a cap of 2, two requests start at once and a third waits. When one releases, the count
  // drops to 1, and the third is posted, raising it to 2 again.
  if (requestsInProgress_ < maxRequestsInProgress_) {
    ++requestsInProgress_;
    start();
    return;
  }
  waitingRequests_.push_back(std::move(start));
}

void RouterCore::releaseRequestSlot() {
  // The guard keeps an extra release from wrapping the unsigned count.
  if (requestsInProgress_ > 0)
    --requestsInProgress_;
  if (waitingRequests_.empty() || requestsInProgress_ >= maxRequestsInProgress_)
    return;
  // The slot is taken for the waiting start before it runs, so an acquire that arrives meanwhile
  // cannot claim it.
  ++requestsInProgress_;
  auto next = std::move(waitingRequests_.front());
  waitingRequests_.pop_front();
  // Started from the loop, never inside the releasing session's own callback.
  loop_->post(std::move(next));
}

void RouterCore::addSocket(const std::shared_ptr<WsConnection> &socket) {
  // Adding the same connection twice is ignored. socketIndex_ lets removeSocket reach the list
  // node without a search.
  if (socketIndex_.contains(socket.get()))
    return;
  sockets_.push_back(socket);
  socketIndex_.emplace(socket.get(), std::prev(sockets_.end()));
}

void RouterCore::removeSocket(const WsConnection *socket) {
  auto found = socketIndex_.find(socket);
  if (found == socketIndex_.end())
    return;
  auto keep = *found->second; // the connection may be in the middle of a callback
  sockets_.erase(found->second);
  socketIndex_.erase(found);
}

void RouterCore::broadcast(const std::shared_ptr<const std::string> &text) {
  // Failed clients are removed after the loop, because erasing the current list node would
  // invalidate the iterator in use.
  std::vector<const WsConnection *> behind;
  for (const auto &socket : sockets_)
    if (!socket->send(text))
      behind.push_back(socket.get());
  for (const auto *socket : behind) {
    removeSocket(socket);
    logger.error("Closed a WebSocket client that stopped reading");
  }
}

void RouterCore::onClientText(std::string text, std::shared_ptr<const void> receipt) {
  // Only an excerpt of the client text is logged; the full text and its receipt are posted on.
  logger.info("ws got event: " + logExcerpt(text));
  clientMessages.post(ClientText{std::move(text), std::move(receipt)});
}

void RouterCore::onClientBinary(const unsigned char *data, std::size_t size) {
  // Binary frames are logged and are not posted anywhere.
  logger.info("ws got event: " + logExcerptOfBytes(data, size));
}

bool RouterCore::admitConnection() {
  return admit(connections_, limits.maxConnections);
}

void RouterCore::releaseConnection() {
  release(connections_);
}

bool RouterCore::admitHandshake() {
  return admit(handshakes_, limits.maxPendingHandshakes);
}

void RouterCore::releaseHandshake() {
  release(handshakes_);
}

// Serves both connections and handshakes. With a limit of 512, the 513th concurrent admit is
// refused until a release.
bool RouterCore::admit(std::size_t &count, std::size_t limit) {
  if (count >= limit) {
    countRefusal();
    return false;
  }
  ++count;
  return true;
}

void RouterCore::release(std::size_t &count) {
  if (count > 0)
    --count;
}

// The first refusal starts an interval; its end logs how many there were.
void RouterCore::countRefusal() {
  ++refused_;
  // Only a refusal that finds no timer running arms it; later refusals just add to refused_.
  if (!refusalLog_.active())
    refusalLog_ = Timer::once(*loop_, limits.refusalLogInterval, [this] { logRefusals(); });
}

void RouterCore::logRefusals() {
  refusalLog_.cancel();
  // std::exchange reads the count and resets it in one step, so the next interval starts from
  // zero.
  logger.error("Refused " + std::to_string(std::exchange(refused_, 0)) +
               " connections over the limits of " + std::to_string(limits.maxConnections) +
               " open connections and " + std::to_string(limits.maxPendingHandshakes) +
               " pending handshakes");
}

void RouterCore::shutdown() {
  // Waiting starts are discarded without running.
  waitingRequests_.clear();
  // The list is moved out before closing, so a closeNow that calls removeSocket finds the index
  // already empty.
  auto sockets = std::move(sockets_);
  sockets_.clear();
  socketIndex_.clear();
  for (auto &socket : sockets)
    socket->closeNow();
}

} // namespace qv
