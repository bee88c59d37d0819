// The plain HTTP and WebSocket sessions.
#include "service/server/beast_sessions.h"

namespace qv {

namespace beast_detail {

// This specialisation starts reading the first request at once, with no step before it.
template <> void HttpSession<beast::tcp_stream>::start() {
  readNext();
}

// These explicit instantiations emit the session templates for beast::tcp_stream in this file, so
// other files can use them without seeing the member definitions.
template class HttpSession<beast::tcp_stream>;
template class WebSocketSession<beast::tcp_stream>;

} // namespace beast_detail

void startPlainSession(boost::asio::ip::tcp::socket socket, std::weak_ptr<RouterCore> core,
                       AppKind app, const std::shared_ptr<SessionSet> &sessions,
                       const SessionLimits &limits, std::shared_ptr<ConnectionSlot> slot) {
  using Session = beast_detail::HttpSession<boost::beast::tcp_stream>;
  auto session = std::make_shared<Session>(boost::beast::tcp_stream(std::move(socket)),
                                           std::move(core), app, sessions, limits, std::move(slot));
  // The session is registered before start so that closeAll can reach it while its first read is
  // pending; the set keeps only a weak reference.
  sessions->add(session);
  session->start();
}

} // namespace qv
