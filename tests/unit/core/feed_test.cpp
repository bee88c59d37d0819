/*
 * Tests Feed's delivery rules on a manually driven event loop: post only queues a value, and
 * runPending delivers the queued values in posting order. Each value goes to the subscribers
 * present when it is delivered, not when it was posted. A subscriber added during a delivery gets
 * only later values. A cancellation made during a delivery takes effect at once, even for the
 * value being delivered. Destroying a Subscription or the Feed stops further delivery and leaves
 * no subscriber registered.
 */
#include "core/feed.h"
#include "support/manual_loop.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace qv {
namespace {

struct FeedTest : ::testing::Test, test::ManualLoopFixture {};

TEST_F(FeedTest, DeliversLaterOnTheOwnersLoopInPostingOrder) {
  Feed<int> feed;
  std::vector<int> got;
  auto sub = feed.subscribe([&](int v) { got.push_back(v); });
  feed.post(1);
  feed.post(2);
  feed.post(3);
  EXPECT_TRUE(got.empty()) << "delivery must not happen inside post";
  loop->runPending();
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

// The 7 is dropped at post time because nobody is subscribed then. Subscribing before the loop
// runs does not bring it back.
TEST_F(FeedTest, ValuePostedWithNobodySubscribedIsLost) {
  Feed<int> feed;
  feed.post(7);
  std::vector<int> got;
  auto sub = feed.subscribe([&](int v) { got.push_back(v); });
  loop->runPending();
  EXPECT_TRUE(got.empty());
  feed.post(8);
  loop->runPending();
  EXPECT_EQ(got, std::vector<int>{8});
}

TEST_F(FeedTest, EverySubscriberPresentAtDeliveryGetsEachValue) {
  Feed<int> feed;
  std::vector<int> a, b;
  auto subA = feed.subscribe([&](int v) { a.push_back(v); });
  feed.post(1);
  auto subB = feed.subscribe([&](int v) { b.push_back(v); });
  feed.post(2);
  loop->runPending();
  EXPECT_EQ(a, (std::vector<int>{1, 2}));
  EXPECT_EQ(b, (std::vector<int>{1, 2}))
      << "present at delivery of 1, though it came after the post";
}

TEST_F(FeedTest, CancellingDuringDeliveryStopsTheCancelledSubscriberAtOnce) {
  Feed<int> feed;
  std::vector<int> first, second;
  Subscription subSecond;
  auto subFirst = feed.subscribe([&](int v) {
    first.push_back(v);
    // The second subscriber is registered after this one, so when value 1 arrives this callback
    // runs first and cancels it before its turn. The second subscriber then misses both 1 and 2.
    subSecond.cancel();
  });
  subSecond = feed.subscribe([&](int v) { second.push_back(v); });
  feed.post(1);
  feed.post(2);
  loop->runPending();
  EXPECT_EQ(first, (std::vector<int>{1, 2}));
  EXPECT_TRUE(second.empty());
}

TEST_F(FeedTest, SubscriberCancellingItselfAndJoiningDuringDelivery) {
  Feed<int> feed;
  std::vector<int> once, late;
  // Held in an optional so the lambda can reach its own subscription, which is only assigned after
  // subscribe returns.
  std::optional<Subscription> self;
  Subscription lateSub;
  self = feed.subscribe([&](int v) {
    once.push_back(v);
    self->cancel();
    // Runs only for value 1, because the outer subscriber cancels itself in the same call. The new
    // subscriber therefore sees 2 but not the 1 being delivered.
    lateSub = feed.subscribe([&](int w) { late.push_back(w); });
  });
  feed.post(1);
  loop->runPending();
  feed.post(2);
  loop->runPending();
  EXPECT_EQ(once, std::vector<int>{1});
  EXPECT_EQ(late, std::vector<int>{2})
      << "a subscriber added during delivery gets only later values";
}

TEST_F(FeedTest, DestroyedSubscriptionOrFeedDeliversNothingMore) {
  std::vector<int> got;
  {
    Feed<int> feed;
    auto sub = feed.subscribe([&](int v) { got.push_back(v); });
    feed.post(1);
    loop->runPending();
    feed.post(2);
  } // feed and subscription gone with a value still queued
  loop->runPending();
  EXPECT_EQ(got, std::vector<int>{1});

  Feed<int> feed;
  {
    auto sub = feed.subscribe([&](int v) { got.push_back(v); });
    // Value 3 is queued while the subscription exists, but the subscription is destroyed before
    // the loop runs. Nothing arrives, and the feed ends with no subscribers.
    feed.post(3);
  }
  loop->runPending();
  EXPECT_EQ(got, std::vector<int>{1});
  EXPECT_EQ(feed.subscriberCount(), 0u);
}

} // namespace
} // namespace qv
