// The server under attack (tests/node/attack.js): the real server thread and
// the main thread's command intake, with audio events posted at the real rate
// while hostile clients flood, hold, oversize and rebind. A well-behaved client
// must receive every audio event in order; this process's memory must stay
// under a stated bound; the log must stay readable.

#include "core/asio_loop.h"
#include "core/timer.h"
#include "service/server/server_service.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "test_clients.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;

// The bound this process's resident memory must stay under, at its peak.
constexpr std::size_t memoryBoundBytes = 256u << 20;
// The longest log line: a client's text shows at most 1000 characters.
constexpr std::size_t longestLogLine = 1500;

std::size_t peakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:"))
      return std::stoull(line.substr(6)) * 1024; // in kB
  return 0;
}

TEST(AttackTest, AWellBehavedClientIsServedThroughoutAnAttack) {
  test::LogCapture log;
  auto mainLoop = std::make_shared<AsioLoop>();
  EventLoop::Scope scope{mainLoop};
  test::TempDir staticDir;
  const int base = test::findFreePorts(12);

  ServerService::Options options;
  options.router.port = base;
  options.router.securePort = base + 1;
  options.router.deviceDescription = [] { return DeviceDescription{"id", "name"}; };
  auto creating = ServerService::create(std::nullopt, staticDir.path(), options);
  ASSERT_TRUE(mainLoop->runUntil([&] { return creating.isDone(); }, 30s));
  auto service = creating.result();
  ASSERT_EQ(service->port(), base);

  // Audio at its real rate: one block of 1024 samples every 64 ms.
  std::size_t posted = 0;
  std::vector<float> block(1024, 0.25f);
  auto audio = Timer::every(*mainLoop, 64ms, [&] {
    service->serverPort().post(
        AudioDataEvent("audio-" + std::to_string(posted++), {AudioType::MIC, block}));
  });

  std::mutex mutex;
  std::vector<std::string> lines;
  std::atomic<bool> finished{false};
  std::size_t postedAtResult = 0;
  std::thread attacker([&] {
    test::NodeRun node(std::to_string(base) + " --seconds 8 --big-ids 300", "attack.js");
    while (auto line = node.nextLine()) {
      std::lock_guard lock(mutex);
      lines.push_back(*line);
    }
    finished = true;
  });
  ASSERT_TRUE(mainLoop->runUntil(
      [&] {
        std::lock_guard lock(mutex);
        if (!postedAtResult && !lines.empty() && lines.back().starts_with("result "))
          postedAtResult = posted;
        return finished.load();
      },
      180s));
  attacker.join();
  audio.cancel();

  std::string report;
  for (const auto &line : lines) {
    EXPECT_FALSE(line.starts_with("error ")) << line;
    if (line.starts_with("result "))
      report = line.substr(7);
  }
  ASSERT_FALSE(report.empty()) << "the attack script gave no result";
  auto result = boost::json::parse(report).as_object();
  auto &good = result["good"].as_object();
  EXPECT_EQ(good["gaps"].as_int64(), 0) << report;
  EXPECT_FALSE(good["closed"].as_bool()) << "the well-behaved client was dropped";
  ASSERT_TRUE(good["last"].is_int64()) << report;
  // Every event from its first to (nearly) the last one posted, in order.
  EXPECT_EQ(good["count"].as_int64(), good["last"].as_int64() - good["first"].as_int64() + 1);
  // Up to a second of events may still be on their way when the result is told.
  EXPECT_GE(good["last"].as_int64() + 16, static_cast<std::int64_t>(postedAtResult)) << report;
  EXPECT_EQ(result["opened"].as_int64(), 200) << report;
  EXPECT_EQ(result["flooded"].as_int64(), 10000);
  EXPECT_GT(result["bigIdsSent"].as_int64(), 0);
  EXPECT_EQ(result["rebinding"].as_int64(), 403) << "a rebinding page opened the WebSocket";
  EXPECT_TRUE(result["neverReaderUpgraded"].as_bool());

  const auto peak = peakResidentBytes();
  EXPECT_LT(peak, memoryBoundBytes) << "peak resident memory " << (peak >> 20) << " MiB";

  // The log: short lines, nothing a client forged, the refusals and drops told.
  std::istringstream logged(log.text());
  std::string line;
  std::size_t count = 0;
  while (std::getline(logged, line)) {
    ++count;
    EXPECT_LE(line.size(), longestLogLine) << line.substr(0, 200);
    if (line.find("forged line") != std::string::npos) {
      EXPECT_NE(line.find("hello\\n2026-01-01"), std::string::npos)
          << "a client started a line of its own: " << line.substr(0, 200);
    }
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << "a terminal escape reached the log";
  }
  EXPECT_GT(count, 10000u);
  EXPECT_TRUE(log.contains("Refused a WebSocket connection from origin: http://evil.example:"));
  EXPECT_TRUE(log.contains("... (1048576 bytes in all)"));

  auto stopping = service->stop();
  mainLoop->runUntil([&] { return stopping.isDone(); }, 15s);
}

} // namespace
} // namespace qv
