/*
 * Builds HTTP responses and routes each request through the registered handlers in the order they
 * were added. A route matches on an optional method and an optional path pattern. Each matching
 * handler may add headers and pass on, and the first one that ends the response decides it; a 404
 * follows when none does. Header names are compared without regard to ASCII case.
 */
#include "service/server/http_app.h"

#include <algorithm>

namespace qv {

namespace {

// Compares ASCII letters without regard to case; names of different lengths never match.
bool sameName(const std::string &a, const std::string &b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

// Replaces the value of the first header with this name in place, keeping its position and its
// spelling; otherwise appends a new header.
void HttpResponse::setHeader(const std::string &name, std::string value) {
  for (auto &[key, existing] : headers)
    if (sameName(key, name)) {
      existing = std::move(value);
      return;
    }
  headers.emplace_back(name, std::move(value));
}

const std::string *HttpResponse::header(const std::string &name) const {
  for (const auto &[key, value] : headers)
    if (sameName(key, name))
      return &value;
  return nullptr;
}

void HttpResponse::end(int code, std::string text) {
  status = code;
  body = std::move(text);
  ended = true;
}

void HttpResponse::endJson(std::string text) {
  setHeader("Content-Type", "application/json; charset=utf-8");
  end(200, std::move(text));
}

void HttpApp::all(Handler handler) {
  routes_.push_back(Route{std::nullopt, std::nullopt, std::move(handler)});
}

void HttpApp::route(std::string method, std::string_view path, Handler handler) {
  routes_.push_back(Route{std::move(method), RoutePattern(path), std::move(handler)});
}

namespace {

HttpResponse withDefaultHeaders() {
  HttpResponse response;
  response.setHeader("X-Frame-Options", "SAMEORIGIN");
  response.setHeader("X-Content-Type-Options", "nosniff");
  response.setHeader("X-XSS-Protection", "1; mode=block");
  response.setHeader("Content-Type", "text/plain; charset=utf-8");
  return response;
}

} // namespace

// Used for a request that could not be read. Only catch-all routes run, on an empty GET request,
// so the headers they add still apply. Whatever they set, the answer is a plain-text error that
// closes the connection and never upgrades.
HttpResponse HttpApp::answerUnreadable(int status, std::string body) const {
  HttpResponse response = withDefaultHeaders();
  HttpRequest none;
  none.method = "GET";
  for (const auto &route : routes_) {
    if (route.method || route.pattern)
      continue;
    try {
      route.handler(none, response);
    } catch (const std::exception &) {
      // the headers it set so far stay
    }
  }
  response.upgrade = false;
  response.close = true;
  response.setHeader("Content-Type", "text/plain; charset=utf-8");
  response.end(status, std::move(body));
  return response;
}

HttpResponse HttpApp::handle(const HttpRequest &request) const {
  HttpResponse response = withDefaultHeaders();

  const std::string method = routeMethod(request.method);
  const std::string path = normaliseRequestPath(request.target);
  for (const auto &route : routes_) {
    if (route.method && *route.method != method)
      continue;
    if (route.pattern && !route.pattern->matches(path))
      continue;
    // A throwing handler ends the response with 500 and no upgrade; headers it already set are
    // kept.
    try {
      route.handler(request, response);
    } catch (const std::exception &e) {
      response.setHeader("Content-Type", "text/plain; charset=utf-8");
      response.upgrade = false;
      response.end(500, e.what());
    } catch (...) {
      response.setHeader("Content-Type", "text/plain; charset=utf-8");
      response.upgrade = false;
      response.end(500, "unknown error");
    }
    // A handler that did not end the response leaves it to the routes after it.
    if (response.ended)
      return response;
  }
  response.end(404, "404 not found");
  return response;
}

} // namespace qv
