// The HTTPS and secure WebSocket sessions.
#include "service/server/beast_sessions.h"

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

namespace qv {

namespace beast_detail {

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Handshakes in progress are capped and limited in time: a peer that opens
// connections and never finishes shaking hands holds nothing for long.
template <> void HttpSession<TlsStream>::start() {
  auto core = core_.lock();
  if (!core || !core->admitHandshake()) {
    closeNow();
    return;
  }
  auto handshake = std::make_shared<ConnectionSlot>(core_, ConnectionSlot::Kind::handshake);
  beast::get_lowest_layer(stream_).expires_after(limits_.handshakeTimeout);
  stream_.async_handshake(boost::asio::ssl::stream_base::server,
                          [self = shared_from_this(), handshake](beast::error_code error) mutable {
                            handshake.reset();
                            if (error)
                              self->closeNow();
                            else
                              self->readNext();
                          });
}

template class HttpSession<TlsStream>;
template class WebSocketSession<TlsStream>;

} // namespace beast_detail

void startTlsSession(boost::asio::ip::tcp::socket socket,
                     const std::shared_ptr<boost::asio::ssl::context> &tls,
                     std::weak_ptr<RouterCore> core, AppKind app,
                     const std::shared_ptr<SessionSet> &sessions, const SessionLimits &limits,
                     std::shared_ptr<ConnectionSlot> slot) {
  using Session = beast_detail::HttpSession<beast_detail::TlsStream>;
  auto session = std::make_shared<Session>(
      beast_detail::TlsStream(boost::beast::tcp_stream(std::move(socket)), *tls), std::move(core),
      app, sessions, limits, std::move(slot));
  sessions->add(session);
  session->start();
}

} // namespace qv
