/*
 * Clients and helpers for the server integration tests. They cover blocking Beast HTTP requests
 * over plain or TLS sockets, a WebSocket client with a timed read, a raw TCP client polling a bare
 * socket, port probing and blocking through SO_REUSEADDR listeners, a polling wait, and a runner
 * that reads a node script's output line by line. Each client owns its io_context and runs it only
 * inside its own calls. TLS clients either skip verification or check the peer against a given
 * authority PEM for the name localhost.
 */
#include "test_clients.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <thread>

namespace qv::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// An empty PEM turns verification off, which suits a locally generated certificate. Otherwise the
// given authority must sign the peer's certificate, and the certificate must name localhost.
std::shared_ptr<asio::ssl::context> clientTls(const std::string &authorityPem) {
  auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  if (authorityPem.empty()) {
    tls->set_verify_mode(asio::ssl::verify_none);
  } else {
    tls->add_certificate_authority(asio::buffer(authorityPem));
    tls->set_verify_mode(asio::ssl::verify_peer);
    tls->set_verify_callback(asio::ssl::host_name_verification("localhost"));
  }
  return tls;
}

tcp::endpoint loopback(int port) {
  return tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
}

// For a HEAD request the parser is told to skip the body, since none follows. The body limit is 64
// << 20 = 67108864 bytes. Header names are lower-cased so tests can look them up in one form, and
// a repeated header keeps only its last value.
template <class Stream>
HttpAnswer exchange(Stream &stream, http::request<http::string_body> &request) {
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.skip(request.method() == http::verb::head);
  parser.body_limit(64 << 20);
  http::read(stream, buffer, parser);
  auto response = parser.release();
  HttpAnswer answer;
  answer.status = static_cast<int>(response.result_int());
  for (const auto &field : response) {
    std::string name(field.name_string());
    for (char &c : name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    answer.headers[name] = std::string(field.value());
  }
  answer.body = std::move(response.body());
  return answer;
}

} // namespace

// Each call opens a new connection and sends Connection: close, so there is one request per
// connection. Caller headers are set afterwards and may replace Host or Connection. For TLS, the
// SNI name localhost is set before connecting and handshaking.
HttpAnswer httpRequest(int port, bool tls, const std::string &method, const std::string &target,
                       const std::vector<std::pair<std::string, std::string>> &headers,
                       const std::string &authorityPem) {
  asio::io_context context;
  http::request<http::string_body> request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  request.set(http::field::host, "localhost:" + std::to_string(port));
  request.set(http::field::connection, "close");
  for (const auto &[name, value] : headers)
    request.set(name, value);
  if (!tls) {
    beast::tcp_stream stream(context);
    stream.connect(loopback(port));
    return exchange(stream, request);
  }
  auto tlsContext = clientTls(authorityPem);
  beast::ssl_stream<beast::tcp_stream> stream(context, *tlsContext);
  SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
  beast::get_lowest_layer(stream).connect(loopback(port));
  stream.handshake(asio::ssl::stream_base::client);
  return exchange(stream, request);
}

// Exactly one of plain and secure is engaged after construction, and with dispatches to it so one
// generic lambda serves both stream types. open holds only after a successful handshake and until
// a close, a failed read or a time-out.
struct WsClient::Impl {
  asio::io_context context;
  std::shared_ptr<asio::ssl::context> tls;
  std::optional<websocket::stream<beast::tcp_stream>> plain;
  std::optional<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> secure;
  bool open = false;
  std::optional<int> closeCode;

  template <class F> auto with(F f) { return plain ? f(*plain) : f(*secure); }
};

// The TCP connect and, for TLS, the TLS handshake come before the WebSocket upgrade on /ws. An
// Origin header is added only when given. A refused upgrade stores its HTTP status and leaves the
// client unopened if refusedStatus is given; connect and TLS errors still throw.
WsClient::WsClient(int port, bool tls, std::optional<std::string> origin, int *refusedStatus)
    : impl_(std::make_unique<Impl>()) {
  auto &impl = *impl_;
  if (tls) {
    impl.tls = clientTls({});
    impl.secure.emplace(impl.context, *impl.tls);
    beast::get_lowest_layer(*impl.secure).connect(loopback(port));
    impl.secure->next_layer().handshake(asio::ssl::stream_base::client);
  } else {
    impl.plain.emplace(impl.context);
    beast::get_lowest_layer(*impl.plain).connect(loopback(port));
  }
  impl.with([&](auto &ws) {
    ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type &request) {
      if (origin)
        request.set(http::field::origin, *origin);
    }));
    ws.read_message_max(64 << 20);
    websocket::response_type response;
    beast::error_code error;
    ws.handshake(response, "localhost:" + std::to_string(port), "/ws", error);
    if (error) {
      if (refusedStatus) {
        *refusedStatus = static_cast<int>(response.result_int());
        return;
      }
      throw beast::system_error(error);
    }
    impl.open = true;
  });
}

WsClient::~WsClient() {
  beast::error_code ignored;
  // Closes the socket directly without a WebSocket close handshake, and ignores any error.
  impl_->with([&](auto &ws) { beast::get_lowest_layer(ws).socket().close(ignored); });
}

bool WsClient::connected() const {
  return impl_->open;
}

std::optional<std::string> WsClient::readText(std::chrono::milliseconds limit) {
  auto &impl = *impl_;
  if (!impl.open)
    return std::nullopt;
  beast::flat_buffer buffer;
  std::optional<beast::error_code> result;
  impl.with([&](auto &ws) {
    // The handler writes through references to buffer and result on this frame, so it must have
    // run before this method returns.
    ws.async_read(buffer, [&](beast::error_code error, std::size_t) { result = error; });
  });
  // restart is needed because an earlier run may have left the context stopped, and then
  // run_one_for would do nothing.
  impl.context.restart();
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!result && std::chrono::steady_clock::now() < deadline)
    impl.context.run_one_for(10ms);
  if (!result) {
    // Give up on this read: the connection is not usable after a cancelled read.
    impl.with([&](auto &ws) {
      beast::error_code ignored;
      beast::get_lowest_layer(ws).socket().cancel(ignored);
    });
    // The bounded run lets the cancelled handler run while buffer and result still exist.
    impl.context.restart();
    impl.context.run_for(100ms);
    impl.open = false;
    return std::nullopt;
  }
  // Any read error, including a close frame from the server, marks the client closed and records
  // the server's close code.
  if (*result) {
    impl.open = false;
    impl.with([&](auto &ws) { impl.closeCode = ws.reason().code; });
    return std::nullopt;
  }
  return beast::buffers_to_string(buffer.data());
}

void WsClient::sendText(const std::string &text) {
  // Text or binary mode is stream state that persists between writes, so each send sets it before
  // a blocking write.
  impl_->with([&](auto &ws) {
    ws.text(true);
    ws.write(asio::buffer(text));
  });
}

void WsClient::sendBinary(const std::vector<unsigned char> &bytes) {
  impl_->with([&](auto &ws) {
    ws.binary(true);
    ws.write(asio::buffer(bytes));
  });
}

void WsClient::close() {
  if (!impl_->open)
    return;
  // open is cleared first, so a second call returns at once.
  impl_->open = false;
  beast::error_code ignored;
  impl_->with([&](auto &ws) { ws.close(websocket::close_code::normal, ignored); });
}

std::optional<int> WsClient::closeCode() const {
  return impl_->closeCode;
}

RawClient::RawClient(int port, int receiveBuffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // The receive buffer is set before connect so it applies from the start of the connection.
  if (receiveBuffer > 0)
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
}

RawClient::~RawClient() {
  if (fd_ >= 0)
    ::close(fd_);
}

void RawClient::send(const std::string &bytes) {
  // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE. A
  // partial send is treated as failure.
  if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("cannot send");
}

// Polls in 10 ms steps and appends data until the marker appears, the deadline passes, or the peer
// closes or errors. Whatever arrived is returned, possibly without the marker.
std::string RawClient::readUntil(const std::string &marker, std::chrono::milliseconds limit) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (got.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0)
      continue;
    char buffer[4096];
    auto n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0)
      break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// Discards incoming data until recv returns 0 or an error, which counts as closed. It returns
// false if the connection is still open at the deadline.
bool RawClient::closedByPeer(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0)
      continue;
    char buffer[4096];
    auto n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0)
      return true;
  }
  return false;
}

namespace {

int bindAny(int port) {
  // SOCK_CLOEXEC keeps this descriptor out of child processes, such as the ones popen starts.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Like the server: connections lingering in TIME_WAIT do not count as a use.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(fd, 4) != 0) {
    ::close(fd);
    // -1 means bind or listen failed; the socket has already been closed.
    return -1;
  }
  return fd;
}

} // namespace

// Free only means bind and listen succeed right now. The probe socket is closed at once, so
// something else may take the port afterwards.
bool portIsFree(int port) {
  int fd = bindAny(port);
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

// Tries up to 200 random bases in 20000..60000 and checks count consecutive ports from each. For
// example, base 40000 with count 12 checks 40000..40011. It throws if no range is free.
int findFreePorts(int count) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 60000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    int base = pick(random);
    bool free = true;
    for (int p = base; p < base + count && free; ++p)
      free = portIsFree(p);
    if (free)
      return base;
  }
  throw std::runtime_error("no free port range");
}

// The listener stays bound for the blocker's lifetime. If the bind failed, fd_ is -1 and the
// destructor does nothing.
PortBlocker::PortBlocker(int port) : fd_(bindAny(port)) {}

PortBlocker::~PortBlocker() {
  if (fd_ >= 0)
    ::close(fd_);
}

// The condition is checked first, so it returns true at once if it already holds. Otherwise it
// re-checks every 5 ms until the limit passes.
bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Runs the script through the shell from the source tree's tests/node directory. NODE_PATH is
// taken from QV_NODE_MODULES when that variable is set. stderr is merged into the pipe, so its
// lines are read too.
NodeRun::NodeRun(const std::string &arguments, const std::string &script) {
  std::string command = "cd '" QV_SOURCE_DIR "/tests/node' && ";
  if (const char *modules = std::getenv("QV_NODE_MODULES"))
    command += "NODE_PATH='" + std::string(modules) + "' ";
  command += "node " + script + " " + arguments + " 2>&1";
  pipe_ = ::popen(command.c_str(), "r");
  if (!pipe_)
    throw std::runtime_error("cannot run node");
}

NodeRun::~NodeRun() {
  // pclose waits for the node process to exit.
  if (pipe_)
    ::pclose(pipe_);
}

// The newline is not included, and a final line without one is still returned. nullopt comes only
// at EOF with nothing read, so an empty line in the middle comes back as an empty string.
std::optional<std::string> NodeRun::nextLine() {
  std::string line;
  int c;
  while ((c = std::fgetc(pipe_)) != EOF && c != '\n')
    line += static_cast<char>(c);
  if (c == EOF && line.empty())
    return std::nullopt;
  return line;
}

// Reads until node closes its output.
std::vector<std::string> NodeRun::rest() {
  std::vector<std::string> lines;
  while (auto line = nextLine())
    lines.push_back(*line);
  return lines;
}

} // namespace qv::test
