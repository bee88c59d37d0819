/*
 * Checks logExcerpt and logExcerptOfBytes, which turn text or raw bytes into one printable log
 * line: control characters, including two-byte ones, become escapes, bytes forming no valid
 * character become \x escapes, well-formed multibyte characters stay, and text past the limit
 * gives way to an ellipsis and the total byte count.
 */
#include "service/server/log_excerpt.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(LogExcerptTest, ControlCharactersAreEscapedAndLongTextsCut) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string logged;
  } cases[] = {
      {"plain {\"id\":1}", 1000, "plain {\"id\":1}"},
      {"a\nb\rc\td", 1000, "a\\nb\\rc\\td"},
      {"bell\x07 esc\x1b[2J del\x7f", 1000, "bell\\x07 esc\\x1b[2J del\\x7f"},
      {"next line\xc2\x85 csi\xc2\x9b", 1000, "next line\\u0085 csi\\u009b"},
      {"caf\xc3\xa9 \xe2\x82\xac", 1000, "caf\xc3\xa9 \xe2\x82\xac"},
      {"bad \xff\xc3", 1000, "bad \\xff\\xc3"},
      {"abcdef", 3, "abc... (6 bytes in all)"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9... (8 bytes in all)"},
      {"abc", 3, "abc"},
  };
  // With limit 2 the eight-byte text of four two-byte characters keeps two of them, four bytes, so
  // the limit counts characters while the tail still reports all eight bytes.
  for (const auto &c : cases)
    EXPECT_EQ(logExcerpt(c.text, c.limit), c.logged) << c.text;
}

TEST(LogExcerptTest, BytesInTheirListFormCut) {
  const unsigned char bytes[] = {1, 2, 255};
  EXPECT_EQ(logExcerptOfBytes(bytes, 3), "[1, 2, 255]");
  std::vector<unsigned char> many(100000, 7);
  auto logged = logExcerptOfBytes(many.data(), many.size());
  EXPECT_LE(logged.size(), 1000u + 30u);
  EXPECT_TRUE(logged.starts_with("[7, 7, 7"));
  EXPECT_TRUE(logged.ends_with("... (100000 bytes in all)"));
}

} // namespace
} // namespace qv
