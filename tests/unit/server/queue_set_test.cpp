#include "service/server/queue_set.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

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
  set.add(value(999));
  EXPECT_FALSE(set.has(value("X"))) << "1000 further ids: forgotten";
  EXPECT_TRUE(set.has(value(1)));
  EXPECT_EQ(set.size(), 1000u);
}

TEST(QueueSetTest, MembersComparedByValue) {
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
  };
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
  set.add(value("b"));
  EXPECT_FALSE(set.has(nan));
  set.add(value("c"));
  EXPECT_TRUE(set.has(value("c")));
  EXPECT_EQ(set.size(), 2u);
}

TEST(QueueSetTest, AddingAPresentMemberKeepsOneEntry) {
  QueueSet set(2);
  set.add(value("a"));
  set.add(value("a"));
  set.add(value("b"));
  EXPECT_TRUE(set.has(value("a")));
  EXPECT_EQ(set.size(), 2u);
}

} // namespace
} // namespace qv
