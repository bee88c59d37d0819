#pragma once
// Internal: starting the HTTP (and WebSocket) session of an accepted socket.
// The plain and the TLS sessions live in translation units of their own,
// since each costs a lot to compile.

#include "service/server/listener.h"

#include <boost/asio/ip/tcp.hpp>

namespace qv {

// `slot` is the connection's place under the cap of open connections; the
// session holds it for the connection's life.
void startPlainSession(boost::asio::ip::tcp::socket socket, std::weak_ptr<RouterCore> core,
                       AppKind app, const std::shared_ptr<SessionSet> &sessions,
                       const SessionLimits &limits, std::shared_ptr<ConnectionSlot> slot);

void startTlsSession(boost::asio::ip::tcp::socket socket,
                     const std::shared_ptr<boost::asio::ssl::context> &tls,
                     std::weak_ptr<RouterCore> core, AppKind app,
                     const std::shared_ptr<SessionSet> &sessions, const SessionLimits &limits,
                     std::shared_ptr<ConnectionSlot> slot);

} // namespace qv
