/*
 * Pins down Version's two text forms, its ordering and its two parsers. toText gives a short
 * v-form with the build after a plus, and toString pads each part to four digits. compareTo orders
 * by that padded text, so a five-digit part sorts before a four-digit one that is smaller as a
 * number. fromJson and fromPackageInfo throw std::runtime_error unless they get four well-formed
 * integers.
 */
#include "service/version.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(VersionTest, TextForms) {
  Version version{1, 2, 3, 4};
  EXPECT_EQ(version.toText(), "v1.2.3+4");
  EXPECT_EQ(version.toString(), "0001.0002.0003.0004");
  // Padding to four digits never truncates: 10000 and 12345 keep all five digits, which is why
  // text order and numeric order part ways for them.
  EXPECT_EQ((Version{10000, 0, 12345, 999}).toString(), "10000.0000.12345.0999");
  EXPECT_EQ((Version{10000, 0, 12345, 999}).toText(), "v10000.0.12345+999");
}

TEST(VersionTest, OrderFollowsThePaddedTextByCharacterCode) {
  struct Case {
    Version left, right;
    int order;
  } cases[] = {
      {{1, 2, 10, 0}, {1, 2, 9, 5}, 1}, // 0001.0002.0010.0000 > 0001.0002.0009.0005
      {{1, 2, 9, 5}, {1, 2, 10, 0}, -1},       {{1, 2, 3, 4}, {1, 2, 3, 4}, 0},
      {{10000, 0, 0, 0}, {9999, 0, 0, 0}, -1}, // "10000" < "9999" as text
      {{0, 0, 0, 10000}, {0, 0, 0, 9999}, -1}, {{2, 0, 0, 0}, {1, 9999, 9999, 9999}, 1},
      {{1, 0, 0, 0}, {1, 0, 0, 1}, -1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.left.compareTo(c.right), c.order)
        << c.left.toString() << " vs " << c.right.toString();
    // Swapping the sides must negate the result in every case.
    EXPECT_EQ(c.right.compareTo(c.left), -c.order);
  }
}

TEST(VersionTest, FromJsonNeedsFourIntegers) {
  auto read = [](const char *json) {
    return Version::fromJson(boost::json::parse(json).as_object());
  };
  EXPECT_EQ(read(R"({"major":1,"minor":2,"patch":10,"build":0,"extra":"x"})"),
            (Version{1, 2, 10, 0}));
  // Missing members, strings, fractions, null, booleans and a value past the signed 64-bit range
  // are refused, while extra members such as "extra" above are ignored.
  for (const char *bad : {
           R"({"minor":2,"patch":3,"build":4})",
           R"({"major":1,"minor":2,"patch":3})",
           R"({"major":"1","minor":2,"patch":3,"build":4})",
           R"({"major":1.5,"minor":2,"patch":3,"build":4})",
           R"({"major":1,"minor":null,"patch":3,"build":4})",
           R"({"major":1,"minor":2,"patch":3,"build":true})",
           R"({"major":1,"minor":2,"patch":3,"build":18446744073709551615})",
       })
    EXPECT_THROW(read(bad), std::runtime_error) << bad;
}

TEST(VersionTest, FromPackageInfoReadsThreeNumbersAndTheBuild) {
  EXPECT_EQ(Version::fromPackageInfo({"1.2.3", "4", "c", "p"}), (Version{1, 2, 3, 4}));
  // A fourth dotted number in the version string is ignored; only the separate build field gives
  // the build.
  EXPECT_EQ(Version::fromPackageInfo({"1.2.3.9", "45", "", ""}), (Version{1, 2, 3, 45}));
  struct Case {
    const char *version, *build;
  } bad[] = {{"1.2.3", ""},  {"1.2", "4"},    {"1.2.x", "4"}, {"1..3", "4"},
             {"1.2.3", "b"}, {"1.2.3 ", "4"}, {"", "4"},      {"1.2.3", "4a"}};
  for (const auto &c : bad)
    EXPECT_THROW(Version::fromPackageInfo({c.version, c.build, "", ""}), std::runtime_error)
        << c.version << "+" << c.build;
}

} // namespace
} // namespace qv
