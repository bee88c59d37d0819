// The Linux audio service against the private PulseAudio server that
// scripts/test.sh starts: sink "test_speaker", virtual microphone "test_mic"
// fed through the sink "test_micfeed".

#include "core/asio_loop.h"
#include "service/audio/pulse_audio_engine.h"
#include "service/audio/pulse_audio_service.h"
#include "sound_tools.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <signal.h>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Fixture around one PulseAudioService whose stream events are collected per device. Members are
// destroyed in reverse order, so `subscription`, declared last, goes before the maps its callback
// writes to, and `scope` goes before the loop it was built from.
struct PulseAudioServiceTest : ::testing::Test {
  std::shared_ptr<AsioLoop> loop = std::make_shared<AsioLoop>();
  EventLoop::Scope scope{loop};
  test::TempDir folder;
  test::CapturedLog log;
  std::unique_ptr<PulseAudioService> service;
  std::map<std::string, std::vector<float>> samples; // by device id
  std::map<std::string, std::size_t> blocks;         // by device id
  std::vector<std::string> errors;
  Subscription subscription;

  void SetUp() override {
    ASSERT_NO_THROW(test::commandOutput("pactl info >/dev/null"))
        << "no sound server: run the tests through scripts/test.sh";
    // The service gets default capture timings and logs into `log`, whose messages the unload test
    // reads.
    service = std::make_unique<PulseAudioService>(CaptureTimings{}, &log.logger());
    subscription = service->events.subscribe([this](const AudioStreamEvent &event) {
      // Data blocks are appended to `samples` and counted in `blocks` under the device id. Any
      // other event is read as an AudioStreamError, and its message is kept in arrival order.
      if (auto *block = std::get_if<AudioStreamDataEvent>(&event)) {
        auto &list = samples[block->device.id];
        list.insert(list.end(), block->data.begin(), block->data.end());
        ++blocks[block->device.id];
      } else {
        errors.push_back(std::get<AudioStreamError>(event).message);
      }
    });
  }

  // Runs the loop until `done` holds or `limit` passes; returns false on time-out.
  bool runUntil(const std::function<bool()> &done, EventLoop::Duration limit = 20s) {
    return loop->runUntil(done, limit);
  }
  void runFor(EventLoop::Duration time) {
    // A condition that never holds runs the loop for exactly `time`, delivering every event that
    // arrives meanwhile.
    loop->runUntil([] { return false; }, time);
  }
  // Runs the loop until the task finishes, up to 20 s, then returns a reference to its result.
  template <class T> const T &await(const Task<T> &task) {
    EXPECT_TRUE(runUntil([&] { return task.isDone(); }));
    return task.result();
  }
  std::vector<AudioDevicePtr> list(AudioDeviceType type) {
    return await(service->getDevices(type));
  }
  // Lists anew on each call and returns the first record with `id`. When none matches, the test is
  // marked failed and nullptr is returned.
  AudioDevicePtr find(AudioDeviceType type, const std::string &id) {
    for (auto &device : list(type))
      if (device->id == id)
        return device;
    ADD_FAILURE() << "no device " << id;
    return nullptr;
  }
  // Starts a capture and waits for its first block (a suspended sink can take
  // a second or two to deliver).
  AudioDeviceControllerPtr capture(const AudioDevicePtr &device) {
    auto handle = await(service->listen(device));
    EXPECT_TRUE(runUntil([&] { return blocks[device->id] > 0; })) << "no block from " << device->id;
    return handle;
  }
  // Plays `file` into `sink` and captures until it has ended, plus a moment.
  void play(const std::filesystem::path &file, const std::string &sink) {
    // paplay plays the file into the named sink. The loop keeps running meanwhile so captured
    // blocks are collected, with up to 60 s allowed.
    test::ChildProcess player({"paplay", "-d", sink, file.string()});
    EXPECT_TRUE(runUntil([&] { return player.finished(); }, 60s));
    EXPECT_EQ(player.exitCode(), 0);
    // The extra 300 ms lets blocks still under way after the player ends arrive.
    runFor(300ms);
  }
};

// Number of records marked as default.
std::size_t countDefaults(const std::vector<AudioDevicePtr> &devices) {
  return std::count_if(devices.begin(), devices.end(), [](auto &d) { return d->isDefault; });
}

// The longest run of exact zeros in samples[from, to).
std::size_t longestZeroRun(const std::vector<float> &list, std::size_t from, std::size_t to) {
  // `run` counts the current streak of exact zeros and resets on any other value. Example: {0, 0,
  // 1, 0} over [0, 4) gives streaks 1, 2, 0, 1 and returns 2.
  std::size_t longest = 0, run = 0;
  for (std::size_t i = from; i < to; ++i) {
    run = list[i] == 0.0f ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

TEST_F(PulseAudioServiceTest, ListsTheSpeakerAndTheVirtualMicrophone) {
  auto outputs = list(AudioDeviceType::output);
  auto speaker = find(AudioDeviceType::output, "test_speaker");
  ASSERT_TRUE(speaker);
  EXPECT_EQ(speaker->name, "Test_Speaker");
  // Exactly one default output: the speaker, not the feed sink.
  EXPECT_TRUE(speaker->isDefault);
  EXPECT_FALSE(find(AudioDeviceType::output, "test_micfeed")->isDefault);
  EXPECT_EQ(countDefaults(outputs), 1u);
  for (auto &device : outputs)
    EXPECT_EQ(device->type, AudioDeviceType::output);

  auto inputs = list(AudioDeviceType::input);
  auto mic = find(AudioDeviceType::input, "test_mic");
  ASSERT_TRUE(mic);
  EXPECT_EQ(mic->name, "Test_Mic");
  EXPECT_TRUE(mic->isDefault);
  EXPECT_EQ(countDefaults(inputs), 1u);
  for (auto &device : inputs) {
    EXPECT_EQ(device->type, AudioDeviceType::input);
    EXPECT_FALSE(device->id.ends_with(".monitor")) << "monitors are not microphones";
  }
  // Listing raised no stream error.
  EXPECT_TRUE(errors.empty());
}

TEST_F(PulseAudioServiceTest, ToneInTheSpeakerArrivesThroughTheOutputCapture) {
  // A 440 Hz sine of amplitude 0.5 lasting 3 s.
  auto tone = test::makeTone(folder.path(), 440, 3, 0.5);
  auto speaker = find(AudioDeviceType::output, "test_speaker");
  capture(speaker);
  play(tone, "test_speaker");

  const auto &captured = samples["test_speaker"];
  auto loud = [](float s) { return std::fabs(s) > 0.05f; };
  // `first` is the index of the first sample louder than 0.05, and `last` is one past the last
  // such sample. So last - first is the tone's length in samples.
  auto first = std::find_if(captured.begin(), captured.end(), loud) - captured.begin();
  auto last = captured.rend() - std::find_if(captured.rbegin(), captured.rend(), loud);
  // At 16000 samples per second, the tone must span between 2 and 4 s, that is 32000 to 64000
  // samples.
  ASSERT_GT(last - first, 2 * 16000) << "the tone lasted 3 s";
  EXPECT_LT(last - first, 4 * 16000);

  // One second of samples (16000), starting half a second (8000 samples) after the tone began,
  // away from its onset.
  std::vector<float> second(captured.begin() + first + 8000, captured.begin() + first + 24000);
  EXPECT_NEAR(test::dominantFrequency(second, 400, 480), 440.0, 5.0);
  // Fifteen whole blocks of 1024 fit in the 16000 samples. Each must read as the tone's RMS, 0.5 /
  // sqrt(2) ≈ 0.354, which is about -9.0 dB, within 1 dB.
  for (std::size_t at = 0; at + 1024 <= second.size(); at += 1024) {
    std::span<const float> block(second.data() + at, 1024);
    EXPECT_NEAR(AudioService::getDbOf(block), 20 * std::log10(0.5 / std::sqrt(2.0)), 1.0);
  }
  // A run of 32 or more zero samples between first and last fails the test.
  EXPECT_LT(longestZeroRun(captured, first, last), 32u) << "no silence inserted into the tone";
}

TEST_F(PulseAudioServiceTest, SpeechIntoTheMicrophoneArrivesThroughTheInputCapture) {
  auto speech =
      test::makeSpeech(folder.path(), "The quick brown fox jumps over the lazy dog. Seven silver "
                                      "swans swam silently seaward.");
  auto source = test::streamSamplesOf(speech);
  ASSERT_GT(source.size(), 16000u);
  auto mic = find(AudioDeviceType::input, "test_mic");
  capture(mic);
  // The speech is counted from this index, so samples taken before the player started are left
  // out.
  const auto start = samples["test_mic"].size();
  play(speech, "test_micfeed");

  const auto &captured = samples["test_mic"];
  std::vector<float> heard(captured.begin() + static_cast<std::ptrdiff_t>(start), captured.end());
  // The capture ran longer than the source, so the whole speech can fit inside it.
  ASSERT_GT(heard.size(), source.size());
  // Up to 4 s of offset: a sound server that suspended the idle sink takes one
  // to two seconds to wake it when the player starts.
  auto correlation = test::bestCorrelation(test::envelopeOf(source), test::envelopeOf(heard), 400);
  // Envelopes are compared instead of raw samples, taking the best match over the shifts up to 400
  // that bestCorrelation tries.
  EXPECT_GT(correlation, 0.9);
}

// A sink (with its monitor) suspended for the test's life: its captures get
// no packets at all, as a loopback of a player that plays nothing.
struct SuspendedSink {
  std::string name;
  // Suspends the sink on construction and resumes it on destruction. A failed resume is swallowed,
  // since an exception leaving a destructor ends the program.
  explicit SuspendedSink(std::string sink) : name(std::move(sink)) {
    test::commandOutput("pactl suspend-sink " + name + " 1");
  }
  ~SuspendedSink() {
    try {
      test::commandOutput("pactl suspend-sink " + name + " 0");
    } catch (...) {
    }
  }
};

TEST_F(PulseAudioServiceTest, SilentSinkKeepsDeliveringZeroBlocks) {
  auto feed = find(AudioDeviceType::output, "test_micfeed");
  // Captures the feed sink's loopback; nothing plays into it.
  capture(feed);
  SuspendedSink suspended("test_micfeed");
  // Once the packets stopped, the silence fill runs: wait for its first block.
  const auto atSuspend = blocks["test_micfeed"];
  ASSERT_TRUE(runUntil([&] { return blocks["test_micfeed"] > atSuspend + 1; }))
      << "no block while the sink is suspended";
  const auto before = blocks["test_micfeed"];
  const auto from = samples["test_micfeed"].size();
  const auto started = std::chrono::steady_clock::now();
  runFor(2s);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const auto count = blocks["test_micfeed"] - before;
  ASSERT_GT(count, 0u);
  // Seconds per block over the measured window. For example, 31 blocks in 2.0 s give about 0.065
  // s, inside the accepted 0.032 to 0.128 s.
  const double perBlock = seconds / static_cast<double>(count);
  EXPECT_GT(perBlock, 0.032) << "about one block per 64 ms";
  EXPECT_LT(perBlock, 0.128) << "about one block per 64 ms";
  const auto &captured = samples["test_micfeed"];
  // Every sample delivered during the measured window is exactly zero.
  EXPECT_TRUE(std::all_of(captured.begin() + static_cast<std::ptrdiff_t>(from), captured.end(),
                          [](float s) { return s == 0.0f; }));
}

// The sound server's own process id (the private one of these tests).
pid_t soundServerPid() {
  // Returns 0 when XDG_RUNTIME_DIR is unset or the pid file is missing or unreadable, since `pid`
  // then keeps its initial value. The caller treats 0 as failure.
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime)
    return 0;
  std::ifstream in(std::string(runtime) + "/pulse/pid");
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

// Stops the sound server until the object goes (or a watchdog's time is up,
// so that a listing that waits without limit cannot hang the test).
class StalledServer {
public:
  // SIGSTOP freezes the server. The watchdog waits until resume() sets resumed_ or 8 s pass, and
  // sends SIGCONT in both cases, so the server always runs again.
  explicit StalledServer(pid_t pid) : pid_(pid) {
    ::kill(pid_, SIGSTOP);
    watchdog_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, 8s, [this] { return resumed_; });
      ::kill(pid_, SIGCONT);
    });
  }
  ~StalledServer() { resume(); }
  // Sets the flag under the lock before notifying, so the watchdog cannot miss it, then joins the
  // thread. A second call finds the thread no longer joinable and returns.
  void resume() {
    {
      std::lock_guard lock(mutex_);
      resumed_ = true;
    }
    changed_.notify_all();
    if (watchdog_.joinable())
      watchdog_.join();
  }

private:
  pid_t pid_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool resumed_ = false;
  std::thread watchdog_;
};

// A sound server that stops answering must not freeze the window: the
// listing runs elsewhere, fails after its time-out like any listing failure,
// and the service lists again once the server answers.
TEST_F(PulseAudioServiceTest, AStalledSoundServerFailsTheListingWithoutHoldingTheThread) {
  const auto pid = soundServerPid();
  ASSERT_GT(pid, 0) << "no pid file of the private sound server";
  // A separate service whose engine is given 500 ms, so the listing ends long before the 20 s wait
  // runs out.
  EngineAudioService bounded(std::make_shared<PulseAudioEngine>(500ms), CaptureTimings{},
                             &log.logger());
  std::vector<std::string> failures;
  auto failing = bounded.events.subscribe([&](const AudioStreamEvent &event) {
    if (auto *error = std::get_if<AudioStreamError>(&event))
      failures.push_back(error->message);
  });
  {
    StalledServer stalled(pid);
    auto listing = bounded.getDevices(AudioDeviceType::output);
    // An unfinished task on return shows that getDevices did not wait for the stopped server on
    // this thread.
    EXPECT_FALSE(listing.isDone()) << "the listing held the calling thread";
    bool ticked = false;
    // A 1 ms timer that fires proves the loop keeps dispatching while the listing is pending.
    auto tick = Timer::once(*loop, 1ms, [&] { ticked = true; });
    EXPECT_TRUE(runUntil([&] { return ticked; }, 5s)) << "the loop ran on meanwhile";
    ASSERT_TRUE(runUntil([&] { return listing.isDone(); }, 20s));
    ASSERT_TRUE(listing.failed());
    // The failed task rethrows the engine's error from result().
    try {
      listing.result();
    } catch (const AudioEngineError &error) {
      EXPECT_EQ(error.message, "failed to connect to the sound server");
    }
    ASSERT_TRUE(runUntil([&] { return !failures.empty(); }, 5s));
    // The stream error carries an error-code prefix followed by the message twice.
    EXPECT_TRUE(failures[0].starts_with("[ERR(-")) << failures[0];
    EXPECT_TRUE(failures[0].ends_with(
        ")] failed to connect to the sound server, failed to connect to the sound server"));
  }
  // Leaving the block resumed the stalled server, so listing again succeeds.
  EXPECT_FALSE(await(bounded.getDevices(AudioDeviceType::output)).empty());
}

TEST_F(PulseAudioServiceTest, ListenAndStopKeepOneCapturePerRecord) {
  auto speaker = find(AudioDeviceType::output, "test_speaker");
  auto handle = capture(speaker);
  // Calling listen on the same record returns the handle it already has.
  EXPECT_EQ(await(service->listen(speaker)), handle) << "same record, same handle";

  auto fresh = find(AudioDeviceType::output, "test_speaker");
  // Controllers are kept per record: a new record for the same device id gets its own capture,
  // making two.
  auto second = await(service->listen(fresh));
  ASSERT_NE(second, handle) << "a freshly listed record starts a second capture";
  EXPECT_EQ(service->controllers.size(), 2u);
  std::size_t secondBlocks = 0;
  auto counting = second->events.subscribe([&](const AudioDeviceEvent &event) {
    // Counts only data events of the second capture.
    secondBlocks += std::holds_alternative<AudioDeviceDataEvent>(event);
  });
  ASSERT_TRUE(runUntil([&] { return secondBlocks > 0; }));

  // Stopping twice is allowed; the record stays for the grace period after the first stop.
  handle->stop();
  handle->stop();
  runFor(500ms);
  EXPECT_EQ(service->controllers.count(speaker), 1u) << "the record stays for the stop grace";
  EXPECT_TRUE(handle->isRunning);
  // Within 5 s the grace ends: the first capture stops and its record leaves `controllers`, while
  // the second keeps running.
  ASSERT_TRUE(runUntil([&] { return service->controllers.count(speaker) == 0; }, 5s));
  EXPECT_FALSE(handle->isRunning);
  EXPECT_TRUE(second->isRunning);
  EXPECT_EQ(service->controllers.count(fresh), 1u);

  // With the record gone, listen starts a new capture.
  auto again = await(service->listen(speaker));
  EXPECT_NE(again, handle) << "after the stop a new capture starts";
  EXPECT_TRUE(errors.empty());
}

// A sink of its own, unloaded when the test ends if it still exists.
struct LoadedSink {
  std::string module;
  // load-module prints the index of the new module, which is kept in `module` for unloading.
  explicit LoadedSink(const std::string &name)
      : module(test::commandOutput("pactl load-module module-null-sink sink_name=" + name +
                                   " sink_properties=device.description=" + name)) {}
  // std::exchange empties `module` before the command runs. So a second call, or the destructor
  // after an explicit unload, does nothing.
  void unload() {
    if (!module.empty())
      test::commandOutput("pactl unload-module " + std::exchange(module, ""));
  }
  // Errors are swallowed because the destructor must not throw.
  ~LoadedSink() {
    try {
      unload();
    } catch (...) {
    }
  }
};

TEST_F(PulseAudioServiceTest, UnloadingTheSinkDuringACaptureEndsItWithOneError) {
  LoadedSink sink("test_unplug");
  auto device = find(AudioDeviceType::output, "test_unplug");
  ASSERT_TRUE(device);
  auto handle = capture(device);

  // Removes the sink under a running capture.
  sink.unload();
  ASSERT_TRUE(runUntil([&] { return !errors.empty(); }));
  const auto blocksAtError = blocks["test_unplug"];
  // Waits a further 500 ms to show that no second error follows.
  runFor(500ms);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("[ERR(-"));
  EXPECT_TRUE(
      errors[0].ends_with(")] failed to get next packet size, failed to get next packet size"))
      << errors[0];
  // The logger received a line with the check-error prefix and the same message.
  auto logged = log.messages();
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string &m) {
    return m.starts_with("windows audio check error: -") &&
           m.ends_with(", failed to get next packet size");
  }));
  EXPECT_EQ(blocks["test_unplug"], blocksAtError) << "the blocks stop";
  // The handle stays running until stop() is called.
  EXPECT_TRUE(handle->isRunning) << "until stop is called";

  // The service carries on.
  EXPECT_FALSE(find(AudioDeviceType::output, "test_speaker") == nullptr);
  // The removed sink is no longer listed.
  for (auto &listed : list(AudioDeviceType::output))
    EXPECT_NE(listed->id, "test_unplug");
  handle->stop();
  // After stop, the service removes the capture within 5 s, leaving no controller.
  ASSERT_TRUE(runUntil([&] { return service->controllers.empty(); }, 5s));
}

} // namespace
} // namespace qv
