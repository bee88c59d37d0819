/*
 * Checks splitProductVersion, which splits the text at the first '+' into version and build
 * number. A missing '+' gives an empty build, and any later '+' stays in the build.
 */
#include "service/platform/package_info.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(SplitProductVersionTest, SplitsAtTheFirstPlus) {
  struct Case {
    const char *text, *version, *build;
  };
  const Case cases[] = {
      {"1.2.3+45", "1.2.3", "45"},
      {"1.2.3", "1.2.3", ""},
      {"1.2.3+", "1.2.3", ""},
      {"+45", "", "45"},
      {"", "", ""},
      {"1.0.0+7+beta", "1.0.0", "7+beta"},
      {"10.20.30+000", "10.20.30", "000"},
  };
  for (const auto &c : cases) {
    auto parts = splitProductVersion(c.text);
    EXPECT_EQ(parts.version, c.version) << c.text;
    EXPECT_EQ(parts.buildNumber, c.build) << c.text;
  }
}

} // namespace
} // namespace qv
