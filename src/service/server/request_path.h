#pragma once
// Matching a request to the routes of an application.
//
// - The method is looked up, in lower case, among the methods routes can be
//   registered for; any other method (TRACE, for example) counts as "get".
// - The path is the request target without its query, with every leading and
//   trailing "/" removed and percent escapes decoded, except an escaped "/".
// - A route's path is normalised the same way; "*" in it matches any text, every
//   other character matches itself ignoring letter case, and the whole request
//   path must match. The route "/" therefore matches only the empty path, and
//   "health" matches /health, /health/ and /HEALTH.

#include <string>
#include <string_view>

namespace qv {

// The route method of a request method: "get", "post", ... ("get" when unknown).
std::string routeMethod(std::string_view method);

// The normalised path of a request target ("/a%20b/?q=1" gives "a b").
std::string normaliseRequestPath(std::string_view target);

class RoutePattern {
public:
  explicit RoutePattern(std::string_view routePath);
  bool matches(std::string_view normalisedPath) const;
  const std::string &pattern() const { return pattern_; }

private:
  std::string pattern_; // normalised and lower-cased
};

} // namespace qv
