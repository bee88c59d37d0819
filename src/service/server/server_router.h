#pragma once
// ServerRouter: the local server. Two listeners on all IPv4 interfaces, HTTP
// on `port` (1357) and HTTPS on `securePort` (1358), or HTTP only on `port`
// when no certificate is configured. Both answer the health and config routes
// and the WebSocket route; the HTTPS one serves /check, the HTTP one the index
// page and the certificate download. `broadcast` writes a message once and
// sends the text to every WebSocket client of both; every text a client sends
// goes to `clientMessages`. A failure inside a handler on the server thread is
// logged ("Failed to handle a server event: ") and ends only what failed.
//
// Lives on one thread whose current loop is an AsioLoop (the server thread, or
// a test's own thread); everything runs there, one callback at a time.

#include "core/feed.h"
#include "service/platform/device_info.h"
#include "service/server/certificate.h"
#include "service/server/deflate_settings.h"
#include "service/server/origin_policy.h"
#include "service/server/wire.h"

#include <boost/json/object.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv {

class AsioLoop;
struct ClientText;
class HttpApp;
struct HttpResponse;
class Listener;
class Logger;
class RouterCore;

// The common routes.
enum class Path { CONFIG, HEALTH, WS };
std::string getPath(Path path);

class ServerRouter {
public:
  struct Options {
    int port = 1357;
    int securePort = 1358;
    int tries = 10; // each failed try moves both ports up by one
    std::chrono::milliseconds idleTimeout{1000};
    std::chrono::milliseconds ioTimeout{30000};
    std::chrono::milliseconds handshakeTimeout{10000};
    std::chrono::milliseconds refusalLogInterval{1000};
    std::size_t maxWaitingClientMessages = 16; // per client, waiting for the main thread
    std::size_t maxConnections = 512;
    std::size_t maxPendingHandshakes = 64;
    std::size_t maxRequestsInProgress = 50;
    std::size_t maxClientMessageBytes = 1 << 20;
    std::size_t maxQueuedMessages = 64;
    std::size_t maxQueuedBytes = 8u << 20;
    DeflateSettings deflate;
    OriginPolicy origins;
    std::function<DeviceDescription()> deviceDescription = &readDeviceDescription;
  };

  ServerRouter(std::optional<Certificate> certificate, std::filesystem::path directory);
  ServerRouter(std::optional<Certificate> certificate, std::filesystem::path directory,
               Options options);
  ~ServerRouter();
  ServerRouter(const ServerRouter &) = delete;
  ServerRouter &operator=(const ServerRouter &) = delete;

  // Opens the listeners, trying up to `tries` port pairs; yields the HTTP port.
  // Fails with "Failed to listen to <first> ~ <last + 1>" when every try failed,
  // or with the TLS layer's text when the certificate cannot be used.
  int start();
  // Closes the HTTPS listener, then the HTTP one, dropping their connections,
  // and logs "Server stopped".
  void stop();
  // Writes `message` once and queues the text for every WebSocket client, in
  // the order they connected. Fails with JsonWriteError when it cannot be
  // written (a real that is not finite); nothing is sent then.
  void broadcast(const boost::json::object &message);
  // Queues `text`, a message already written, for every WebSocket client, in
  // the order they connected.
  void broadcastText(std::string text);

  // Every text a client sends; a connection stops reading while too many of
  // its texts have not been let go (see ClientText).
  Feed<ClientText> &clientMessages();
  int port() const { return port_; }
  int securePort() const { return securePort_; }
  std::size_t socketCount() const;
  const std::optional<Certificate> &certificate() const { return certificate_; }
  const std::filesystem::path &directory() const { return directory_; }

private:
  void setupAppCommonPath(HttpApp &app);
  void setupSecureApp(HttpApp &app);
  void setupInsecureApp(HttpApp &app);
  void servePage(const char *name, HttpResponse &response);
  void get(HttpApp &app, std::string_view path, std::function<boost::json::value()> handler);
  static std::string success(const boost::json::value &value);
  std::string error(const std::exception &error);
  GetConfigOutput getServerConfig();
  void closeListeners();

  int port_;
  int securePort_;
  Logger &logger_;
  std::optional<Certificate> certificate_;
  std::filesystem::path directory_;
  Options options_;
  std::shared_ptr<AsioLoop> loop_;
  std::shared_ptr<RouterCore> core_;
  std::optional<DeviceDescription> device_;
  std::unique_ptr<Listener> secureListener_;
  std::unique_ptr<Listener> insecureListener_;
};

} // namespace qv
