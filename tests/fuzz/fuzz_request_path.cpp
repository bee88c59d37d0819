// Request matching over arbitrary request targets, methods and route paths.
#include "service/server/request_path.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char *>(data), size);
  // "<method>\n<route>\n<target>", parts missing when there are fewer lines.
  auto first = input.find('\n');
  auto method = input.substr(0, first);
  auto rest = first == std::string_view::npos ? std::string_view() : input.substr(first + 1);
  auto second = rest.find('\n');
  auto route = rest.substr(0, second);
  auto target = second == std::string_view::npos ? input : rest.substr(second + 1);

  auto routed = qv::routeMethod(method);
  if (routed.empty())
    std::abort();
  auto path = qv::normaliseRequestPath(target);
  if (path.size() > target.size() || path.starts_with('/') || path.ends_with('/'))
    std::abort();
  qv::RoutePattern pattern(route);
  bool matched = pattern.matches(path);
  // A route without a wildcard matches its own normalised path, ignoring case.
  if (route.find('*') == std::string_view::npos && route.find('%') == std::string_view::npos &&
      !qv::RoutePattern(route).matches(qv::normaliseRequestPath(route)))
    std::abort();
  if (qv::RoutePattern("*").matches(path) != true)
    std::abort();
  (void)matched;
  return 0;
}
