/*
 * Unit tests for what AudioService shares across platforms: getDbOf's level for a block of
 * samples, the permission answers and fixed config of a service with stubbed device calls, and how
 * event feeds deliver on the ManualLoop. Feeds hand out events only when the loop runs, which the
 * tests show by calling runPending between posting and checking.
 */
#include "service/audio/audio.h"
#include "support/captured_log.h"
#include "support/manual_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qv {
namespace {

// The cases pin the level: silence and an empty block sit at the -100 dB floor, a constant
// amplitude gives 20·log10 of its magnitude whatever its sign, and amplitudes above 1 give
// positive dB. A single 0.0005 sample would be about -66 dB, yet it is expected at the floor.
TEST(GetDbOfTest, LevelOfABlock) {
  struct Case {
    const char *name;
    std::vector<float> samples;
    double expected;
    double tolerance;
  } cases[] = {
      {"silence", std::vector<float>(1024, 0.0f), -100.0, 0.0},
      {"half scale", std::vector<float>(1024, 0.5f), 20 * std::log10(0.5), 1e-9},
      {"full scale", std::vector<float>(1024, 1.0f), 0.0, 0.0},
      {"negative full scale", std::vector<float>(1024, -1.0f), 0.0, 0.0},
      {"quiet block above the threshold", std::vector<float>(1024, 0.001f), -60.0, 1e-4},
      {"threshold on the sum, not the mean", {0.0005f}, -100.0, 0.0},
      {"beyond full scale", std::vector<float>(1024, 2.0f), 20 * std::log10(2.0), 1e-9},
      {"empty", {}, -100.0, 0.0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(AudioService::getDbOf(c.samples), c.expected, c.tolerance);
  }
  // The smallest level above the floor for a block of 1024 samples.
  std::vector<float> justAbove(1024, 0.0f);
  // One 0.001001 sample among 1024 zeros has a root mean square of 0.001001 / 32 ≈ 3.13e-5, which
  // 20·log10 puts at about -90.1 dB.
  justAbove[0] = 0.001001f;
  EXPECT_NEAR(AudioService::getDbOf(justAbove), -90.1, 0.1);
}

// A service with nothing platform-specific, for the shared operations.
class PlainAudioService : public AudioService {
public:
  using AudioService::AudioService;
  Task<std::vector<AudioDevicePtr>> getDevices(AudioDeviceType) override {
    return readyTask(std::vector<AudioDevicePtr>{});
  }
  Task<AudioDeviceControllerPtr> listen(AudioDevicePtr) override {
    return readyTask(AudioDeviceControllerPtr{});
  }
};

// ManualLoopFixture is a base, so its loop is already current when log and any service in the test
// are built.
struct AudioModelTest : ::testing::Test, test::ManualLoopFixture {
  test::CapturedLog log;
  Logger &logger = log.logger();
};

TEST_F(AudioModelTest, PermissionIsGrantedAndNeverRequested) {
  PlainAudioService service(&logger);
  auto permission = service.checkPermission();
  ASSERT_TRUE(permission.isDone());
  EXPECT_TRUE(permission.result().systemGranted);
  EXPECT_TRUE(permission.result().micGranted);

  auto request = service.requestPermission();
  ASSERT_TRUE(request.failed());
  // result() is expected to throw here; the ASSERT on failed() above already stops the test if the
  // task succeeded.
  try {
    request.result();
  } catch (const std::exception &error) {
    EXPECT_STREQ(error.what(), "do not request permission on windows");
  }
  EXPECT_THAT(log.lines(),
              ::testing::Contains(test::LogLine{'E', "do not request permission on windows"}));
}

TEST_F(AudioModelTest, ServiceHoldsTheFixedConfig) {
  PlainAudioService service(&logger);
  EXPECT_EQ(service.config.sampleRate, 16000);
  EXPECT_EQ(service.config.bufferDurationMs, 50);
  EXPECT_TRUE(service.controllers.empty());
  EXPECT_EQ(static_cast<int>(AudioDeviceType::input), 0);
  EXPECT_EQ(static_cast<int>(AudioDeviceType::output), 1);
}

TEST_F(AudioModelTest, ABlockPostedBeforeAnySubscriberIsLost) {
  PlainAudioService service(&logger);
  // The event is posted before subscribe and delivered after it, yet is not seen: who receives an
  // event is settled when it is posted.
  service.events.post(AudioStreamDataEvent{});
  std::vector<AudioStreamEvent> seen;
  auto subscription =
      service.events.subscribe([&](const AudioStreamEvent &e) { seen.push_back(e); });
  loop->runPending();
  EXPECT_TRUE(seen.empty());
  service.events.post(AudioStreamError{"late"});
  loop->runPending();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<AudioStreamError>(seen[0]).message, "late");
}

class StubController : public AudioDeviceController {
public:
  void stop() override {}
};

TEST_F(AudioModelTest, HandleRunsUntilAStopEventPassesThroughItsFeed) {
  StubController controller;
  EXPECT_TRUE(controller.isRunning);
  controller.events.post(AudioDeviceDataEvent{});
  loop->runPending();
  EXPECT_TRUE(controller.isRunning);
  controller.events.post(AudioDeviceStopEvent{});
  EXPECT_TRUE(controller.isRunning) << "only on delivery";
  loop->runPending();
  EXPECT_FALSE(controller.isRunning);
}

} // namespace
} // namespace qv
