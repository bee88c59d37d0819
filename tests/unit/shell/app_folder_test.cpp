/*
 * Tests the app folder helpers: safeFolderName makes one path component, appFolderPath joins base,
 * company and product with fallbacks, and createAppFolder creates the whole chain of folders
 * unless the path is too long.
 */
#include "service/app_folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

TEST(AppFolderTest, SafeFolderNames) {
  struct Case {
    std::string name;
    std::optional<std::string> safe;
  } cases[] = {
      {"Quorvex AI", "Quorvex AI"},
      {"a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
      {"<>:\"/\\|?*", "_________"},
      {"Name. . .", "Name"},
      {"Name \t\r\n", "Name"},
      {"Inc.", "Inc"},
      {" Lead", " Lead"},
      {"...", std::nullopt},
      {"  ", std::nullopt},
      {"", std::nullopt},
      {"a?.", "a_"},
      {std::string(300, 'x'), std::string(255, 'x')},
      {std::string(254, 'x') + "é", std::string(254, 'x') + "é"},
      {std::string(254, 'x') + "éé", std::string(254, 'x') + "é"},
  };
  // The nine reserved characters each become '_'; trailing dots and whitespace go, leading spaces
  // stay, and nothing left gives nullopt. The cut counts characters: 254 x plus one two-byte
  // character is 255 characters and stays whole, while a second such character is dropped.
  for (const auto &c : cases)
    EXPECT_EQ(safeFolderName(c.name), c.safe) << c.name;
}

TEST(AppFolderTest, FolderFromCompanyAndProduct) {
  fs::path base = "/data";
  fs::path exe = "/opt/q/quorvex-ai.exe";
  struct Case {
    const char *company, *product;
    fs::path expected;
  } cases[] = {
      {"Quorvex AI", "Quorvex AI", "/data/Quorvex AI/Quorvex AI"},
      {"A:B", "C*D.", "/data/A_B/C_D"},
      {"", "Product", "/data/Product"},
      {"...", "Product", "/data/Product"},
      {"Company", "", "/data/Company/quorvex-ai"},
      {"", " . ", "/data/quorvex-ai"},
  };
  // An unusable company is skipped; an unusable product falls back to the executable's stem,
  // quorvex-ai.
  for (const auto &c : cases)
    EXPECT_EQ(appFolderPath(base, {"1.0.0", "1", c.company, c.product}, exe), c.expected)
        << c.company << "|" << c.product;
}

TEST(AppFolderTest, CreatesMissingFoldersBelowTheLengthLimit) {
  test::TempDir temp;
  auto folder = temp / "a" / "b";
  createAppFolder(folder);
  EXPECT_TRUE(fs::is_directory(folder));
  createAppFolder(folder); // exists: nothing to do

  // Two levels, as one name may not exceed 255 bytes.
  auto first = temp.path() / std::string(200, 'x');
  // Taking one off for the separator makes justShort exactly appFolderPathLimit - 1 long and
  // tooLong exactly the limit, which is refused with none of its folders made.
  auto rest = appFolderPathLimit - 1 - first.native().size() - 1;
  auto justShort = first / std::string(rest, 'y');
  auto tooLong = first / std::string(rest + 1, 'z');
  ASSERT_EQ(justShort.native().size(), appFolderPathLimit - 1);
  createAppFolder(tooLong);
  EXPECT_FALSE(fs::exists(first)) << "not even the parents";
  createAppFolder(justShort);
  EXPECT_TRUE(fs::is_directory(justShort));
}

} // namespace
} // namespace qv
