// Fan-out of two audio streams (a block of 1024 samples every 64 ms each, as
// two running captures send them) to loopback WebSocket clients, with and
// without permessage-deflate, in one run. For each run:
//   server_cpu_per_s  CPU seconds per second of the server thread (encoding,
//                     compressing, writing), from the thread's schedstat;
//   wire_bytes_per_block  bytes the server's sockets sent per block and client
//                     (WebSocket framing included, TCP/IP headers not);
//   p50_ms, p99_ms    delay from `broadcast` to receipt, over every client;
//   load1             the machine's load average while it ran (the machine is shared).
// Clients: raw (RFC 6455 framing by hand, no extensions: the cheapest client,
// the reference "compression off"), Beast's own client and npm "ws" (node),
// each offering permessage-deflate. Every figure of a compressed run is also
// given as a ratio to the uncompressed run with as many clients in the same
// process (x_cpu, x_bytes, x_p50, x_p99), which is registered first.
// BM_DeflateOneMessage: what compressing one message once costs with the same
// settings (Beast's zlib); a session cannot send a frame compressed elsewhere
// (Beast sets RSV1 only on what the stream compresses itself), so that figure
// is what a shared compressed frame would cost, for comparison.
// Then the thread hop: the delay from posting an event on the main thread to
// `serverPort` until a client has it, beside the bare `broadcast` delay.
#include "beast_ws_clients.h"
#include "core/asio_loop.h"
#include "core/loop_thread.h"
#include "node_ws_clients.h"
#include "raw_ws_clients.h"
#include "service/server/server_router.h"
#include "service/server/server_service.h"
#include "wire_bytes.h"

#include <benchmark/benchmark.h>
#include <boost/beast/zlib/deflate_stream.hpp>

#include <fstream>
#include <future>
#include <map>
#include <random>
#include <sys/syscall.h>

namespace {

using namespace std::chrono_literals;
using qv::bench::nowNanos;
using qv::bench::RawWsClients;

constexpr auto blockInterval = 64ms; // 1024 samples at 16000 a second, per stream
constexpr int fanOutSeconds = 5;

std::vector<float> randomBlock(unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  std::vector<float> block(1024);
  for (auto &s : block)
    s = sample(random);
  return block;
}

// Distinct blocks, far more text than a deflate window, so that no block is
// compressed against a copy of itself.
const std::vector<std::vector<float>> &blocks() {
  static const auto all = [] {
    std::vector<std::vector<float>> made;
    for (unsigned seed = 0; seed < 64; ++seed)
      made.push_back(randomBlock(seed));
    return made;
  }();
  return all;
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

double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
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

double percentile(const std::vector<double> &sorted, double p) {
  return RawWsClients::percentile(sorted, p);
}

// A router on a thread of its own.
struct RunningRouter {
  explicit RunningRouter(const qv::DeflateSettings &deflate) {
    thread.start([] {});
    int base = freePortPair();
    tid = onThread(thread, [&] {
      qv::ServerRouter::Options options;
      options.port = base;
      options.securePort = base + 1;
      options.deflate = deflate;
      router = std::make_unique<qv::ServerRouter>(std::nullopt, "/nonexistent", options);
      router->start();
      return static_cast<long>(::syscall(SYS_gettid));
    });
  }
  ~RunningRouter() {
    onThread(thread, [&] { router.reset(); });
  }
  void awaitClients(std::size_t count) {
    while (onThread(thread, [&] { return router->socketCount(); }) < count)
      std::this_thread::sleep_for(1ms);
  }

  qv::LoopThread thread;
  std::unique_ptr<qv::ServerRouter> router;
  long tid = 0;
};

// Broadcasts `events` events at `interval` on the router's thread, the two
// streams in turn; the id of each holds the time of its broadcast.
void broadcastAtRate(RunningRouter &running, int events, std::chrono::microseconds interval) {
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < events; ++i) {
    std::this_thread::sleep_until(next);
    next += interval;
    const auto *block = &blocks()[static_cast<std::size_t>(i) % blocks().size()];
    auto type = i % 2 == 0 ? qv::AudioType::MIC : qv::AudioType::SYSTEM;
    running.thread.loop()->post([router = running.router.get(), block, type] {
      router->broadcastText(
          qv::AudioDataEvent(std::to_string(nowNanos()), {type, *block}).toJsonText());
    });
  }
}

enum class ClientKind { raw, beast, node };

struct Figures {
  double cpuPerSecond = 0;
  double bytesPerBlock = 0;
  double p50Ms = 0;
  double p99Ms = 0;
};

std::map<int, Figures> &uncompressedReference() {
  static std::map<int, Figures> figures;
  return figures;
}

void BM_FanOutTwoStreams(benchmark::State &state, ClientKind kind, bool offerDeflate,
                         qv::DeflateSettings deflate) {
  const int clientCount = static_cast<int>(state.range(0));
  const int events = fanOutSeconds * 2 * static_cast<int>(1000ms / blockInterval);
  const auto interval = std::chrono::duration_cast<std::chrono::microseconds>(blockInterval) / 2;
  const auto expected = static_cast<std::size_t>(events) * static_cast<std::size_t>(clientCount);
  for (auto _ : state) {
    double loadBefore = loadAverage();
    RunningRouter running(deflate);
    const int port = running.router->port();
    std::unique_ptr<RawWsClients> raw;
    std::unique_ptr<qv::bench::BeastWsClients> beast;
    std::unique_ptr<qv::bench::NodeWsClients> node;
    switch (kind) {
    case ClientKind::raw: raw = std::make_unique<RawWsClients>(port, clientCount); break;
    case ClientKind::beast:
      beast = std::make_unique<qv::bench::BeastWsClients>(port, clientCount, offerDeflate);
      break;
    case ClientKind::node:
      node = std::make_unique<qv::bench::NodeWsClients>(port, clientCount, events,
                                                        (fanOutSeconds + 20) * 1000, offerDeflate);
      break;
    }
    running.awaitClients(static_cast<std::size_t>(clientCount));
    auto received = [&]() -> std::size_t {
      return raw ? raw->received() : beast ? beast->received() : 0;
    };
    auto bytesBefore = qv::bench::bytesSentFromPort(port);
    double cpuBefore = threadCpuSeconds(running.tid);
    auto wallBefore = std::chrono::steady_clock::now();
    broadcastAtRate(running, events, interval);
    std::vector<double> delays;
    std::size_t got = 0;
    if (node) {
      got = node->finish(delays);
    } else {
      auto deadline = std::chrono::steady_clock::now() + 10s;
      while (received() < expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
      got = received();
      delays = raw ? raw->delays() : beast->delays();
    }
    double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    Figures figures;
    figures.cpuPerSecond = (threadCpuSeconds(running.tid) - cpuBefore) / wall;
    std::this_thread::sleep_for(50ms); // the last acknowledgements
    // Over the connections still open (a client that fell too far behind is closed).
    figures.bytesPerBlock = static_cast<double>(qv::bench::bytesSentBetween(
                                bytesBefore, qv::bench::bytesSentFromPort(port))) /
                            static_cast<double>(std::max<std::size_t>(got, 1));
    figures.p50Ms = percentile(delays, 0.50) / 1000.0;
    figures.p99Ms = percentile(delays, 0.99) / 1000.0;
    state.counters["server_cpu_per_s"] = figures.cpuPerSecond;
    state.counters["wire_bytes_per_block"] = figures.bytesPerBlock;
    state.counters["p50_ms"] = figures.p50Ms;
    state.counters["p99_ms"] = figures.p99Ms;
    state.counters["received"] = static_cast<double>(got);
    state.counters["expected"] = static_cast<double>(expected);
    state.counters["load1"] = (loadBefore + loadAverage()) / 2;
    if (kind == ClientKind::raw && !offerDeflate) {
      uncompressedReference()[clientCount] = figures;
    } else if (auto reference = uncompressedReference().find(clientCount);
               reference != uncompressedReference().end()) {
      const Figures &off = reference->second;
      state.counters["x_cpu"] = figures.cpuPerSecond / off.cpuPerSecond;
      state.counters["x_bytes"] = figures.bytesPerBlock / off.bytesPerBlock;
      state.counters["x_p50"] = figures.p50Ms / off.p50Ms;
      state.counters["x_p99"] = figures.p99Ms / off.p99Ms;
    }
    beast.reset(); // the clients end before the router
    raw.reset();
  }
}

// Compressing one message once, with a fresh window each time (no context
// takeover), as a shared compressed frame would need: µs and bytes per
// message, beside the text's length.
void BM_DeflateOneMessage(benchmark::State &state, std::string text, qv::DeflateSettings deflate) {
  namespace zlib = boost::beast::zlib;
  zlib::deflate_stream stream;
  std::vector<unsigned char> out(text.size() + 1024);
  std::size_t compressed = 0;
  for (auto _ : state) {
    stream.reset(deflate.level, deflate.windowBits, deflate.memoryLevel, zlib::Strategy::normal);
    zlib::z_params params;
    params.next_in = text.data();
    params.avail_in = text.size();
    params.next_out = out.data();
    params.avail_out = out.size();
    boost::beast::error_code error;
    stream.write(params, zlib::Flush::sync, error);
    compressed = params.total_out;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["text_bytes"] = static_cast<double>(text.size());
  state.counters["deflated_bytes"] = static_cast<double>(compressed);
  state.counters["x_bytes"] = static_cast<double>(compressed) / static_cast<double>(text.size());
}

constexpr int hopEvents = 2000;
constexpr auto hopInterval = 2ms;

void BM_BroadcastDelayOneClient(benchmark::State &state) {
  for (auto _ : state) {
    RunningRouter running(qv::DeflateSettings{});
    {
      RawWsClients clients(running.router->port(), 1);
      running.awaitClients(1);
      broadcastAtRate(running, hopEvents,
                      std::chrono::duration_cast<std::chrono::microseconds>(hopInterval));
      auto deadline = std::chrono::steady_clock::now() + 5s;
      while (clients.received() < hopEvents && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
      auto delays = clients.delays();
      state.counters["received"] = static_cast<double>(clients.received());
      state.counters["p50_ms"] = percentile(delays, 0.50) / 1000.0;
      state.counters["p99_ms"] = percentile(delays, 0.99) / 1000.0;
    }
  }
}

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
      const auto &block = blocks().front();
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; i < hopEvents; ++i) {
        std::this_thread::sleep_until(next);
        next += hopInterval;
        service->serverPort().post(
            qv::AudioDataEvent(std::to_string(nowNanos()), {qv::AudioType::MIC, block}));
      }
      loop->runUntil([&] { return clients.received() >= hopEvents; }, 5s);
      auto delays = clients.delays();
      state.counters["received"] = static_cast<double>(clients.received());
      state.counters["p50_ms"] = percentile(delays, 0.50) / 1000.0;
      state.counters["p99_ms"] = percentile(delays, 0.99) / 1000.0;
    }
    auto stopped = service->stop();
    loop->runUntil([&] { return stopped.isDone(); }, 20s);
  }
}

struct NamedSettings {
  std::string name;
  qv::DeflateSettings settings;
};

qv::DeflateSettings settings(int level, int memoryLevel, int windowBits, bool noContextTakeover,
                             std::size_t frameBytes) {
  qv::DeflateSettings made;
  made.level = level;
  made.memoryLevel = memoryLevel;
  made.windowBits = windowBits;
  made.noContextTakeover = noContextTakeover;
  made.frameBytes = frameBytes;
  return made;
}

// Beast's own defaults (its write buffer of 4096 bytes included), and the
// candidates tried on ten clients; the server's chosen settings are the
// defaults of DeflateSettings.
std::vector<NamedSettings> candidates() {
  return {
      {"beast_default_l8_m4_w15_f4k", settings(8, 4, 15, false, 4096)},
      {"l1_m8_w15_f4k", settings(1, 8, 15, false, 4096)},
      {"l1_m4_w15_f32k", settings(1, 4, 15, false, 32768)},
      {"l1_m8_w15_f32k", settings(1, 8, 15, false, 32768)},
      {"l2_m8_w15_f32k", settings(2, 8, 15, false, 32768)},
      {"l1_m8_w15_f32k_no_context_takeover", settings(1, 8, 15, true, 32768)},
  };
}

void registerAll() {
  const NamedSettings beastDefault = candidates().front();
  const NamedSettings chosen{"chosen", qv::DeflateSettings{}};
  auto add = [](const std::string &name, ClientKind kind, bool offer,
                const qv::DeflateSettings &deflate, int clients) {
    benchmark::RegisterBenchmark(name.c_str(), BM_FanOutTwoStreams, kind, offer, deflate)
        ->Arg(clients)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  };
  for (int clients : {1, 10, 100}) {
    add("FanOut/raw_no_deflate", ClientKind::raw, false, chosen.settings, clients);
    add("FanOut/beast_no_deflate", ClientKind::beast, false, chosen.settings, clients);
    for (const auto &[name, deflate] : {beastDefault, chosen}) {
      add("FanOut/beast_deflate_" + name, ClientKind::beast, true, deflate, clients);
      add("FanOut/node_deflate_" + name, ClientKind::node, true, deflate, clients);
    }
    if (clients == 10)
      for (const auto &[name, deflate] : candidates())
        add("FanOut/beast_deflate_" + name, ClientKind::beast, true, deflate, clients);
  }
  const std::string audio =
      qv::AudioDataEvent(std::to_string(nowNanos()), {qv::AudioType::MIC, blocks().front()})
          .toJsonText();
  const std::string key = qv::KeydownEvent({qv::KeyEventType::PRIMARY}).toJsonText();
  for (const auto &[name, deflate] : candidates()) {
    benchmark::RegisterBenchmark(("DeflateOneMessage/audio_" + name).c_str(), BM_DeflateOneMessage,
                                 audio, deflate)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("DeflateOneMessage/key_" + name).c_str(), BM_DeflateOneMessage,
                                 key, deflate)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("BroadcastDelayOneClient", BM_BroadcastDelayOneClient)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ServiceHopDelayOneClient", BM_ServiceHopDelayOneClient)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char **argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
