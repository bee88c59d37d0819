#pragma once
// Which browser pages may open the WebSocket. The route streams the
// microphone, the screen and the clipboard, so a page is accepted only from
// the vendor web site's origin, from this server's own pages (the Origin's host
// and port equal the request's Host) or from an origin listed in the
// installation settings. A request without an Origin (not a browser) is
// accepted. Origins compare without regard to letter case or a default port.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class OriginPolicy {
public:
  OriginPolicy() = default;
  OriginPolicy(std::string_view vendorUrl, const std::vector<std::string> &allowedOrigins);

  bool allows(std::optional<std::string_view> origin, std::string_view host) const;

  // "https://quorvex.ai" for "https://Quorvex.AI:443/docs"; empty when `url`
  // has no scheme and host.
  static std::string originOf(std::string_view url);

private:
  std::vector<std::string> allowed_;
};

} // namespace qv
