/*
 * Tests InstallationSettings::load against a JSON file in a temporary folder, and vendorHost's
 * extraction of the host from the vendor URL. Missing, empty, non-object or wrongly typed content
 * yields the defaults and no key files or origins. Valid content fills every member: relative file
 * paths are joined to the settings file's folder, absolute ones are kept, and non-string origins
 * are skipped.
 */
#include "service/installation_settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(InstallationSettingsTest, DefaultsWhenTheFileIsMissingOrBroken) {
  test::TempDir temp;
  // The null entry writes no file, so the first pass reads a missing file. Each later pass
  // overwrites the same file with broken content.
  for (const char *content : {static_cast<const char *>(nullptr), "", "[1]", "{\"vendorUrl\":5}"}) {
    if (content)
      test::writeFile(temp / "installation.json", content);
    auto settings = InstallationSettings::load(temp / "installation.json");
    EXPECT_EQ(settings.vendorUrl, InstallationSettings::defaultVendorUrl);
    EXPECT_EQ(settings.vendorNotice, InstallationSettings::defaultVendorNotice);
    EXPECT_FALSE(settings.certificateChainFile);
    EXPECT_TRUE(settings.allowedOrigins.empty());
  }
}

TEST(InstallationSettingsTest, ReadsEveryMember) {
  test::TempDir temp;
  auto absoluteKey = temp / "abs" / "key.pem"; // absolute on every system
  test::writeFile(temp / "installation.json", R"({
    "vendorUrl": "http://127.0.0.1:9999", "vendorNotice": "Notice",
    "certificateChainFile": "cert/chain.pem", "privateKeyFile": ")" +
                                                  absoluteKey.generic_string() + R"(",
    "allowedOrigins": ["https://a.example", 3, "http://b.example:8080"]})");
  auto settings = InstallationSettings::load(temp / "installation.json");
  EXPECT_EQ(settings.vendorUrl, "http://127.0.0.1:9999");
  EXPECT_EQ(settings.vendorNotice, "Notice");
  // A relative path is resolved against the folder that holds installation.json.
  EXPECT_EQ(settings.certificateChainFile, temp / "cert/chain.pem");
  EXPECT_EQ(settings.privateKeyFile, absoluteKey);
  // The number 3 among the origins is dropped, and the string entries keep their order.
  EXPECT_EQ(settings.allowedOrigins,
            (std::vector<std::string>{"https://a.example", "http://b.example:8080"}));
}

TEST(InstallationSettingsTest, VendorHost) {
  // Scheme, user info, port, path and query are all stripped. A value with no scheme is taken
  // whole as the host.
  std::pair<const char *, const char *> cases[] = {
      {"https://quorvex.ai", "quorvex.ai"},
      {"https://www.quorvex.ai/", "www.quorvex.ai"},
      {"http://127.0.0.1:9999/base", "127.0.0.1"},
      {"https://user@host.example:8443?q", "host.example"},
      {"host.only", "host.only"},
  };
  for (auto [url, host] : cases) {
    InstallationSettings settings;
    settings.vendorUrl = url;
    EXPECT_EQ(settings.vendorHost(), host) << url;
  }
}

} // namespace
} // namespace qv
