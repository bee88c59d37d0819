#include "service/server/origin_policy.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/host_name.hpp>

namespace qv {

namespace {

// Lowers ASCII letters only: other bytes, UTF-8 sequences included, pass through unchanged, so the
// result does not depend on the locale.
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

// The host part of a Host header: "[::1]:1357" gives "[::1]", "a.b:80" "a.b".
std::string_view hostPart(std::string_view host) {
  // A bracketed IPv6 literal keeps its brackets, and everything after "]" is dropped. Without a
  // closing bracket, the whole header is returned unchanged.
  if (host.starts_with('[')) {
    auto end = host.find(']');
    return end == std::string_view::npos ? host : host.substr(0, end + 1);
  }
  // With no colon, find gives npos and substr keeps the whole text.
  return host.substr(0, host.find(':'));
}

bool isIpAddress(std::string_view host) {
  // The brackets are stripped because make_address parses "::1" but not "[::1]".
  if (host.starts_with('[') && host.ends_with(']'))
    host = host.substr(1, host.size() - 2);
  boost::system::error_code error;
  // The error_code overload reports an unparsable address through error instead of throwing.
  boost::asio::ip::make_address(std::string(host), error);
  return !error;
}

} // namespace

std::vector<std::string> OriginPolicy::machineHostNames() {
  boost::system::error_code error;
  std::string name = lowered(boost::asio::ip::host_name(error));
  // An unreadable host name gives an empty list, so then only "localhost" and IP literals count as
  // own hosts.
  if (error || name.empty())
    return {};
  std::vector<std::string> names{name};
  // A name that already ends in ".local" is not given the suffix a second time.
  if (!name.ends_with(".local"))
    names.push_back(name + ".local");
  return names;
}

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

// With allowed_ left empty, only an Origin that matches the Host header passes.
OriginPolicy::OriginPolicy() : ownHostNames_(machineHostNames()) {}

OriginPolicy::OriginPolicy(std::string_view vendorUrl,
                           const std::vector<std::string> &allowedOrigins)
    : OriginPolicy(vendorUrl, allowedOrigins, machineHostNames()) {}

// A vendor URL with no origin form is skipped. A configured origin with no origin form is kept as
// it stands, lower-cased, so an opaque value such as "null" can be listed explicitly.
OriginPolicy::OriginPolicy(std::string_view vendorUrl,
                           const std::vector<std::string> &allowedOrigins,
                           std::vector<std::string> ownHostNames) {
  for (auto &name : ownHostNames)
    ownHostNames_.push_back(lowered(name));
  if (auto vendor = originOf(vendorUrl); !vendor.empty())
    allowed_.push_back(vendor);
  for (const auto &origin : allowedOrigins) {
    auto normalised = originOf(origin);
    allowed_.push_back(normalised.empty() ? lowered(origin) : normalised);
  }
}

bool OriginPolicy::isOwnHost(std::string_view host) const {
  std::string name = lowered(hostPart(host));
  // The trailing dot is left on a bracketed literal, which cannot end in a name dot.
  if (name.ends_with('.') && !name.starts_with('['))
    name.pop_back(); // "localhost." is the same name
  if (name.empty())
    return false;
  // Any IPv4 or IPv6 literal is accepted here; a host name must be "localhost" or one of
  // ownHostNames_.
  if (name == "localhost" || isIpAddress(name))
    return true;
  for (const auto &own : ownHostNames_)
    if (name == own)
      return true;
  return false;
}

bool OriginPolicy::allows(std::optional<std::string_view> origin, std::string_view host) const {
  // Host is checked before Origin, so a request naming a foreign host fails even when it has no
  // Origin header.
  if (!isOwnHost(host))
    return false;
  if (!origin)
    return true;
  auto normalised = originOf(*origin);
  if (normalised.empty())
    normalised = lowered(*origin); // "null" and other opaque origins
  for (const auto &allowed : allowed_)
    if (normalised == allowed)
      return true;
  auto schemeEnd = normalised.find("://");
  // An opaque origin such as "null" has no "://" and so can never match the Host.
  if (schemeEnd == std::string::npos || host.empty())
    return false;
  std::string ownHost = lowered(host);
  dropDefaultPort(ownHost, normalised.substr(0, schemeEnd));
  return normalised.substr(schemeEnd + 3) == ownHost;
}

} // namespace qv
