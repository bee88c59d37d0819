#include "service/server/router_core.h"

#include "service/logger.h"

namespace qv {

void SessionSet::add(std::weak_ptr<Closable> session) {
  std::erase_if(sessions_, [](const auto &s) { return s.expired(); });
  sessions_.push_back(std::move(session));
}

void SessionSet::closeAll() {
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
  if (requestsInProgress_ < maxRequestsInProgress_) {
    ++requestsInProgress_;
    start();
    return;
  }
  waitingRequests_.push_back(std::move(start));
}

void RouterCore::releaseRequestSlot() {
  if (requestsInProgress_ > 0)
    --requestsInProgress_;
  if (waitingRequests_.empty() || requestsInProgress_ >= maxRequestsInProgress_)
    return;
  ++requestsInProgress_;
  auto next = std::move(waitingRequests_.front());
  waitingRequests_.pop_front();
  // Started from the loop, never inside the releasing session's own callback.
  loop_->post(std::move(next));
}

void RouterCore::addSocket(const std::shared_ptr<WsConnection> &socket) {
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
  std::vector<const WsConnection *> behind;
  for (const auto &socket : sockets_)
    if (!socket->send(text))
      behind.push_back(socket.get());
  for (const auto *socket : behind) {
    removeSocket(socket);
    logger.error("Closed a WebSocket client that stopped reading");
  }
}

void RouterCore::onClientText(std::string text) {
  logger.info("ws got event: " + text);
  clientMessages.post(std::move(text));
}

void RouterCore::onClientBinary(const unsigned char *data, std::size_t size) {
  std::string list = "[";
  for (std::size_t i = 0; i < size; ++i) {
    if (i)
      list += ", ";
    list += std::to_string(data[i]);
  }
  list += "]";
  logger.info("ws got event: " + list);
}

void RouterCore::shutdown() {
  waitingRequests_.clear();
  auto sockets = std::move(sockets_);
  sockets_.clear();
  socketIndex_.clear();
  for (auto &socket : sockets)
    socket->closeNow();
}

} // namespace qv
