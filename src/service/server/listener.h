#pragma once
// Internal: one listening socket on 0.0.0.0 and the sessions it accepted.

#include "service/server/router_core.h"

#include <memory>

namespace boost::asio {
class io_context;
namespace ssl {
class context;
}
} // namespace boost::asio

namespace qv {

struct Certificate;

// Which route table a listener serves.
enum class AppKind { secure, insecure };

// A TLS server context holding `certificate`. Fails with an error carrying
// OpenSSL's text when the texts are not a usable chain and key.
std::shared_ptr<boost::asio::ssl::context> makeTlsContext(const Certificate &certificate);

class Listener {
public:
  // Binds and listens on 0.0.0.0:`port` and starts accepting; sessions are TLS
  // when `tls` is given. Fails with the system's text ("Address already in use").
  Listener(boost::asio::io_context &context, int port, AppKind app,
           std::shared_ptr<boost::asio::ssl::context> tls, std::weak_ptr<RouterCore> core);
  ~Listener();
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;

  // Stops accepting and drops every open connection at once.
  void close();

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace qv
