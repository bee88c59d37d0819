// The HTTPS and secure WebSocket sessions.
#include "service/server/beast_sessions.h"

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

namespace qv {

namespace beast_detail {

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

template <> void HttpSession<TlsStream>::start() {
  beast::get_lowest_layer(stream_).expires_after(limits_.ioTimeout);
  stream_.async_handshake(boost::asio::ssl::stream_base::server,
                          [self = shared_from_this()](beast::error_code error) {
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
                     const std::shared_ptr<SessionSet> &sessions, const SessionLimits &limits) {
  using Session = beast_detail::HttpSession<beast_detail::TlsStream>;
  auto session = std::make_shared<Session>(
      beast_detail::TlsStream(boost::beast::tcp_stream(std::move(socket)), *tls), std::move(core),
      app, sessions, limits);
  sessions->add(session);
  session->start();
}

} // namespace qv
