/*
 * Runs the core loop primitives on a QtLoop driven by Qt's own event processing: mailboxes fed
 * from another thread, feeds, timers, completers and a loop thread that replies. Each test builds
 * a QCoreApplication and makes a QtLoop current through EventLoop::Scope. runUntil then pumps Qt
 * events until its condition holds.
 */
#include "core/feed.h"
#include "core/loop_thread.h"
#include "core/port.h"
#include "core/task.h"
#include "core/timer.h"
#include "qt/qt_loop.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;

struct QtLoopTest : ::testing::Test {
  // QCoreApplication keeps references to argc and argv, so they are static and outlive each test's
  // application.
  static inline int argc = 1;
  static inline char name[] = "qt_loop_tests";
  static inline char *argv[] = {name, nullptr};
  QCoreApplication app{argc, argv};
  // Declared after app, so the loop and its scope are built after the application and destroyed
  // before it.
  std::shared_ptr<QtLoop> loop = std::make_shared<QtLoop>();
  EventLoop::Scope scope{loop};

  // Runs Qt's loop until `done` or a generous limit.
  bool runUntil(const std::function<bool()> &done) {
    QTimer limit;
    limit.setSingleShot(true);
    // A 10000 ms single-shot limit; each pass waits at most 10 ms for events, so done is checked
    // again often.
    limit.start(10000);
    while (!done() && limit.isActive())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return done();
  }
};

TEST_F(QtLoopTest, MessagesFromAnotherThreadArriveOnTheMainThreadInOrder) {
  std::vector<int> got;
  std::thread::id handledOn;
  Mailbox<int> mailbox([&](int v) {
    handledOn = std::this_thread::get_id();
    got.push_back(v);
  });
  auto port = mailbox.port();
  std::thread sender([port] {
    for (int i = 0; i < 500; ++i)
      port.post(i);
  });
  // The sender finishes before the loop runs, so all 500 messages sit queued and must still come
  // out in order, on this thread.
  sender.join();
  ASSERT_TRUE(runUntil([&] { return got.size() == 500; }));
  EXPECT_EQ(handledOn, std::this_thread::get_id());
  for (int i = 0; i < 500; ++i)
    EXPECT_EQ(got[i], i);
}

TEST_F(QtLoopTest, FeedsTimersAndTasksRunOnQtsLoop) {
  Feed<std::string> feed;
  std::vector<std::string> got;
  auto sub = feed.subscribe([&](const std::string &v) { got.push_back(v); });
  Completer<int> completer;
  int ticks = 0;
  // The lambda captures periodic by reference; it first runs after the assignment and cancels the
  // timer on the third tick. Four items are expected: three ticks and one "once".
  Timer periodic = Timer::every(*loop, 2ms, [&] {
    feed.post("tick");
    if (++ticks == 3) {
      periodic.cancel();
      completer.complete(ticks);
    }
  });
  auto once = Timer::once(*loop, 1ms, [&] { feed.post("once"); });
  auto task = completer.task();
  ASSERT_TRUE(runUntil([&] { return task.isDone() && got.size() == 4; }));
  EXPECT_EQ(task.result(), 3);
  EXPECT_EQ(std::count(got.begin(), got.end(), "tick"), 3);
  EXPECT_EQ(std::count(got.begin(), got.end(), "once"), 1);
}

TEST_F(QtLoopTest, ServerStyleRoundTripBetweenQtAndAnAsioThread) {
  // The main thread asks a loop thread for a value and gets the answer back on
  // its own loop, the way the server and capture threads talk to it.
  std::optional<std::string> answer;
  Mailbox<std::string> replies([&](std::string v) { answer = std::move(v); });
  LoopThread worker;
  auto replyPort = replies.port();
  // The reply crosses from the worker thread to this thread's loop through the copied port.
  worker.start([replyPort] { replyPort.post("ready from worker"); });
  ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, "ready from worker");
}

} // namespace
} // namespace qv
