/*
 * Tests the coroutine Task type, its Completer and then(), and their use with timers on a manual
 * loop and an Asio loop. A Completer's task finishes on the first complete or fail. The tests
 * require awaiting coroutines to resume inside that call, so results can be checked on the next
 * line without running any loop. Failures reach awaiters as exceptions, and a later complete or
 * fail returns false and is ignored.
 */
#include "core/asio_loop.h"
#include "core/task.h"
#include "core/timer.h"
#include "support/manual_loop.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Awaits input and doubles it; a failure of input leaves this coroutine as an exception and so
// becomes this task's failure.
Task<int> doubled(Task<int> input) {
  co_return 2 * co_await input;
}

Task<std::string> describe(Task<int> input) {
  try {
    co_return "got " + std::to_string(co_await doubled(input));
  } catch (const std::exception &e) {
    co_return std::string("failed: ") + e.what();
  }
}

TEST(TaskTest, AwaitingResumesWhenTheCompleterCompletes) {
  Completer<int> completer;
  auto text = describe(completer.task());
  EXPECT_FALSE(text.isDone());
  // complete resumes describe and doubled inside the call, so 21 doubled to 42 can be read at
  // once.
  EXPECT_TRUE(completer.complete(21));
  ASSERT_TRUE(text.isDone());
  EXPECT_EQ(text.result(), "got 42");
  EXPECT_FALSE(completer.complete(5)) << "the first completion wins";
}

TEST(TaskTest, FailuresTravelToTheAwaiter) {
  Completer<int> completer;
  auto text = describe(completer.task());
  completer.fail(std::runtime_error("Failed to create server"));
  EXPECT_EQ(text.result(), "failed: Failed to create server");
  EXPECT_FALSE(completer.fail(std::runtime_error("late")));

  auto direct = doubled(readyTask(1));
  EXPECT_EQ(direct.result(), 2);
  Completer<int> failing;
  auto failed = doubled(failing.task());
  failing.fail(std::runtime_error("boom"));
  EXPECT_TRUE(failed.failed());
  EXPECT_THROW(failed.result(), std::runtime_error);
}

TEST(TaskTest, ThenObservesOutcomeAndVoidTasksWork) {
  Completer<void> completer;
  int calls = 0;
  completer.task().then([&](const Task<void> &t) {
    ++calls;
    EXPECT_NO_THROW(t.result());
  });
  EXPECT_EQ(calls, 0);
  completer.complete();
  EXPECT_EQ(calls, 1);
  readyTask().then([&](const Task<void> &) { ++calls; });
  EXPECT_EQ(calls, 2);
}

// A time-out raced against a completion, as the start of a server or capture does.
Task<std::string> waitWithTimeout(EventLoop &loop, Task<std::string> work,
                                  EventLoop::Duration limit) {
  // The timer and the work lambdas each hold a copy of result, and the race needs those copies to
  // share one outcome: whichever fires first settles it, and the other's call returns false.
  Completer<std::string> result;
  // The timer lives in the coroutine frame until the co_await finishes; the last check of the next
  // test requires the end of the frame to cancel it.
  auto timer = Timer::once(loop, limit,
                           [result]() mutable { result.fail(std::runtime_error("timed out")); });
  work.then([result](const Task<std::string> &t) mutable {
    try {
      result.complete(t.result());
    } catch (...) {
      result.fail(std::current_exception());
    }
  });
  co_return co_await result.task();
}

TEST(TaskTest, TimeoutRaceWithVirtualTime) {
  test::ManualLoopFixture f;
  Completer<std::string> slow;
  auto raced = waitWithTimeout(*f.loop, slow.task(), 10s);
  // Virtual time: after 9 s the 10 s timer has not fired, and the next second reaches the limit
  // exactly.
  f.loop->advance(9s);
  EXPECT_FALSE(raced.isDone());
  f.loop->advance(1s);
  ASSERT_TRUE(raced.isDone());
  EXPECT_THROW(raced.result(), std::runtime_error);
  // The failed race is already settled, so this completion changes nothing.
  slow.complete("too late"); // ignored by the finished race

  Completer<std::string> fast;
  auto won = waitWithTimeout(*f.loop, fast.task(), 10s);
  fast.complete("ready");
  EXPECT_EQ(won.result(), "ready");
  EXPECT_EQ(f.loop->activeTimers(), 0u) << "the timer is cancelled with the finished coroutine";
}

TEST(TaskTest, AsioLoopRunsUntilATaskIsDone) {
  auto loop = std::make_shared<AsioLoop>();
  Completer<int> completer;
  auto task = doubled(completer.task());
  Timer timer;
  loop->post(
      [&] { timer = Timer::once(*EventLoop::current(), 5ms, [&] { completer.complete(4); }); });
  // runUntil returns true once the predicate holds within 5 s; 4 doubled gives 8.
  EXPECT_TRUE(loop->runUntil([&] { return task.isDone(); }, 5s));
  EXPECT_EQ(task.result(), 8);
}

} // namespace
} // namespace qv
