#pragma once
// Internal: the HTTP and WebSocket sessions over one stream type. Included
// only by plain_session.cpp and tls_session.cpp, each instantiating them for
// its stream.
//
// An HTTP session reads requests one after the other (keep-alive, closed after
// the idle time-out), waits for a request slot, answers from its route table
// and, when the table asks for it, hands the stream over to a WebSocket
// session. A WebSocket session reads client messages until the connection
// ends and writes broadcast texts from its own queue, one write at a time.

#include "service/logger.h"
#include "service/server/router_core.h"
#include "service/server/sessions.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::beast_detail {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// What the WebSocket upgrade's answer gives as the server's name.
inline constexpr const char *serverName = "Quorvex AI";

template <class Stream> void closeStream(Stream &stream) {
  beast::error_code ignored;
  auto &lowest = beast::get_lowest_layer(stream);
  lowest.socket().shutdown(tcp::socket::shutdown_both, ignored);
  lowest.socket().close(ignored);
}

// The compression of what a WebSocket session sends (see DeflateSettings).
template <class WebSocket> void applyDeflate(WebSocket &ws, const DeflateSettings &settings) {
  websocket::permessage_deflate option;
  option.server_enable = settings.enabled;
  option.compLevel = settings.level;
  option.memLevel = settings.memoryLevel;
  option.server_max_window_bits = settings.windowBits;
  option.server_no_context_takeover = settings.noContextTakeover;
  option.msg_size_threshold = settings.minimumBytes;
  ws.set_option(option);
  ws.write_buffer_bytes(settings.frameBytes);
}

template <class Stream>
class WebSocketSession : public WsConnection,
                         public std::enable_shared_from_this<WebSocketSession<Stream>> {
public:
  WebSocketSession(Stream &&stream, std::weak_ptr<RouterCore> core, const SessionLimits &limits,
                   std::shared_ptr<ConnectionSlot> slot)
      : ws_(std::move(stream)), core_(std::move(core)), limits_(limits), slot_(std::move(slot)) {}

  // `headers`: the common headers of every answer, for the upgrade's answer.
  void run(http::request<http::string_body> request, HttpHeaders headers) {
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    applyDeflate(ws_, limits_.deflate);
    ws_.read_message_max(limits_.maxClientMessageBytes);
    ws_.auto_fragment(false); // every message goes out as one frame
    ws_.set_option(websocket::stream_base::decorator(
        [headers = std::move(headers)](websocket::response_type &response) {
          for (const auto &[name, value] : headers)
            response.set(name, value);
          // Otherwise the library names itself here.
          response.set(http::field::server, serverName);
        }));
    ws_.async_accept(request, [self = this->shared_from_this()](beast::error_code error) {
      self->onAccept(error);
    });
  }

  bool send(const std::shared_ptr<const std::string> &text) override {
    if (closed_)
      return true;
    queue_.push_back(text);
    queuedBytes_ += text->size();
    if (queue_.size() > limits_.maxQueuedMessages || queuedBytes_ > limits_.maxQueuedBytes) {
      closeNow();
      return false;
    }
    if (queue_.size() == 1)
      writeNext();
    return true;
  }

  void closeNow() override {
    if (closed_)
      return;
    closed_ = true;
    closeStream(ws_.next_layer());
  }

private:
  void onAccept(beast::error_code error) {
    auto core = core_.lock();
    if (error || !core || closed_) {
      closeNow();
      return;
    }
    core->addSocket(this->shared_from_this());
    readNext();
  }

  void readNext() {
    reading_ = true;
    ws_.async_read(buffer_,
                   [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                     self->reading_ = false;
                     self->onRead(error);
                   });
  }

  void onRead(beast::error_code error) {
    auto core = core_.lock();
    if (error || !core) {
      if (core && error == websocket::error::message_too_big)
        core->logger.error("Closed a WebSocket client whose message was larger than " +
                           std::to_string(limits_.maxClientMessageBytes) + " bytes");
      closed_ = true;
      if (core)
        core->removeSocket(this);
      return;
    }
    try {
      if (ws_.got_text()) {
        const auto size = buffer_.size();
        core->onClientText(beast::buffers_to_string(buffer_.data()), receiptFor(size));
      } else {
        std::string bytes = beast::buffers_to_string(buffer_.data());
        core->onClientBinary(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
      }
    } catch (const std::exception &e) {
      fail(*core, e.what());
      return;
    }
    buffer_.consume(buffer_.size());
    if (buffer_.capacity() > keptBufferBytes)
      buffer_.shrink_to_fit(); // one large message does not keep its room
    readOn();
  }

  // Reads the next message unless too many of this client's texts still wait
  // for the main thread; their receipts resume reading.
  void readOn() {
    if (reading_)
      return;
    if (closed_) {
      // Closed while it was not reading: no read will end to take it out.
      if (auto core = core_.lock())
        core->removeSocket(this);
      return;
    }
    if (waiting_ >= limits_.maxWaitingClientMessages ||
        waitingBytes_ >= limits_.maxClientMessageBytes)
      return;
    readNext();
  }

  std::shared_ptr<const void> receiptFor(std::size_t size) {
    ++waiting_;
    waitingBytes_ += size;
    static const int token = 0;
    return std::shared_ptr<const void>(
        &token, [loop = EventLoop::current(), weak = this->weak_from_this(), size](const void *) {
          // Let go on whichever thread handled the text; counted back here.
          loop->post([weak, size] {
            if (auto self = weak.lock())
              self->onHandled(size);
          });
        });
  }

  void onHandled(std::size_t size) {
    --waiting_;
    waitingBytes_ -= size;
    readOn();
  }

  void fail(RouterCore &core, const std::string &reason) {
    core.logger.error("Closed a WebSocket client after a failure, reason: " + reason);
    closeNow();
    core.removeSocket(this);
  }

  void writeNext() {
    ws_.text(true);
    const auto &text = *queue_.front();
    ws_.async_write(boost::asio::buffer(text.data(), text.size()),
                    [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                      self->onWrite(error);
                    });
  }

  void onWrite(beast::error_code error) {
    queuedBytes_ -= queue_.front()->size();
    queue_.pop_front();
    if (error) {
      closeNow();
      if (auto core = core_.lock())
        core->removeSocket(this);
      return;
    }
    if (!queue_.empty() && !closed_)
      writeNext();
  }

  websocket::stream<Stream> ws_;
  std::weak_ptr<RouterCore> core_;
  SessionLimits limits_;
  static constexpr std::size_t keptBufferBytes = 64 * 1024;

  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_; // the front one is being written
  std::size_t queuedBytes_ = 0;
  std::size_t waiting_ = 0;      // texts not yet let go by the main thread
  std::size_t waitingBytes_ = 0; // and their size
  std::shared_ptr<ConnectionSlot> slot_;
  bool reading_ = false;
  bool closed_ = false;
};

template <class Stream>
class HttpSession : public Closable, public std::enable_shared_from_this<HttpSession<Stream>> {
public:
  HttpSession(Stream &&stream, std::weak_ptr<RouterCore> core, AppKind app,
              std::shared_ptr<SessionSet> sessions, const SessionLimits &limits,
              std::shared_ptr<ConnectionSlot> slot)
      : stream_(std::move(stream)), core_(std::move(core)), app_(app),
        sessions_(std::move(sessions)), limits_(limits), connection_(std::move(slot)) {}

  // Begins the session (a TLS session shakes hands first); defined per stream.
  void start();

  void closeNow() override {
    if (closed_)
      return;
    closed_ = true;
    if (!upgraded_)
      closeStream(stream_);
  }

private:
  void readNext() {
    if (closed_)
      return;
    parser_.emplace();
    parser_->body_limit(limits_.maxRequestBytes);
    beast::get_lowest_layer(stream_).expires_after(limits_.idleTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                       self->onRead(error);
                     });
  }

  void onRead(beast::error_code error) {
    if (closed_)
      return;
    if (error == http::error::end_of_stream || error == beast::error::timeout) {
      closeNow();
      return;
    }
    if (error) {
      if (error.category() == http::make_error_code(http::error::bad_target).category())
        answerBadRequest(error.message());
      else
        closeNow();
      return;
    }
    auto core = core_.lock();
    if (!core) {
      closeNow();
      return;
    }
    beast::get_lowest_layer(stream_).expires_never(); // waiting for a slot is not idling
    core->acquireRequestSlot([self = this->shared_from_this()] { self->handleGuarded(); });
  }

  // The edge of this connection's request handling: a failure closes it alone.
  void handleGuarded() {
    try {
      handle();
    } catch (const std::exception &e) {
      failed(e.what());
    } catch (...) {
      failed("unknown error");
    }
  }

  void failed(const std::string &reason) {
    slot_.reset();
    if (auto core = core_.lock())
      core->logger.error("Closed a connection after a failure, reason: " + reason);
    if (!upgraded_)
      closeNow();
  }

  void handle() {
    slot_.emplace(core_);
    auto core = core_.lock();
    if (closed_ || !core) {
      slot_.reset();
      closeNow();
      return;
    }
    auto request = parser_->release();
    HttpRequest incoming;
    incoming.method = std::string(request.method_string());
    incoming.target = std::string(request.target());
    if (auto origin = request.find(http::field::origin); origin != request.end())
      incoming.origin = std::string(origin->value());
    incoming.host = std::string(request[http::field::host]);
    incoming.webSocketUpgrade = websocket::is_upgrade(request);
    const HttpApp &app = app_ == AppKind::secure ? core->secureApp : core->insecureApp;
    HttpResponse answer = app.handle(incoming);
    if (answer.upgrade) {
      slot_.reset();
      upgraded_ = true;
      auto ws = std::make_shared<WebSocketSession<Stream>>(std::move(stream_), core_, limits_,
                                                           std::move(connection_));
      sessions_->add(ws);
      ws->run(std::move(request), upgradeHeaders(answer));
      return;
    }
    const bool keepAlive = request.keep_alive() && !answer.close;
    write(std::move(answer), request.version(), keepAlive, request.method() == http::verb::head);
  }

  // The common headers for the upgrade's answer, which has no body.
  static HttpHeaders upgradeHeaders(const HttpResponse &answer) {
    HttpHeaders headers;
    for (const auto &[name, value] : answer.headers)
      if (!beast::iequals(name, "Content-Type"))
        headers.emplace_back(name, value);
    return headers;
  }

  void answerBadRequest(const std::string &reason) {
    auto core = core_.lock();
    if (!core) {
      closeNow();
      return;
    }
    const HttpApp &app = app_ == AppKind::secure ? core->secureApp : core->insecureApp;
    write(app.answerUnreadable(400, "400 bad request: " + reason), 11, false, false);
  }

  void write(HttpResponse answer, unsigned version, bool keepAlive, bool head) {
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(answer.status), version);
    for (auto &[name, value] : answer.headers)
      response->set(name, value);
    response->keep_alive(keepAlive);
    response->body() = std::move(answer.body);
    response->prepare_payload();
    if (head) {
      auto size = response->body().size();
      response->body().clear();
      response->content_length(size);
    }
    beast::get_lowest_layer(stream_).expires_after(limits_.ioTimeout);
    http::async_write(
        stream_, *response,
        [self = this->shared_from_this(), response,
         keepAlive](beast::error_code error, std::size_t) { self->onWrite(error, keepAlive); });
  }

  void onWrite(beast::error_code error, bool keepAlive) {
    slot_.reset();
    if (error || !keepAlive) {
      closeNow();
      return;
    }
    readNext();
  }

  Stream stream_;
  std::weak_ptr<RouterCore> core_;
  AppKind app_;
  std::shared_ptr<SessionSet> sessions_;
  SessionLimits limits_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<RequestSlot> slot_;
  std::shared_ptr<ConnectionSlot> connection_; // handed to the WebSocket session
  bool closed_ = false;
  bool upgraded_ = false;
};

} // namespace qv::beast_detail
