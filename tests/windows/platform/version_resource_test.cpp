/*
 * Checks how version resources are read. The test program's own package information is compared
 * with values fixed at build time, and probe programs beside it carry strings in code page 04e4,
 * in 04b0, or not at all.
 */
#include "service/platform/package_info.h"
#include "service/platform/version_resource.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Probe programs sit in the directory of the running test program; the name is given without its
// .exe suffix.
std::filesystem::path probe(const char *name) {
  return runningExecutable().parent_path() / (std::string(name) + ".exe");
}

TEST(VersionResourceTest, RunningProgramReportsItsOwnVersionResource) {
  EXPECT_EQ(runningExecutable().filename(), "windows_platform_tests.exe");
  const auto &info = packageInfo();
  EXPECT_EQ(info.version, QV_EXPECTED_VERSION);
  EXPECT_EQ(info.buildNumber, QV_EXPECTED_BUILD);
  EXPECT_EQ(info.companyName, QV_EXPECTED_COMPANY);
  EXPECT_EQ(info.productName, QV_EXPECTED_PRODUCT);
  EXPECT_EQ(&packageInfo(), &info) << "read once and kept";
}

TEST(VersionResourceTest, TakesCodePage04e4BeforeCodePage04b0) {
  auto strings = readVersionStrings(probe("version_probe_both"));
  EXPECT_EQ(strings.productVersion, "5.6.7+8");
  EXPECT_EQ(strings.companyName, "Latin Company");
  EXPECT_EQ(strings.productName, "Latin Product \u00e9") << "the text comes back as UTF-8";
}

TEST(VersionResourceTest, FallsBackToCodePage04b0) {
  auto strings = readVersionStrings(probe("version_probe_unicode"));
  EXPECT_EQ(strings.productVersion, "2.3.4");
  EXPECT_EQ(strings.companyName, "Probe Company");
  EXPECT_EQ(strings.productName, "Probe Unicode");
  // A version without a "+" stays whole as the version and leaves an empty build number, unlike
  // "5.6.7+8" above.
  auto parts = splitProductVersion(strings.productVersion.value_or("?"));
  EXPECT_EQ(parts.version, "2.3.4");
  EXPECT_EQ(parts.buildNumber, "") << "no build number after the version";
}

TEST(VersionResourceTest, ProgramWithoutResourceOrMissingFileHasNoStrings) {
  for (const auto &path : {probe("version_probe_none"), probe("no_such_program")}) {
    auto strings = readVersionStrings(path);
    EXPECT_FALSE(strings.productVersion) << path;
    EXPECT_FALSE(strings.companyName) << path;
    EXPECT_FALSE(strings.productName) << path;
  }
}

} // namespace
} // namespace qv
