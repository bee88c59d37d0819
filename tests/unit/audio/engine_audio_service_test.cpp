/*
 * Tests EngineAudioService against a FakeAudioEngine on a real AsioLoop: device listings, error
 * reporting through check, captures run on their own threads, one capture per device record,
 * stopping after a grace period, and teardown of the service. Each test drives the loop with
 * runUntil, bounded by a time limit, and reads results from the service's feed, which the fixture
 * splits into blocks and error messages, and from the captured log. HOME points at a temporary
 * folder so the capture threads' log files go there.
 */
#include "core/asio_loop.h"
#include "fake_audio_engine.h"
#include "service/audio/engine_audio_service.h"
#include "support/captured_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Starting a capture thread does nothing here, so no thread ever answers a listen and the start
// can only end by its timeout.
class ServiceWithoutThreads : public EngineAudioService {
public:
  using EngineAudioService::EngineAudioService;

protected:
  void startCaptureThread(LoopThread &, std::function<void()>) override {}
};

// Members are built in order: the loop becomes current before anything uses it, and home exists
// before HOME names it. They are destroyed in reverse, so subscription goes before the service and
// the vectors its callback fills, and the service goes before engine.
struct EngineAudioServiceTest : ::testing::Test {
  std::shared_ptr<AsioLoop> loop = std::make_shared<AsioLoop>();
  EventLoop::Scope scope{loop};
  test::TempDir home;
  test::ScopedEnv homeVariable{"HOME", home.path().string()}; // for the capture threads' logs
  test::CapturedLog log;
  std::shared_ptr<test::FakeAudioEngine> engine = std::make_shared<test::FakeAudioEngine>();
  CaptureTimings timings{5s, 50ms, 1ms};
  std::unique_ptr<EngineAudioService> service;
  std::vector<AudioStreamDataEvent> blocks;
  std::vector<std::string> errors;
  Subscription subscription;

  void SetUp() override {
    std::filesystem::create_directories(home.path() / "Documents");
    // One output and two inputs, of which the later input is the default; the listing test relies
    // on this order and these counts.
    engine->devices = {
        std::make_shared<const AudioDevice>(
            AudioDevice{"Speaker", AudioDeviceType::output, "spk", true}),
        std::make_shared<const AudioDevice>(
            AudioDevice{"Mic", AudioDeviceType::input, "mic", false}),
        std::make_shared<const AudioDevice>(
            AudioDevice{"Headset", AudioDeviceType::input, "headset", true}),
    };
    make<EngineAudioService>();
  }

  // The old subscription is cancelled before the assignment destroys the old service; the new
  // subscription files data events under blocks and everything else, which std::get expects to be
  // an AudioStreamError, under errors.
  template <class S> void make() {
    subscription.cancel();
    service = std::make_unique<S>(engine, timings, &log.logger());
    subscription = service->events.subscribe([this](const AudioStreamEvent &event) {
      if (auto *block = std::get_if<AudioStreamDataEvent>(&event))
        blocks.push_back(*block);
      else
        errors.push_back(std::get<AudioStreamError>(event).message);
    });
  }

  bool runUntil(const std::function<bool()> &done, EventLoop::Duration limit = 10s) {
    return loop->runUntil(done, limit);
  }
  // Records a failure if the task is not done within 10 s, then returns result(), which rethrows
  // when the task failed.
  template <class T> const T &await(const Task<T> &task) {
    EXPECT_TRUE(runUntil([&] { return task.isDone(); }));
    return task.result();
  }
  // Each call makes a fresh listing, so two calls give different records for one endpoint; at
  // throws for an index past the end.
  AudioDevicePtr device(AudioDeviceType type, std::size_t index = 0) {
    return await(service->getDevices(type)).at(index);
  }
  std::string failureOf(const Task<AudioDeviceControllerPtr> &task) {
    EXPECT_TRUE(runUntil([&] { return task.isDone(); }));
    try {
      task.result();
    } catch (const std::exception &error) {
      return error.what();
    }
    return "(no failure)";
  }
  // The static_cast expects every handle from this service to be an EngineAudioDeviceController.
  static LoopThread &workerOf(const AudioDeviceControllerPtr &handle) {
    return *static_cast<EngineAudioDeviceController &>(*handle).worker;
  }
  // Blocks of one device, every sample in order from the first. The fake
  // engine has a packet for every pass, so no silence may be added between.
  static void expectRisingRamp(const std::vector<AudioStreamDataEvent> &list) {
    // The fake's ramp starts at 1, so previous starts at 0; an ASSERT inside this void function
    // returns at the first gap or repeat, reporting only that sample.
    float previous = 0.0f;
    for (const auto &block : list)
      for (float sample : block.data) {
        ASSERT_EQ(sample, previous + 1.0f);
        previous = sample;
      }
    EXPECT_GT(previous, 0.0f) << "some blocks came";
  }
};

TEST_F(EngineAudioServiceTest, ListsFreshRecordsOfTheAskedKind) {
  auto first = await(service->getDevices(AudioDeviceType::input));
  auto second = await(service->getDevices(AudioDeviceType::input));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0]->id, "mic");
  EXPECT_EQ(first[1]->id, "headset");
  EXPECT_TRUE(first[1]->isDefault);
  // Records are compared by pointer; the controllers map is keyed by record, so a second listing's
  // record for the same endpoint starts a second capture.
  EXPECT_NE(first[0], second[0]) << "a new record per listing";
  EXPECT_EQ(await(service->getDevices(AudioDeviceType::output)).size(), 1u);
}

TEST_F(EngineAudioServiceTest, FailedEngineCallIsReportedOnTheFeedAndInTheLog) {
  engine->listFailure = [] {
    throw AudioEngineError(-2147024891, "failed to enumerate audio devices");
  };
  auto listing = service->getDevices(AudioDeviceType::output);
  ASSERT_TRUE(runUntil([&] { return listing.isDone(); }));
  ASSERT_TRUE(listing.failed());
  EXPECT_THROW(listing.result(), AudioEngineError);
  ASSERT_TRUE(runUntil([&] { return !errors.empty(); }));
  // A reported engine error reads "[ERR(code)] message, message", with the message written twice,
  // and also lands in the log as an 'E' line.
  EXPECT_EQ(errors,
            std::vector<std::string>{"[ERR(-2147024891)] failed to enumerate audio devices, "
                                     "failed to enumerate audio devices"});
  EXPECT_THAT(log.lines(), ::testing::Contains(test::LogLine{
                               'E', "windows audio check error: -2147024891, failed to enumerate "
                                    "audio devices"}));

  // Other failures (the engine could not even start) are not reported there.
  engine->listFailure = [] { throw std::runtime_error("no enumerator"); };
  auto failed = service->getDevices(AudioDeviceType::output);
  ASSERT_TRUE(runUntil([&] { return failed.isDone(); }));
  EXPECT_TRUE(failed.failed());
  // The condition never holds, so this just runs the loop for 20 ms, long enough for a stray error
  // event to show up in errors.
  loop->runUntil([] { return false; }, 20ms);
  EXPECT_EQ(errors.size(), 1u);
}

// The engine's listing may wait long (a sound server that stalls); the
// service's thread goes on meanwhile and gets the result later.
TEST_F(EngineAudioServiceTest, ListingDoesNotHoldTheCallingThread) {
  std::promise<void> release;
  auto released = release.get_future().share();
  // The hook blocks inside the engine call until release is set, holding the listing open while
  // the loop goes on.
  engine->listFailure = [released] { released.wait(); };
  auto listing = service->getDevices(AudioDeviceType::input);
  EXPECT_FALSE(listing.isDone()) << "the listing waits for the engine";
  bool ticked = false;
  // A 1 ms timer firing shows the loop kept handling work while the listing waited.
  auto tick = Timer::once(*loop, 1ms, [&] { ticked = true; });
  ASSERT_TRUE(runUntil([&] { return ticked; })) << "the loop runs while the engine waits";
  EXPECT_FALSE(listing.isDone());
  release.set_value();
  EXPECT_EQ(await(listing).size(), 2u);
}

TEST_F(EngineAudioServiceTest, CheckPassesNonNegativeCodesAndRepeatsTheMessage) {
  EXPECT_NO_THROW(service->check(0, "fine"));
  EXPECT_NO_THROW(service->check(1, "also fine"));
  try {
    service->check(-2004287484, "failed to get next packet size");
    ADD_FAILURE() << "check passed a negative code";
  } catch (const AudioEngineError &error) {
    EXPECT_EQ(error.code, -2004287484);
    EXPECT_EQ(error.message, "failed to get next packet size");
  }
  EXPECT_THROW(service->check(-1, ""), AudioEngineError);
  // Each negative check posts one error event, in call order; the zero and positive codes post
  // none.
  ASSERT_TRUE(runUntil([&] { return errors.size() == 2; }));
  EXPECT_EQ(errors[0], "[ERR(-2004287484)] failed to get next packet size, failed to get next "
                       "packet size");
  EXPECT_EQ(errors[1], "[ERR(-1)] , failed");
}

TEST_F(EngineAudioServiceTest, CaptureStreamsBlocksInOrderOnTheFeedAndTheHandle) {
  auto speaker = device(AudioDeviceType::output);
  auto handle = await(service->listen(speaker));
  ASSERT_TRUE(handle);
  EXPECT_TRUE(handle->isRunning);
  EXPECT_EQ(service->controllers.at(speaker), handle);
  int handleBlocks = 0;
  // Only data events are counted on the handle's feed; the total is later compared with the blocks
  // on the service's feed, so each block reaches both.
  auto counting = handle->events.subscribe([&](const AudioDeviceEvent &event) {
    handleBlocks += std::holds_alternative<AudioDeviceDataEvent>(event);
  });
  ASSERT_TRUE(runUntil([&] { return blocks.size() >= 4; }));
  for (const auto &block : blocks) {
    EXPECT_EQ(block.device.id, "spk");
    EXPECT_EQ(block.device.type, AudioDeviceType::output);
  }
  expectRisingRamp(blocks);

  handle->stop();
  ASSERT_TRUE(runUntil([&] { return service->controllers.empty(); }));
  EXPECT_EQ(handleBlocks, static_cast<int>(blocks.size()));
}

TEST_F(EngineAudioServiceTest, ListenTwiceOnARecordGivesOneCaptureAFreshRecordAnother) {
  auto speaker = device(AudioDeviceType::output);
  auto starting = service->listen(speaker);
  // A second listen on the same record while the first is still starting ends with the same
  // handle, as does a third after it started.
  auto again = service->listen(speaker); // before the thread answered
  auto handle = await(starting);
  EXPECT_EQ(await(again), handle);
  EXPECT_EQ(await(service->listen(speaker)), handle);

  auto sameEndpoint = device(AudioDeviceType::output);
  auto second = await(service->listen(sameEndpoint));
  EXPECT_NE(second, handle);
  EXPECT_EQ(service->controllers.size(), 2u);
  ASSERT_TRUE(runUntil([&] { return engine->opened == 2; }));
}

TEST_F(EngineAudioServiceTest, StopTwiceIsStopOnceAndTheRecordLeavesAfterTheGrace) {
  auto mic = device(AudioDeviceType::input);
  auto handle = await(service->listen(mic));
  ASSERT_TRUE(runUntil([&] { return !blocks.empty(); }));
  std::vector<AudioDeviceEvent> seen;
  auto watching = handle->events.subscribe([&](const AudioDeviceEvent &e) {
    if (!std::holds_alternative<AudioDeviceDataEvent>(e))
      seen.push_back(e);
  });

  // The second stop changes nothing: the handle stays running and its record stays in controllers
  // until the grace has passed, and only one stop event is ever delivered.
  handle->stop();
  handle->stop();
  EXPECT_TRUE(handle->isRunning) << "until the grace has passed";
  EXPECT_EQ(service->controllers.count(mic), 1u);
  ASSERT_TRUE(runUntil([&] { return service->controllers.empty(); }));
  EXPECT_FALSE(handle->isRunning);
  ASSERT_TRUE(runUntil([&] { return engine->closed == 1; })) << "the run saw its stop flag";
  EXPECT_TRUE(workerOf(handle).finishedWithin(1s));

  auto count = blocks.size();
  // A stop after the capture has ended posts no second stop event and brings no more blocks.
  handle->stop();
  loop->runUntil([] { return false; }, 100ms);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<AudioDeviceStopEvent>(seen[0]));
  EXPECT_EQ(blocks.size(), count) << "no block after the stop";

  auto next = await(service->listen(mic));
  EXPECT_NE(next, handle);
  ASSERT_TRUE(runUntil([&] { return engine->opened == 2; }));
}

TEST_F(EngineAudioServiceTest, ThreadThatNeverAnswersFailsTheStart) {
  // Timings are handed over when the service is built, so make rebuilds it after startTimeout
  // drops to 30 ms.
  timings.startTimeout = 30ms;
  make<ServiceWithoutThreads>();
  auto speaker = device(AudioDeviceType::output);
  EXPECT_EQ(failureOf(service->listen(speaker)), "Failed to connect to audio device Speaker (spk)");
  EXPECT_TRUE(service->controllers.empty());
  // A later listen tries again.
  EXPECT_EQ(failureOf(service->listen(speaker)), "Failed to connect to audio device Speaker (spk)");
}

TEST_F(EngineAudioServiceTest, FailedCallOnTheCaptureThreadEndsTheRunWithOneError) {
  // With failQueryAfter set, the fake's packet query fails partway through the run; the blocks
  // captured before it still form an unbroken ramp.
  engine->failQueryAfter = 40;
  auto speaker = device(AudioDeviceType::output);
  auto handle = await(service->listen(speaker));
  ASSERT_TRUE(runUntil([&] { return !errors.empty(); }));
  EXPECT_EQ(errors[0], "[ERR(-2004287484)] failed to get next packet size, failed to get next "
                       "packet size");
  EXPECT_THAT(log.lines(), ::testing::Contains(test::LogLine{
                               'E', "windows audio check error: -2004287484, failed to get next "
                                    "packet size"}));
  EXPECT_TRUE(workerOf(handle).finishedWithin(5s)) << "the capture thread ends";
  auto count = blocks.size();
  loop->runUntil([] { return false; }, 100ms);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(blocks.size(), count);
  // The run closed the endpoint on its own way out, once, before any stop.
  EXPECT_EQ(engine->closed, 1);
  EXPECT_TRUE(handle->isRunning) << "until stop is called";
  EXPECT_EQ(service->controllers.count(speaker), 1u);
  expectRisingRamp(blocks);

  handle->stop();
  ASSERT_TRUE(runUntil([&] { return service->controllers.empty(); }));
}

TEST_F(EngineAudioServiceTest, FailuresWhileOpeningTheEndpoint) {
  engine->openFailure = [] {
    throw AudioEngineError(-2147221164, "failed to activate audio client");
  };
  auto handle = await(service->listen(device(AudioDeviceType::input)));
  ASSERT_TRUE(runUntil([&] { return !errors.empty(); }));
  EXPECT_EQ(errors[0], "[ERR(-2147221164)] failed to activate audio client, failed to activate "
                       "audio client");
  EXPECT_TRUE(workerOf(handle).finishedWithin(5s));

  // A format that the conversion refuses ends the run without an event.
  engine->openFailure = nullptr;
  WaveFormat pcm24 = test::requestedFormat();
  pcm24.formatTag = waveFormatPcm;
  pcm24.bitsPerSample = 24;
  engine->format = pcm24;
  auto refused = await(service->listen(device(AudioDeviceType::input)));
  EXPECT_TRUE(workerOf(refused).finishedWithin(5s));
  loop->runUntil([] { return false; }, 50ms);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_TRUE(blocks.empty());
  // The capture thread's own logger wrote the refusal to the day's file before the thread ended.
  std::string written;
  // All files in the log folder are joined, so the check does not depend on which file the run
  // wrote to; the match needs the line to stand between newlines.
  for (auto &file : std::filesystem::directory_iterator(FileLoggerOutput::getLogFolder()))
    written += test::readFile(file.path());
  EXPECT_NE(written.find("\nwindows error unsupprted audio format: 1\n"), std::string::npos);
}

TEST_F(EngineAudioServiceTest, DestroyingTheServiceEndsItsCaptures) {
  auto handle = await(service->listen(device(AudioDeviceType::output)));
  ASSERT_TRUE(runUntil([&] { return !blocks.empty(); }));
  subscription.cancel();
  service.reset();
  EXPECT_TRUE(workerOf(handle).finishedWithin(1s));
  handle->stop(); // harmless on a handle that outlived its service
  loop->runUntil([] { return false; }, 100ms);
  // Destroying the service alone closed the endpoint once; the later stop closed nothing more.
  EXPECT_EQ(engine->closed, 1);
}

} // namespace
} // namespace qv
