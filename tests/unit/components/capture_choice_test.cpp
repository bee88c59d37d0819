/*
 * Tests how CaptureChoice moves one capture between endpoints over a scripted service. In that
 * service the test completes or fails each listen by hand and ends a stopped handle's thread
 * explicitly. The cases cover switching, choosing an endpoint again while its old capture is still
 * ending, a start overtaken by a newer choice, a failed start, and destroying the choice.
 */
#include "components/capture_choice.h"
#include "fake_audio_service.h"
#include "support/captured_log.h"
#include "support/manual_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

using ::testing::Contains;

struct CaptureChoiceTest : ::testing::Test {
  // Posted work runs only when the test calls runPending, so stop events arrive at points the test
  // chooses.
  std::shared_ptr<test::ManualLoop> loop = std::make_shared<test::ManualLoop>();
  EventLoop::Scope scope{loop};
  test::CapturedLog log;
  test::ScriptedAudioService service{&log.logger()};
  CaptureChoice choice{service, &log.logger()};
  AudioDevicePtr a = test::device("a");
  AudioDevicePtr b = test::device("b");
};

TEST_F(CaptureChoiceTest, ChoosingAnotherEndpointStopsTheFirstCaptureAndStartsTheNew) {
  choice.choose(a);
  auto first = service.started();
  EXPECT_EQ(choice.controller(), first);

  choice.choose(b);
  // Switching stops the running handle at once, and the controller is null until b's start
  // completes. a's start was consumed, so only b's is queued.
  EXPECT_EQ(first->stops, 1);
  EXPECT_EQ(choice.controller(), nullptr);
  ASSERT_EQ(service.starts.size(), 1u);
  EXPECT_EQ(service.starts.front().device, b);
  auto second = service.started();
  EXPECT_EQ(choice.controller(), second);
  EXPECT_EQ(second->stops, 0);
}

// A, B and A again while A's thread is still ending: the service would answer
// with A's stopping handle, so the new capture of A starts once that one ended.
TEST_F(CaptureChoiceTest, AnEndpointChosenAgainStartsAfreshOnceItsStoppedCaptureHasEnded) {
  choice.choose(a);
  auto firstA = service.started();
  choice.choose(b);
  auto onlyB = service.started();
  choice.choose(a);
  EXPECT_EQ(onlyB->stops, 1);
  // a is still registered under its stopping handle, and listening now would return that handle,
  // so the third choice waits instead.
  EXPECT_EQ(service.listens, 2) << "no listen while A's old capture still ends";
  EXPECT_EQ(choice.controller(), nullptr);

  firstA->end();
  // end posts the stop event; delivering it unregisters a's old handle and lets the waiting choice
  // listen again.
  loop->runPending();
  ASSERT_EQ(service.starts.size(), 1u);
  EXPECT_EQ(service.starts.front().device, a);
  auto secondA = service.started();
  EXPECT_NE(secondA, firstA);
  EXPECT_EQ(choice.controller(), secondA);
  EXPECT_TRUE(secondA->isRunning);
}

// A start that completes after the choice moved on is stopped at once, and
// the latest choice is started after it.
TEST_F(CaptureChoiceTest, AStartOvertakenByAnotherChoiceIsStoppedWhenItCompletes) {
  choice.choose(a);
  choice.choose(b);
  EXPECT_TRUE(choice.starting());
  ASSERT_EQ(service.starts.size(), 1u) << "one start at a time";
  // Completing a's start after b was chosen makes the choice stop a at once and only then listen
  // for b.
  auto lateA = service.started();
  EXPECT_EQ(lateA->stops, 1);
  ASSERT_EQ(service.starts.size(), 1u);
  EXPECT_EQ(service.starts.front().device, b);
  auto started = service.started();
  EXPECT_EQ(choice.controller(), started);
  EXPECT_EQ(choice.chosen(), b);
}

TEST_F(CaptureChoiceTest, AFailedStartIsLoggedAndChoosingAgainTriesAgain) {
  choice.choose(a);
  service.failed("Failed to connect to audio device a name (a)");
  // The failed listen leaves no controller and no start under way, and the service's message is
  // logged after a fixed prefix.
  EXPECT_EQ(choice.controller(), nullptr);
  EXPECT_FALSE(choice.starting());
  EXPECT_THAT(log.lines(), Contains(test::LogLine{'E', "Failed to start audio capture: Failed to "
                                                       "connect to audio device a name (a)"}));
  choice.choose(a);
  auto handle = service.started();
  EXPECT_EQ(choice.controller(), handle);
}

TEST_F(CaptureChoiceTest, LeavingTheChoiceLeavesTheCaptureRunning) {
  std::shared_ptr<test::ScriptedController> handle;
  {
    CaptureChoice gone{service, &log.logger()};
    gone.choose(b);
    handle = service.started();
  }
  // Destroying the choice issues no stop on its handle.
  EXPECT_EQ(handle->stops, 0);
  EXPECT_TRUE(handle->isRunning);
}

} // namespace
} // namespace qv
