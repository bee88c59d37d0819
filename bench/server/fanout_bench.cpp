// Fan-out of audio events to 100 loopback WebSocket clients (no deflate),
// 32 events a second for 10 seconds: the server thread's CPU seconds per
// second, and the delay from `broadcast` to receipt. Then the thread hop: the
// delay from posting an event on the main thread to `serverPort` until a
// client has it, beside the bare `broadcast` delay, over 2,000 events.
#include "core/asio_loop.h"
#include "core/loop_thread.h"
#include "raw_ws_clients.h"
#include "service/server/server_router.h"
#include "service/server/server_service.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <future>
#include <random>
#include <sys/syscall.h>

namespace {

using namespace std::chrono_literals;
using qv::bench::nowNanos;
using qv::bench::RawWsClients;

std::vector<float> randomBlock() {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  std::vector<float> block(1024);
  for (auto &s : block)
    s = sample(random);
  return block;
}

int freePortPair() {
  std::mt19937 random(std::random_device{}());
  return std::uniform_int_distribution<int>(30000, 60000)(random) & ~1;
}

// CPU time of one thread of this process, in seconds.
double threadCpuSeconds(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  double nanos = 0;
  in >> nanos;
  return nanos / 1e9;
}

template <class F> auto onThread(qv::LoopThread &thread, F task) {
  std::promise<decltype(task())> done;
  auto result = done.get_future();
  thread.loop()->post([&] {
    if constexpr (std::is_void_v<decltype(task())>) {
      task();
      done.set_value();
    } else {
      done.set_value(task());
    }
  });
  return result.get();
}

void reportDelays(benchmark::State &state, RawWsClients &clients, double expected) {
  auto delays = clients.delays();
  state.counters["received"] = static_cast<double>(clients.received());
  state.counters["expected"] = expected;
  state.counters["p50_ms"] = RawWsClients::percentile(delays, 0.50) / 1000.0;
  state.counters["p99_ms"] = RawWsClients::percentile(delays, 0.99) / 1000.0;
}

// Broadcasts `events` events at `interval` on the router's thread; the id of
// each holds the time of its broadcast.
void broadcastAtRate(qv::LoopThread &thread, qv::ServerRouter &router, int events,
                     std::chrono::microseconds interval) {
  auto block = randomBlock();
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < events; ++i) {
    std::this_thread::sleep_until(next);
    next += interval;
    thread.loop()->post([&router, block] {
      router.broadcastText(
          qv::AudioDataEvent(std::to_string(nowNanos()), {qv::AudioType::MIC, block}).toJsonText());
    });
  }
}

void BM_FanOut100Clients(benchmark::State &state) {
  const int clientCount = static_cast<int>(state.range(0));
  const int rate = 32;
  const int seconds = 10;
  for (auto _ : state) {
    qv::LoopThread thread;
    thread.start([] {});
    std::unique_ptr<qv::ServerRouter> router;
    int base = freePortPair();
    long tid = onThread(thread, [&] {
      qv::ServerRouter::Options options;
      options.port = base;
      options.securePort = base + 1;
      router = std::make_unique<qv::ServerRouter>(std::nullopt, "/nonexistent", options);
      router->start();
      return static_cast<long>(::syscall(SYS_gettid));
    });
    int port = router->port();
    {
      RawWsClients clients(port, clientCount);
      while (onThread(thread, [&] { return router->socketCount(); }) <
             static_cast<std::size_t>(clientCount))
        std::this_thread::sleep_for(1ms);
      double cpuBefore = threadCpuSeconds(tid);
      auto wallBefore = std::chrono::steady_clock::now();
      broadcastAtRate(thread, *router, rate * seconds, std::chrono::microseconds(1000000 / rate));
      auto expected = static_cast<double>(rate * seconds * clientCount);
      auto deadline = std::chrono::steady_clock::now() + 5s;
      while (clients.received() < expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
      double wall =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
      state.counters["server_cpu_per_s"] = (threadCpuSeconds(tid) - cpuBefore) / wall;
      reportDelays(state, clients, expected);
    }
    onThread(thread, [&] { router.reset(); });
  }
}
BENCHMARK(BM_FanOut100Clients)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr int hopEvents = 2000;
constexpr auto hopInterval = 2ms;

void BM_BroadcastDelayOneClient(benchmark::State &state) {
  for (auto _ : state) {
    qv::LoopThread thread;
    thread.start([] {});
    std::unique_ptr<qv::ServerRouter> router;
    int base = freePortPair();
    onThread(thread, [&] {
      qv::ServerRouter::Options options;
      options.port = base;
      options.securePort = base + 1;
      router = std::make_unique<qv::ServerRouter>(std::nullopt, "/nonexistent", options);
      return router->start();
    });
    {
      RawWsClients clients(router->port(), 1);
      while (onThread(thread, [&] { return router->socketCount(); }) < 1)
        std::this_thread::sleep_for(1ms);
      broadcastAtRate(thread, *router, hopEvents, hopInterval);
      auto deadline = std::chrono::steady_clock::now() + 5s;
      while (clients.received() < hopEvents && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
      reportDelays(state, clients, hopEvents);
    }
    onThread(thread, [&] { router.reset(); });
  }
}
BENCHMARK(BM_BroadcastDelayOneClient)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ServiceHopDelayOneClient(benchmark::State &state) {
  for (auto _ : state) {
    auto loop = std::make_shared<qv::AsioLoop>();
    qv::EventLoop::Scope scope(loop);
    qv::ServerService::Options options;
    options.router.port = freePortPair();
    options.router.securePort = options.router.port + 1;
    auto task = qv::ServerService::create(std::nullopt, "/nonexistent", options);
    loop->runUntil([&] { return task.isDone(); }, 20s);
    auto service = task.result();
    {
      RawWsClients clients(service->port(), 1);
      std::this_thread::sleep_for(100ms); // the upgrade completes on the server thread
      auto block = randomBlock();
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; i < hopEvents; ++i) {
        std::this_thread::sleep_until(next);
        next += hopInterval;
        service->serverPort().post(
            qv::AudioDataEvent(std::to_string(nowNanos()), {qv::AudioType::MIC, block}));
      }
      loop->runUntil([&] { return clients.received() >= hopEvents; }, 5s);
      reportDelays(state, clients, hopEvents);
    }
    auto stopped = service->stop();
    loop->runUntil([&] { return stopped.isDone(); }, 20s);
  }
}
BENCHMARK(BM_ServiceHopDelayOneClient)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
