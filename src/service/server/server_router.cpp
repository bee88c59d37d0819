/*
 * Builds the HTTP and WebSocket routes and runs the listeners on the server thread's Asio loop.
 * The constructor requires an AsioLoop, creates the RouterCore that listeners and sessions share,
 * and fills its two HttpApps. Both apps get the CORS headers, config, health and the WebSocket
 * upgrade check; the secure app adds the check page, and the insecure app adds the index page and
 * the certificate download. start opens the listeners and moves both ports up by one after each
 * failed try. JSON routes go through get, which wraps the handler's value or exception in a
 * success or error envelope.
 */
#include "service/server/server_router.h"

#include "core/asio_loop.h"
#include "service/logger.h"
#include "service/platform/package_info.h"
#include "service/server/json_writer.h"
#include "service/server/listener.h"
#include "service/server/log_excerpt.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qv {

namespace fs = std::filesystem;

// The paths carry no leading "/"; normaliseRequestPath strips one anyway, so "config" and
// "/config" give the same pattern.
std::string getPath(Path path) {
  switch (path) {
  case Path::CONFIG: return "config";
  case Path::HEALTH: return "health";
  case Path::WS: return "ws";
  }
  return {};
}

namespace {

// The text of a file of the static folder; fails when it is missing,
// unreadable or not UTF-8.
std::string readStaticText(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw std::runtime_error("Cannot open the file " + file.generic_string());
  std::ostringstream content;
  // Only badbit counts as a read failure, so an empty file gives an empty page.
  content << in.rdbuf();
  if (in.bad())
    throw std::runtime_error("Cannot read the file " + file.generic_string());
  std::string text = content.str();
  if (!isValidUtf8(text))
    throw std::runtime_error("The file " + file.generic_string() + " is not valid UTF-8");
  return text;
}

// Maps the router's Options onto the SessionLimits that sessions read through the core.
SessionLimits limitsOf(const ServerRouter::Options &options) {
  SessionLimits limits;
  limits.idleTimeout = options.idleTimeout;
  limits.ioTimeout = options.ioTimeout;
  limits.handshakeTimeout = options.handshakeTimeout;
  limits.refusalLogInterval = options.refusalLogInterval;
  limits.maxWaitingClientMessages = options.maxWaitingClientMessages;
  limits.maxConnections = options.maxConnections;
  limits.maxPendingHandshakes = options.maxPendingHandshakes;
  limits.maxClientMessageBytes = options.maxClientMessageBytes;
  limits.maxQueuedMessages = options.maxQueuedMessages;
  limits.maxQueuedBytes = options.maxQueuedBytes;
  limits.deflate = options.deflate;
  return limits;
}

} // namespace

ServerRouter::ServerRouter(std::optional<Certificate> certificate, fs::path directory)
    : ServerRouter(std::move(certificate), std::move(directory), Options{}) {}

ServerRouter::ServerRouter(std::optional<Certificate> certificate, fs::path directory,
                           Options options)
    : port_(options.port), securePort_(options.securePort), logger_(threadLogger()),
      certificate_(std::move(certificate)), directory_(std::move(directory)),
      options_(std::move(options)),
      loop_(std::dynamic_pointer_cast<AsioLoop>(EventLoop::current())) {
  // dynamic_pointer_cast gives null when the thread's loop is another EventLoop type, so
  // construction fails at once.
  if (!loop_)
    throw std::logic_error("the server needs an Asio loop on its thread");
  // The edge of every handler on this thread: a failure is logged and the
  // loop carries on (a session closes itself when its own handler fails).
  loop_->onFailure([&logger = logger_](const std::string &text) {
    logger.error("Failed to handle a server event: " + text);
  });
  // The core must exist before the apps are filled, because both apps live inside it.
  core_ = std::make_shared<RouterCore>(logger_, limitsOf(options_), options_.origins,
                                       options_.maxRequestsInProgress);
  setupSecureApp(core_->secureApp);
  setupInsecureApp(core_->insecureApp);
}

ServerRouter::~ServerRouter() {
  secureListener_.reset();
  insecureListener_.reset();
  core_->shutdown();
}

Feed<ClientText> &ServerRouter::clientMessages() {
  return core_->clientMessages;
}

std::size_t ServerRouter::socketCount() const {
  return core_->socketCount();
}

void ServerRouter::setupAppCommonPath(HttpApp &app) {
  // Runs for every request and sets the CORS headers. An OPTIONS request is ended here with 200;
  // any other request is left unended for a later route.
  app.all([](const HttpRequest &request, HttpResponse &response) {
    response.setHeader("Access-Control-Allow-Origin", "*");
    response.setHeader("Access-Control-Allow-Methods", "POST, GET, OPTIONS, PUT, PATCH, DELETE");
    response.setHeader("Access-Control-Allow-Headers", "*");
    response.setHeader("Access-Control-Expose-Headers", "*");
    response.setHeader("Access-Control-Max-Age", "86400");
    if (routeMethod(request.method) == "options")
      response.end(200, "");
  });
  get(app, getPath(Path::CONFIG),
      [this] { return boost::json::value(getServerConfig().toJson()); });
  get(app, getPath(Path::HEALTH), [] { return boost::json::value(GetHealthOutput{}.toJson()); });
  // Answers 400 to a request that is not an upgrade and 403 when OriginPolicy refuses it.
  // Otherwise the response is marked as an upgrade and as ended, with no body.
  app.get(getPath(Path::WS), [this](const HttpRequest &request, HttpResponse &response) {
    if (!request.webSocketUpgrade) {
      response.close = true;
      response.end(400, "400 bad request: not a WebSocket upgrade");
      return;
    }
    if (!core_->origins.allows(request.origin, request.host)) {
      // Origin and Host are client text, so each is passed through logExcerpt and cut to 200
      // characters.
      logger_.error("Refused a WebSocket connection from origin: " +
                    logExcerpt(request.origin.value_or(""), 200) +
                    ", host: " + logExcerpt(request.host, 200));
      response.end(403, "403 forbidden: origin not allowed");
      return;
    }
    response.upgrade = true;
    response.ended = true;
  });
}

void ServerRouter::setupSecureApp(HttpApp &app) {
  setupAppCommonPath(app);
  // RoutePattern normalises "/check" to "check", so "/check/" and "/CHECK" match as well.
  app.get("/check", [this](const HttpRequest &, HttpResponse &response) {
    servePage("check.html", response);
  });
}

void ServerRouter::setupInsecureApp(HttpApp &app) {
  setupAppCommonPath(app);
  // The route "/" normalises to the empty pattern, which matches only the bare root.
  app.get("/", [this](const HttpRequest &, HttpResponse &response) {
    servePage("index.html", response);
  });
  app.get("/quorvex-ai-ca.crt", [this](const HttpRequest &, HttpResponse &response) {
    response.setHeader("Content-Type", "application/octet-stream");
    // Without a certificate, the download is a 200 response with an empty body.
    response.end(200, certificate_ ? certificate_->certificateChain : std::string());
  });
}

// The folder's path names the user: it goes to the log, never to a client.
void ServerRouter::servePage(const char *name, HttpResponse &response) {
  std::string text;
  try {
    // The file is read on every request, so a changed page is served without a restart.
    text = readStaticText(directory_ / name);
  } catch (const std::exception &e) {
    logger_.error(std::string("Failed to serve a page, reason: ") + e.what());
    // The reply names only the page; the exception text, which holds the folder path, goes to the
    // log alone.
    response.end(500, std::string("500 internal server error: cannot read the page ") + name);
    return;
  }
  response.setHeader("Content-Type", "text/html; charset=utf-8");
  response.end(200, std::move(text));
}

void ServerRouter::get(HttpApp &app, std::string_view path,
                       std::function<boost::json::value()> handler) {
  app.get(path, [this, handler = std::move(handler)](const HttpRequest &, HttpResponse &response) {
    std::string body;
    try {
      // Both the handler and the wrapping are inside the try, so a throw from either one becomes
      // an error envelope.
      body = success(handler());
    } catch (const std::exception &e) {
      body = error(e);
    }
    response.endJson(std::move(body));
  });
}

// The value goes under "data", next to "success": true.
std::string ServerRouter::success(const boost::json::value &value) {
  boost::json::object envelope;
  envelope.emplace("data", value);
  envelope.emplace("success", true);
  return JsonWriter::write(envelope);
}

std::string ServerRouter::error(const std::exception &failure) {
  logger_.error(std::string("Failed to answer a request, reason: ") + failure.what());
  boost::json::object envelope;
  // The client sees the exception's text after "unknown error, ".
  envelope.emplace("error", std::string("unknown error, ") + failure.what());
  envelope.emplace("success", false);
  return JsonWriter::write(envelope);
}

GetConfigOutput ServerRouter::getServerConfig() {
  // The device description is fetched on the first config request and kept in device_ for later
  // ones.
  if (!device_)
    device_ = options_.deviceDescription();
  const auto &package = packageInfo();
  GetConfigOutput output;
  output.deviceInfo.build = package.buildNumber;
  output.deviceInfo.id = device_->id;
  output.deviceInfo.name = device_->name;
  // The platform is always reported as WINDOWS.
  output.deviceInfo.platform = Platform::WINDOWS;
  output.deviceInfo.version = package.version;
  return output;
}

int ServerRouter::start() {
  std::shared_ptr<boost::asio::ssl::context> tls;
  if (certificate_) {
    logger_.info("Using secure connection");
    tls = makeTlsContext(*certificate_);
    logger_.info("Secure Context is ready");
  }
  auto &context = loop_->context();
  // Example with port 8080, secure port 8081 and 3 tries: the tries use 8080/8081, then 8081/8082,
  // then 8082/8083. After three failures port_ is 8083, and the message reads "8080 ~ 8083".
  for (int attempt = 0; attempt < options_.tries; ++attempt) {
    try {
      if (tls) {
        insecureListener_ =
            std::make_unique<Listener>(context, port_, AppKind::insecure, nullptr, core_);
        logger_.info("Started http server on port: " + std::to_string(port_));
        secureListener_ =
            std::make_unique<Listener>(context, securePort_, AppKind::secure, tls, core_);
        logger_.info("Started https server on port: " + std::to_string(securePort_));
      } else {
        // Without a certificate, the secure app is served over plain HTTP on port_, so its routes,
        // /check included, are the reachable ones.
        secureListener_ =
            std::make_unique<Listener>(context, port_, AppKind::secure, nullptr, core_);
        logger_.info("Started http only server on port: " + std::to_string(port_));
      }
      return port_;
    } catch (const std::exception &e) {
      logger_.error("Failed to listen to " + std::to_string(port_) + ", reason: " + e.what() +
                    ", retrying...");
      try {
        // A cleanup error is logged and does not stop the next try.
        closeListeners();
      } catch (const std::exception &cleanup) {
        logger_.error(std::string("Failed to clean up server on failure, reason: ") +
                      cleanup.what());
      }
      ++port_;
      ++securePort_;
    }
  }
  std::string message = "Failed to listen to " + std::to_string(port_ - options_.tries) + " ~ " +
                        std::to_string(port_);
  logger_.error(message);
  throw std::runtime_error(message);
}

void ServerRouter::closeListeners() {
  // reset clears each pointer after close, so a second call skips listeners that are already
  // closed.
  if (secureListener_) {
    secureListener_->close();
    secureListener_.reset();
  }
  if (insecureListener_) {
    insecureListener_->close();
    insecureListener_.reset();
  }
}

void ServerRouter::stop() {
  closeListeners();
  logger_.info("Server stopped");
}

void ServerRouter::broadcast(const boost::json::object &message) {
  // The message is serialised once, and every client shares that one string through a shared_ptr.
  broadcastText(JsonWriter::write(message));
}

void ServerRouter::broadcastText(std::string text) {
  core_->broadcast(std::make_shared<const std::string>(std::move(text)));
}

} // namespace qv
