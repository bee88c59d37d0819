/*
 * Tests QueueSet, a set of JSON values with a fixed capacity that forgets its oldest member when a
 * new one would exceed it. Members are compared by JSON value rather than by their text.
 */
#include "service/server/queue_set.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace qv {
namespace {

using boost::json::parse;
using boost::json::value;

TEST(QueueSetTest, ForgetsTheOldestBeyondItsCapacity) {
  QueueSet set(1000);
  set.add(value("X"));
  for (int i = 0; i < 999; ++i)
    set.add(value(i));
  EXPECT_TRUE(set.has(value("X"))) << "999 further ids: still remembered";
  // X plus 999 ids fill all 1000 places; this add evicts X, the oldest, while 0 and 1 stay.
  set.add(value(999));
  EXPECT_FALSE(set.has(value("X"))) << "1000 further ids: forgotten";
  EXPECT_TRUE(set.has(value(1)));
  EXPECT_EQ(set.size(), 1000u);
}

TEST(QueueSetTest, MembersComparedByValue) {
  // Numbers compare as reals, object members in any order, array items in order; string boundaries
  // must not blur, so "ab","c" differs from "a","bc".
  struct Case {
    const char *added;
    const char *probe;
    bool found;
  } cases[] = {
      {"\"abc\"", "\"abc\"", true},
      {"\"abc\"", "\"ABC\"", false},
      {"1", "1.0", true},
      {"1", "\"1\"", false},
      {"0", "-0.0", true},
      {"null", "null", true},
      {"null", "false", false},
      {"[1,\"a\"]", "[1.0,\"a\"]", true},
      {"[1,\"a\"]", "[\"a\",1]", false},
      {"{\"a\":1,\"b\":2}", "{\"b\":2,\"a\":1}", true},
      {"{\"a\":1}", "{\"a\":2}", false},
      {"{\"a\":[1,{\"b\":null}]}", "{\"a\":[1.0,{\"b\":null}]}", true},
      {"[\"ab\",\"c\"]", "[\"a\",\"bc\"]", false},
      {"{\"ab\":\"c\"}", "{\"a\":\"bc\"}", false},
      {"[]", "{}", false},
      {"\"\"", "null", false},
      {"true", "1", false},
      {"9007199254740993", "9007199254740992", true}, // compared as reals
  };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; it rounds to 2^53, so both sides
  // become one real.
  for (const auto &c : cases) {
    QueueSet set(10);
    set.add(parse(c.added));
    EXPECT_EQ(set.has(parse(c.probe)), c.found) << c.added << " vs " << c.probe;
  }
}

TEST(QueueSetTest, NotANumberIsOneMemberAndIsForgottenCleanly) {
  // Boost.JSON reads 0e3330 as NaN; such an id must still be found and evicted.
  auto nan = parse("0e3330");
  QueueSet set(2);
  set.add(nan);
  EXPECT_TRUE(set.has(parse("0e3330")));
  set.add(value("a"));
  // With capacity 2, after NaN, "a" and "b" the NaN is the oldest and goes; adding "c" then evicts
  // "a", and the size stays 2.
  set.add(value("b"));
  EXPECT_FALSE(set.has(nan));
  set.add(value("c"));
  EXPECT_TRUE(set.has(value("c")));
  EXPECT_EQ(set.size(), 2u);
}

// Ids are kept as digests: what the set holds does not grow with their size.
TEST(QueueSetTest, LargeIdsDoNotStayInMemory) {
#ifdef __GLIBC__
  // Heap in use, large blocks (mapped of their own) included.
  auto inUse = [] {
    auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  QueueSet set(1000);
  const auto before = inUse();
  for (int i = 0; i < 200; ++i) {
    boost::json::string id(256 * 1024, 'a');
    // i % 26 and i / 26 (at most 7 for i below 200) give each of the 200 ids its own two-character
    // prefix.
    id[0] = static_cast<char>('A' + i % 26);
    id[1] = static_cast<char>('A' + i / 26);
    set.add(value(std::move(id)));
  }
  const auto after = inUse();
  // after - min(after, before) stays zero instead of wrapping if the heap shrank; 1 MiB is far
  // below the 50 MiB the ids take as text.
  EXPECT_LT(after - std::min(after, before), 1u << 20) << "200 ids of 256 KiB each";
  boost::json::string probe(256 * 1024, 'a');
  probe[0] = 'A';
  probe[1] = 'A';
  EXPECT_TRUE(set.has(value(probe)));
  // A change past the prefix must miss, so the whole text takes part in the comparison.
  probe[2] = 'b';
  EXPECT_FALSE(set.has(value(probe)));
#else
  GTEST_SKIP() << "measures the C library's heap";
#endif
}

TEST(QueueSetTest, AddingAPresentMemberKeepsOneEntry) {
  QueueSet set(2);
  set.add(value("a"));
  // The second add of "a" takes no place; if it did, "b" would push "a" out of a set of two.
  set.add(value("a"));
  set.add(value("b"));
  EXPECT_TRUE(set.has(value("a")));
  EXPECT_EQ(set.size(), 2u);
}

} // namespace
} // namespace qv
