/*
 * Exercises OriginPolicy, which decides from an optional Origin header and the Host header whether
 * a WebSocket upgrade may proceed. The policy is built from the vendor site's URL, further allowed
 * origins and optionally this machine's own names. allows() requires a Host naming this server,
 * then accepts an absent Origin, a configured origin, or one with the same host and port as Host.
 * originOf reduces a URL to the lowercase scheme, host and non-default port that these comparisons
 * use.
 */
#include "service/server/origin_policy.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

struct Case {
  std::optional<std::string> origin;
  const char *host;
  bool allowed;
};

void expectCases(const OriginPolicy &policy, const std::vector<Case> &cases) {
  for (const auto &c : cases) {
    // allows() takes a view, which points into c.origin; that string lives in the vector for the
    // whole call.
    std::optional<std::string_view> origin;
    if (c.origin)
      origin = *c.origin;
    EXPECT_EQ(policy.allows(origin, c.host), c.allowed)
        << c.origin.value_or("(none)") << " on " << c.host;
  }
}

TEST(OriginPolicyTest, WhoMayOpenTheWebSocket) {
  // The path on the vendor URL and the capitals and trailing slash of the listed origin drop out,
  // because each is reduced to scheme, host and port.
  OriginPolicy policy("https://quorvex.ai/app",
                      {"http://localhost:5173", "https://Tools.Example:8443/"});
  expectCases(policy,
              {
                  {std::nullopt, "192.168.1.20:1357", true},          // not a browser
                  {"https://quorvex.ai", "192.168.1.20:1357", true},  // the vendor's site
                  {"https://QUORVEX.ai:443", "localhost:1358", true}, // same, default port written
                  {"http://quorvex.ai", "localhost:1357", false},     // other scheme
                  {"https://evil.quorvex.ai", "localhost:1357", false},
                  {"http://192.168.1.20:1357", "192.168.1.20:1357", true}, // our own page
                  {"https://LOCALHOST:1358", "localhost:1358", true},
                  {"http://localhost:1357", "localhost:1358", false},
                  {"http://localhost:5173", "localhost:1357", true}, // listed in the settings
                  {"https://tools.example:8443", "localhost:1358", true},
                  {"https://attacker.example", "localhost:1357", false},
                  {"null", "localhost:1357", false},
                  {"", "localhost:1357", false},
                  {"http://localhost", "localhost", true},
                  {"http://localhost:80", "localhost", true},
                  {"https://attacker.example", "", false},
              });
}

// A page whose name was pointed at this machine (DNS rebinding) names itself
// in Host and Origin alike: only Hosts naming this server count.
TEST(OriginPolicyTest, OnlyHostsNamingThisServer) {
  // With no names, only IP literals and localhost count as this machine; here Desk and desk.local
  // are added and matched without regard to case, and a known name as the prefix of a longer host
  // does not count.
  OriginPolicy policy("https://quorvex.ai", {}, {"Desk", "desk.local"});
  expectCases(policy,
              {
                  {"http://evil.example:1357", "evil.example:1357", false},
                  {std::nullopt, "evil.example:1357", false},
                  {"https://quorvex.ai", "evil.example:1357", false},
                  {"http://127.0.0.1.evil.example:1357", "127.0.0.1.evil.example:1357", false},
                  {"http://localhost.evil.example:1357", "localhost.evil.example:1357", false},
                  {"http://desk.local.evil.example:1357", "desk.local.evil.example:1357", false},
                  {"http://10.1.2.3:1357", "10.1.2.3:1357", true},
                  {"http://[::1]:1357", "[::1]:1357", true},
                  {"http://desk:1357", "DESK:1357", true},
                  {"http://desk.local:1357", "desk.local:1357", true},
                  {"http://localhost.:1357", "localhost.:1357", true},
                  {std::nullopt, "", false},
                  {std::nullopt, "192.168.1.20", true},
              });
}

TEST(OriginPolicyTest, OriginOfAUrl) {
  // 443 is the https default and is dropped along with path, query and fragment; userinfo goes
  // too, while a non-default port stays.
  EXPECT_EQ(OriginPolicy::originOf("https://Quorvex.AI:443/docs?x#y"), "https://quorvex.ai");
  EXPECT_EQ(OriginPolicy::originOf("http://user@host:8080/"), "http://host:8080");
  EXPECT_EQ(OriginPolicy::originOf("quorvex.ai"), "");
  EXPECT_EQ(OriginPolicy::originOf("https://"), "");
}

} // namespace
} // namespace qv
