#pragma once
// An HTTP application: an ordered table of routes answering requests. It knows
// nothing of sockets; the sessions turn the wire's requests into HttpRequest and
// send the HttpResponse back (or upgrade to a WebSocket when asked).

#include "service/server/request_path.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

struct HttpRequest {
  std::string method; // as sent, e.g. "GET"
  std::string target; // path and query, e.g. "/health?x=1"
  std::optional<std::string> origin;
  std::string host;
  bool webSocketUpgrade = false; // a valid-looking WebSocket upgrade request
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool ended = false;   // the answer is complete; later routes do not run
  bool upgrade = false; // accept the request as a WebSocket
  bool close = false;   // close the connection once the answer is sent

  void setHeader(const std::string &name, std::string value);
  const std::string *header(const std::string &name) const;
  void end(int status, std::string body);
  void endJson(std::string body);
};

class HttpApp {
public:
  using Handler = std::function<void(const HttpRequest &, HttpResponse &)>;

  // Registers `handler` for every method and path.
  void all(Handler handler);
  // Registers `handler` for `method` ("get", "options", ...) on `path`.
  void route(std::string method, std::string_view path, Handler handler);
  void get(std::string_view path, Handler handler) { route("get", path, std::move(handler)); }

  // Runs every route that matches, in registration order, until the response
  // has ended; answers 404 "404 not found" when none ended it, and 500 with
  // the error's text when a route fails before the response ended.
  HttpResponse handle(const HttpRequest &request) const;
  // An answer to a request that could not be read: the default headers and
  // those of the routes for every method and path, then `status` and `body`.
  HttpResponse answerUnreadable(int status, std::string body) const;

private:
  struct Route {
    std::optional<std::string> method;   // none: any method
    std::optional<RoutePattern> pattern; // none: any path
    Handler handler;
  };
  std::vector<Route> routes_;
};

} // namespace qv
