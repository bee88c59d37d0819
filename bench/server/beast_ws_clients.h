#pragma once
// Loopback WebSocket clients made with Beast's own client, offering
// permessage-deflate (or not), all on one thread of their own. Like
// RawWsClients, each message's "id" holds the sender's steady-clock time in
// nanoseconds and the receipt delay of every message is kept.

#include "raw_ws_clients.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <list>
#include <memory>

namespace qv::bench {

class BeastWsClients {
public:
  BeastWsClients(int port, int count, bool deflate) {
    namespace websocket = boost::beast::websocket;
    boost::asio::ip::tcp::endpoint server(boost::asio::ip::address_v4::loopback(),
                                          static_cast<unsigned short>(port));
    for (int i = 0; i < count; ++i) {
      auto &client = clients_.emplace_back(context_);
      client.ws.next_layer().connect(server);
      websocket::permessage_deflate offer;
      offer.client_enable = deflate;
      client.ws.set_option(offer);
      client.ws.read_message_max(1 << 24);
      client.ws.handshake("localhost", "/ws");
    }
    for (auto &client : clients_)
      readNext(client);
    thread_ = std::thread([this] { context_.run(); });
  }

  ~BeastWsClients() {
    context_.stop();
    thread_.join();
  }

  std::size_t received() const { return log_.received(); }
  std::vector<double> delays() { return log_.sorted(); } // microseconds, sorted

private:
  struct Client {
    explicit Client(boost::asio::io_context &context) : ws(context) {}
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws;
    boost::beast::flat_buffer buffer;
  };

  void readNext(Client &client) {
    client.ws.async_read(
        client.buffer, [this, &client](boost::beast::error_code error, std::size_t) {
          if (error)
            return;
          auto now = nowNanos();
          auto data = client.buffer.cdata();
          log_.add(DelayLog::sentAt({static_cast<const char *>(data.data()), data.size()}), now);
          client.buffer.consume(client.buffer.size());
          readNext(client);
        });
  }

  boost::asio::io_context context_;
  std::list<Client> clients_;
  std::thread thread_;
  DelayLog log_;
};

} // namespace qv::bench
