#pragma once
// Which browser pages may open the WebSocket. The route streams the
// microphone, the screen and the clipboard, so a page is accepted only from
// the vendor web site's origin, from this server's own pages (the Origin's host
// and port equal the request's Host) or from an origin listed in the
// installation settings. A request without an Origin (not a browser) is
// accepted. Origins compare without regard to letter case or a default port.
//
// Every request must name this server in its Host: an IP address, "localhost"
// or one of this machine's own host names. A page whose own name was pointed at
// this machine (DNS rebinding) names itself there, so it is taken neither for
// our own page nor for anything else.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class OriginPolicy {
public:
  // This machine's own host names are read from the system.
  OriginPolicy();
  OriginPolicy(std::string_view vendorUrl, const std::vector<std::string> &allowedOrigins);
  OriginPolicy(std::string_view vendorUrl, const std::vector<std::string> &allowedOrigins,
               std::vector<std::string> ownHostNames);

  bool allows(std::optional<std::string_view> origin, std::string_view host) const;
  // True when the Host header (with or without a port) names this server.
  bool isOwnHost(std::string_view host) const;

  // The computer's host name and its ".local" form, in lower case.
  static std::vector<std::string> machineHostNames();

  // "https://quorvex.ai" for "https://Quorvex.AI:443/docs"; empty when `url`
  // has no scheme and host.
  static std::string originOf(std::string_view url);

private:
  std::vector<std::string> allowed_;
  std::vector<std::string> ownHostNames_; // lower case
};

} // namespace qv
