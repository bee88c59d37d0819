// Capture through the private sound server (scripts/lib/services.sh starts it;
// see README): a tone played into the speaker and captured as its loopback.
//  - integrity: captured samples against the real time that passed, and the
//    silent runs (32 samples or more) inside the tone, which should be none;
//  - CPU time of the capture thread against the real time of the capture.

#include "core/asio_loop.h"
#include "core/loop_thread.h"
#include "core/timer.h"
#include "integration/audio/sound_tools.h"
#include "service/audio/pulse_audio_service.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double cpuSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Captures the loopback of the test speaker while a tone plays into it.
class ToneCapture {
public:
  explicit ToneCapture(double toneSeconds) {
    auto tone = test::makeTone(folder_.path(), 440, toneSeconds, 0.5);
    subscription_ = service_.events.subscribe([this](const AudioStreamEvent &event) {
      if (auto *block = std::get_if<AudioStreamDataEvent>(&event)) {
        samples.insert(samples.end(), block->data.begin(), block->data.end());
        arrivals.push_back({Clock::now(), samples.size()});
      } else {
        ++errors;
      }
    });
    AudioDevicePtr speaker;
    auto listing = service_.getDevices(AudioDeviceType::output);
    loop_->runUntil([&] { return listing.isDone(); }, 20s); // listed on a thread of its own
    for (auto &device : listing.result())
      if (device->id == "test_speaker")
        speaker = device;
    if (!speaker)
      throw std::runtime_error("no test_speaker: start the private sound server first");
    auto handle = service_.listen(speaker);
    loop_->runUntil([&] { return !samples.empty(); }, 20s);
    player_.emplace(std::vector<std::string>{"paplay", "-d", "test_speaker", tone.string()});
  }

  // Runs the main loop until `done`.
  void runUntil(const std::function<bool()> &done) { loop_->runUntil(done, 120s); }

  // Index of the first sample of the tone, if it has begun.
  std::optional<std::size_t> toneStart() const {
    for (std::size_t i = 0; i < samples.size(); ++i)
      if (std::fabs(samples[i]) > 0.05f)
        return i;
    return std::nullopt;
  }

  struct Arrival {
    Clock::time_point time;
    std::size_t samples; // captured so far
  };
  std::vector<float> samples;
  std::vector<Arrival> arrivals;
  int errors = 0;

private:
  std::shared_ptr<AsioLoop> loop_ = std::make_shared<AsioLoop>();
  EventLoop::Scope scope_{loop_};
  test::TempDir folder_;
  PulseAudioService service_;
  Subscription subscription_;
  std::optional<test::ChildProcess> player_;
};

void BM_LoopbackIntegrity(benchmark::State &state) {
  for (auto _ : state) {
    ToneCapture capture(12.0);
    std::optional<std::size_t> start;
    capture.runUntil([&] { return (start = capture.toneStart()).has_value(); });
    const auto first = capture.arrivals.back();
    capture.runUntil([&] { return capture.arrivals.back().time - first.time >= 10s; });
    const auto last = capture.arrivals.back();

    const double seconds = std::chrono::duration<double>(last.time - first.time).count();
    state.counters["captured_vs_real_time"] =
        static_cast<double>(last.samples - first.samples) / (seconds * 16000.0);
    std::size_t run = 0, longest = 0, silentRuns = 0;
    for (std::size_t i = *start; i < last.samples; ++i) {
      run = capture.samples[i] == 0.0f ? run + 1 : 0;
      silentRuns += run == 32;
      longest = std::max(longest, run);
    }
    state.counters["silent_runs_32_in_tone"] = static_cast<double>(silentRuns);
    state.counters["longest_zero_run"] = static_cast<double>(longest);
    state.counters["stream_errors"] = capture.errors;
  }
}

void BM_CaptureThreadCpu(benchmark::State &state) {
  for (auto _ : state) {
    ToneCapture capture(8.0);
    capture.runUntil([&] { return capture.toneStart().has_value(); });
    const auto first = capture.arrivals.back();
    const double processBefore = cpuSeconds(RUSAGE_SELF);
    const double mainBefore = cpuSeconds(RUSAGE_THREAD);
    capture.runUntil([&] { return capture.arrivals.back().time - first.time >= 5s; });
    const double mainCpu = cpuSeconds(RUSAGE_THREAD) - mainBefore;
    const double captureCpu = cpuSeconds(RUSAGE_SELF) - processBefore - mainCpu;
    const auto last = capture.arrivals.back();
    const double audioSeconds = static_cast<double>(last.samples - first.samples) / 16000.0;
    const double realSeconds = std::chrono::duration<double>(last.time - first.time).count();
    state.counters["capture_thread_cpu_pct_of_core"] = 100.0 * captureCpu / audioSeconds;
    state.counters["main_thread_cpu_pct_of_core"] = 100.0 * mainCpu / realSeconds;
    state.counters["audio_vs_real_time"] = audioSeconds / realSeconds;
  }
}

// Reference for the CPU figure: a thread that only wakes every 12 ms, as the
// capture thread does between its passes.
void BM_IdlePollingThreadCpu(benchmark::State &state) {
  for (auto _ : state) {
    auto loop = std::make_shared<AsioLoop>();
    EventLoop::Scope scope(loop);
    std::atomic<int> wakeups{0};
    struct Ticker {
      std::atomic<int> &wakeups;
      Timer timer;
      void tick() {
        ++wakeups;
        timer = Timer::once(*EventLoop::current(), capturePollInterval, [this] { tick(); });
      }
    };
    auto ticker = std::make_shared<Ticker>(Ticker{wakeups, {}});
    LoopThread thread;
    thread.start([ticker] { ticker->tick(); });
    loop->runUntil([&] { return wakeups > 10; }, 10s);
    const double processBefore = cpuSeconds(RUSAGE_SELF);
    const double mainBefore = cpuSeconds(RUSAGE_THREAD);
    const auto started = Clock::now();
    std::this_thread::sleep_for(5s);
    const double mainCpu = cpuSeconds(RUSAGE_THREAD) - mainBefore;
    const double threadCpu = cpuSeconds(RUSAGE_SELF) - processBefore - mainCpu;
    const double realSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    state.counters["thread_cpu_pct_of_core"] = 100.0 * threadCpu / realSeconds;
    thread.end();
    thread.finishedWithin(1s); // ending does not wait; the ticker uses this frame's counter
  }
}

BENCHMARK(BM_IdlePollingThreadCpu)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LoopbackIntegrity)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CaptureThreadCpu)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace qv

BENCHMARK_MAIN();
