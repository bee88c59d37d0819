#include "service/server/origin_policy.h"

namespace qv {

namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void dropDefaultPort(std::string &authority, std::string_view scheme) {
  std::string_view port = scheme == "https" || scheme == "wss" ? ":443" : ":80";
  if (authority.ends_with(port))
    authority.resize(authority.size() - port.size());
}

} // namespace

std::string OriginPolicy::originOf(std::string_view url) {
  auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0)
    return {};
  std::string scheme = lowered(url.substr(0, schemeEnd));
  auto rest = url.substr(schemeEnd + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos)
    rest.remove_prefix(at + 1);
  if (rest.empty())
    return {};
  std::string authority = lowered(rest);
  dropDefaultPort(authority, scheme);
  return scheme + "://" + authority;
}

OriginPolicy::OriginPolicy(std::string_view vendorUrl,
                           const std::vector<std::string> &allowedOrigins) {
  if (auto vendor = originOf(vendorUrl); !vendor.empty())
    allowed_.push_back(vendor);
  for (const auto &origin : allowedOrigins) {
    auto normalised = originOf(origin);
    allowed_.push_back(normalised.empty() ? lowered(origin) : normalised);
  }
}

bool OriginPolicy::allows(std::optional<std::string_view> origin, std::string_view host) const {
  if (!origin)
    return true;
  auto normalised = originOf(*origin);
  if (normalised.empty())
    normalised = lowered(*origin); // "null" and other opaque origins
  for (const auto &allowed : allowed_)
    if (normalised == allowed)
      return true;
  auto schemeEnd = normalised.find("://");
  if (schemeEnd == std::string::npos || host.empty())
    return false;
  std::string ownHost = lowered(host);
  dropDefaultPort(ownHost, normalised.substr(0, schemeEnd));
  return normalised.substr(schemeEnd + 3) == ownHost;
}

} // namespace qv
