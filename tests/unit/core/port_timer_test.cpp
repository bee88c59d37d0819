#include "core/asio_loop.h"
#include "core/loop_thread.h"
#include "core/port.h"
#include "core/timer.h"
#include "support/manual_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;

struct TimerTest : ::testing::Test, test::ManualLoopFixture {};

TEST_F(TimerTest, OneShotFiresOnceAtItsTime) {
  int fired = 0;
  auto timer = Timer::once(*loop, 10s, [&] { ++fired; });
  loop->advance(9999ms);
  EXPECT_EQ(fired, 0);
  loop->advance(1ms);
  EXPECT_EQ(fired, 1);
  loop->advance(1h);
  EXPECT_EQ(fired, 1);
}

TEST_F(TimerTest, PeriodicFiresEveryIntervalUntilCancelledFromItsOwnCallback) {
  int fired = 0;
  Timer timer;
  timer = Timer::every(*loop, 12ms, [&] {
    if (++fired == 3)
      timer.cancel();
  });
  loop->advance(1s);
  EXPECT_EQ(fired, 3);
  EXPECT_EQ(loop->activeTimers(), 0u);
}

TEST_F(TimerTest, DestroyingTheHandleCancels) {
  int fired = 0;
  {
    auto timer = Timer::once(*loop, 1s, [&] { ++fired; });
  }
  loop->advance(2s);
  EXPECT_EQ(fired, 0);
}

TEST(AsioLoopTest, TimersAndPostsRunOnTheLoopThread) {
  LoopThread thread;
  std::promise<std::vector<std::string>> done;
  std::thread::id loopThreadId;
  thread.start([&] {
    auto loop = EventLoop::current();
    ASSERT_TRUE(loop);
    loopThreadId = std::this_thread::get_id();
    auto steps = std::make_shared<std::vector<std::string>>();
    auto periodic = std::make_shared<Timer>();
    auto once =
        std::make_shared<Timer>(Timer::once(*loop, 5ms, [steps] { steps->push_back("once"); }));
    *periodic = Timer::every(*loop, 1ms, [&, steps, periodic, once] {
      steps->push_back("tick");
      if (std::count(steps->begin(), steps->end(), "tick") == 20) {
        periodic->cancel();
        done.set_value(*steps);
      }
    });
  });
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  auto steps = future.get();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "tick"), 20);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "once"), 1);
  EXPECT_NE(loopThreadId, std::this_thread::get_id());
}

// Two threads post 1000 messages each to a third; each sender's order holds.
TEST(PortTest, MessagesCrossThreadsInEachSendersOrder) {
  LoopThread receiver;
  std::promise<Port<std::pair<int, int>>> portReady;
  std::promise<std::vector<std::pair<int, int>>> allReceived;
  receiver.start([&] {
    auto received = std::make_shared<std::vector<std::pair<int, int>>>();
    static thread_local std::unique_ptr<Mailbox<std::pair<int, int>>> mailbox;
    mailbox = std::make_unique<Mailbox<std::pair<int, int>>>([&, received](std::pair<int, int> m) {
      received->push_back(m);
      if (received->size() == 2000)
        allReceived.set_value(*received);
    });
    portReady.set_value(mailbox->port());
  });
  auto port = portReady.get_future().get();
  auto send = [port](int sender) {
    for (int i = 0; i < 1000; ++i)
      EXPECT_TRUE(port.post({sender, i}));
  };
  std::thread a(send, 0), b(send, 1);
  a.join();
  b.join();
  auto future = allReceived.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  int next[2] = {0, 0};
  for (auto [sender, i] : future.get())
    EXPECT_EQ(i, next[sender]++);
  EXPECT_EQ(next[0], 1000);
  EXPECT_EQ(next[1], 1000);
}

TEST(PortTest, ClosedMailboxAndEmptyPortDropMessages) {
  test::ManualLoopFixture fixture;
  int handled = 0;
  Mailbox<int> mailbox([&](int) { ++handled; });
  auto port = mailbox.port();
  port.post(1);
  mailbox.close();
  port.post(2);
  fixture.loop->runPending();
  EXPECT_EQ(handled, 0) << "a message in flight when the mailbox closes is dropped";
  EXPECT_FALSE(Port<int>().post(3));
}

// The thread is alive and busy when it is ended, so it could still run what
// is queued behind its task and what is posted later; neither runs.
TEST(LoopThreadTest, EndStopsTheLoopAndLaterPostsAreDropped) {
  LoopThread thread;
  std::atomic<int> ran{0};
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  thread.start([&, released] {
    entered.set_value();
    released.wait();
  });
  entered.get_future().wait();
  auto loop = thread.loop();
  loop->post([&] { ++ran; }); // queued behind the running task
  thread.end();
  loop->post([&] { ++ran; }); // posted after the end
  EXPECT_FALSE(thread.running());
  release.set_value();
  EXPECT_TRUE(thread.finishedWithin(5s));
  EXPECT_EQ(ran.load(), 0);
}

// Ending a thread stops waiting for it at once: the caller goes on while the
// thread is still inside its task (here it is the caller that lets it go).
TEST(LoopThreadTest, EndReturnsWhileTheThreadIsStillBusy) {
  LoopThread thread;
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<bool> releasedInTime;
  auto inTime = releasedInTime.get_future();
  thread.start([&, released] {
    entered.set_value();
    // Shorter than any wait a blocking end could make: a caller still inside
    // `end` would let this time pass.
    releasedInTime.set_value(released.wait_for(180ms) == std::future_status::ready);
  });
  entered.get_future().wait();
  thread.end();
  release.set_value();
  EXPECT_TRUE(inTime.get()) << "end waited for the thread";
  EXPECT_TRUE(thread.finishedWithin(5s));
}

// A failing task is reported and the loop runs the next one: one handler's
// failure never ends a server or capture thread.
TEST(LoopThreadTest, AFailingTaskIsReportedAndTheLoopGoesOn) {
  LoopThread thread;
  std::promise<std::string> reported;
  std::promise<void> after;
  thread.start([&] {
    auto loop = std::dynamic_pointer_cast<AsioLoop>(EventLoop::current());
    loop->onFailure([&](const std::string &text) { reported.set_value(text); });
    loop->post([] { throw std::runtime_error("handler broke"); });
    loop->post([&] { after.set_value(); });
  });
  auto text = reported.get_future();
  ASSERT_EQ(text.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(text.get(), "handler broke");
  EXPECT_EQ(after.get_future().wait_for(5s), std::future_status::ready);
  thread.end();
  EXPECT_TRUE(thread.finishedWithin(5s));
}

TEST(LoopThreadTest, EndLeavesBehindAThreadStuckInABlockingCall) {
  auto release = std::make_shared<std::promise<void>>();
  auto blocked = release->get_future().share();
  {
    LoopThread thread;
    std::promise<void> entered;
    thread.start([&, blocked] {
      entered.set_value();
      blocked.wait();
    });
    entered.get_future().wait();
    thread.end(); // must return although the thread does not
    EXPECT_FALSE(thread.running());
  }
  release->set_value();
}

} // namespace
} // namespace qv
