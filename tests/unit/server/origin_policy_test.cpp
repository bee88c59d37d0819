#include "service/server/origin_policy.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(OriginPolicyTest, WhoMayOpenTheWebSocket) {
  OriginPolicy policy("https://quorvex.ai/app",
                      {"http://localhost:5173", "https://Tools.Example:8443/"});
  struct Case {
    std::optional<std::string> origin;
    const char *host;
    bool allowed;
  } cases[] = {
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
  };
  for (const auto &c : cases) {
    std::optional<std::string_view> origin;
    if (c.origin)
      origin = *c.origin;
    EXPECT_EQ(policy.allows(origin, c.host), c.allowed)
        << c.origin.value_or("(none)") << " on " << c.host;
  }
}

TEST(OriginPolicyTest, OriginOfAUrl) {
  EXPECT_EQ(OriginPolicy::originOf("https://Quorvex.AI:443/docs?x#y"), "https://quorvex.ai");
  EXPECT_EQ(OriginPolicy::originOf("http://user@host:8080/"), "http://host:8080");
  EXPECT_EQ(OriginPolicy::originOf("quorvex.ai"), "");
  EXPECT_EQ(OriginPolicy::originOf("https://"), "");
}

} // namespace
} // namespace qv
