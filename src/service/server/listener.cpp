#include "service/server/listener.h"

#include "service/logger.h"
#include "service/server/certificate.h"
#include "service/server/sessions.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#ifdef QV_HAVE_OPENSSL
#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>
#endif

#include <stdexcept>

namespace qv {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::shared_ptr<asio::ssl::context> makeTlsContext(const Certificate &certificate) {
#ifdef QV_HAVE_OPENSSL
  try {
    auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::single_dh_use);
    SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
    tls->use_certificate_chain(
        asio::buffer(certificate.certificateChain.data(), certificate.certificateChain.size()));
    tls->use_private_key(asio::buffer(certificate.privateKey.data(), certificate.privateKey.size()),
                         asio::ssl::context::pem);
    return tls;
  } catch (const boost::system::system_error &e) {
    throw std::runtime_error("Failed to use the certificate: " + e.code().message());
  }
#else
  (void)certificate;
  throw std::runtime_error("this build has no TLS support");
#endif
}

namespace {

#ifdef _WIN32
// SO_EXCLUSIVEADDRUSE as an option of an Asio socket.
struct ExclusiveAddressUse {
  int value = 1;
  template <class Protocol> int level(const Protocol &) const { return SOL_SOCKET; }
  template <class Protocol> int name(const Protocol &) const { return SO_EXCLUSIVEADDRUSE; }
  template <class Protocol> const int *data(const Protocol &) const { return &value; }
  template <class Protocol> std::size_t size(const Protocol &) const { return sizeof value; }
};
#endif

// The one place for the options of a listening socket. On POSIX systems
// SO_REUSEADDR only lets a new listener bind while old connections of the port
// linger in TIME_WAIT (two listeners still cannot share a port). Windows gives
// that option another meaning: a socket with it may bind a port that another
// program listens on, so a taken port would never make a try fail. There the
// listener claims its port exclusively instead, which also keeps other
// programs from binding it while it is open.
void applyListenerOptions(tcp::acceptor &acceptor, boost::system::error_code &error) {
#ifndef _WIN32
  acceptor.set_option(tcp::acceptor::reuse_address(true), error);
#else
  acceptor.set_option(ExclusiveAddressUse{}, error);
#endif
}

} // namespace

struct Listener::State : std::enable_shared_from_this<Listener::State> {
  State(asio::io_context &context, AppKind a, std::shared_ptr<asio::ssl::context> t,
        std::weak_ptr<RouterCore> c)
      : acceptor(context), retry(context), app(a), tls(std::move(t)), core(std::move(c)),
        sessions(std::make_shared<SessionSet>()) {}

  tcp::acceptor acceptor;
  asio::steady_timer retry;
  AppKind app;
  std::shared_ptr<asio::ssl::context> tls;
  std::weak_ptr<RouterCore> core;
  std::shared_ptr<SessionSet> sessions;
  bool closed = false;

  void accept() {
    acceptor.async_accept(
        [self = shared_from_this()](boost::system::error_code error, tcp::socket socket) {
          self->onAccept(error, std::move(socket));
        });
  }

  void onAccept(boost::system::error_code error, tcp::socket socket) {
    if (closed)
      return;
    auto owner = core.lock();
    if (!owner)
      return;
    if (error) {
      // Out of descriptors and the like: try again a little later.
      owner->logger.error("Failed to accept a connection, reason: " + error.message());
      retry.expires_after(std::chrono::milliseconds(100));
      retry.async_wait([self = shared_from_this()](boost::system::error_code e) {
        if (!e && !self->closed)
          self->accept();
      });
      return;
    }
    accept();
    boost::system::error_code ignored;
    if (!owner->admitConnection()) {
      socket.close(ignored); // over the cap: closed at once, counted by the core
      return;
    }
    auto slot = std::make_shared<ConnectionSlot>(core, ConnectionSlot::Kind::connection);
    // Audio blocks are small, timed messages: never hold them back (Nagle).
    socket.set_option(tcp::no_delay(true), ignored);
    try {
#ifdef QV_HAVE_OPENSSL
      if (tls) {
        startTlsSession(std::move(socket), tls, core, app, sessions, owner->limits,
                        std::move(slot));
        return;
      }
#endif
      startPlainSession(std::move(socket), core, app, sessions, owner->limits, std::move(slot));
    } catch (const std::exception &e) {
      // The connection's set-up failed: it alone is dropped.
      owner->logger.error(std::string("Failed to set up a connection, reason: ") + e.what());
    }
  }
};

Listener::Listener(asio::io_context &context, int port, AppKind app,
                   std::shared_ptr<asio::ssl::context> tls, std::weak_ptr<RouterCore> core)
    : state_(std::make_shared<State>(context, app, std::move(tls), std::move(core))) {
  if (port < 0 || port > 65535)
    throw std::runtime_error("Invalid port " + std::to_string(port));
  tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port));
  boost::system::error_code error;
  auto &acceptor = state_->acceptor;
  acceptor.open(endpoint.protocol(), error);
  if (!error)
    applyListenerOptions(acceptor, error);
  if (!error)
    acceptor.bind(endpoint, error);
  if (!error)
    acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    throw std::runtime_error(error.message());
  }
  state_->accept();
}

Listener::~Listener() {
  close();
}

void Listener::close() {
  if (state_->closed)
    return;
  state_->closed = true;
  boost::system::error_code ignored;
  state_->retry.cancel();
  state_->acceptor.close(ignored);
  state_->sessions->closeAll();
}

} // namespace qv
