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
#include <iostream>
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

  // The well-behaved client: reads on a thread of its own until the end mark.
  std::mutex mutex;
  std::vector<std::string> goodIds;
  bool goodEnded = false;
  test::WsClient good(base, false);
  ASSERT_TRUE(good.connected());
  std::thread listener([&] {
    while (auto text = good.readText(60s)) {
      auto event = boost::json::parse(*text).as_object();
      std::lock_guard lock(mutex);
      goodIds.push_back(std::string(event["id"].as_string()));
      if (goodIds.back() == "end")
        break;
    }
    std::lock_guard lock(mutex);
    goodEnded = true;
  });

  std::vector<std::string> lines;
  std::atomic<bool> finished{false};
  std::thread attacker([&] {
    test::NodeRun node(std::to_string(base) + " --seconds 8 --big-ids 300", "attack.js");
    while (auto line = node.nextLine()) {
      std::lock_guard lock(mutex);
      lines.push_back(*line);
    }
    finished = true;
  });
  ASSERT_TRUE(mainLoop->runUntil([&] { return finished.load(); }, 180s));
  attacker.join();
  audio.cancel();
  // After the last audio event, a mark: the listener stops once it arrives.
  service->serverPort().post(KeydownEvent("end", {KeyEventType::UP}));
  EXPECT_TRUE(mainLoop->runUntil(
      [&] {
        std::lock_guard lock(mutex);
        return goodEnded;
      },
      30s));
  listener.join();

  std::string report;
  for (const auto &line : lines) {
    EXPECT_FALSE(line.starts_with("error ")) << line;
    if (line.starts_with("result "))
      report = line.substr(7);
  }
  ASSERT_FALSE(report.empty()) << "the attack script gave no result";
  auto result = boost::json::parse(report).as_object();
  // Every audio event from the first it got to the last one posted, in order,
  // then the end mark: nothing lost, nothing reordered, not dropped.
  ASSERT_FALSE(goodIds.empty());
  EXPECT_EQ(goodIds.back(), "end") << "the well-behaved client was dropped";
  ASSERT_GT(goodIds.size(), 1u);
  const auto first = std::stoul(goodIds.front().substr(6));
  EXPECT_EQ(goodIds.size() - 1, posted - first) << "events from audio-" << first;
  for (std::size_t i = 0; i + 1 < goodIds.size(); ++i)
    ASSERT_EQ(goodIds[i], "audio-" + std::to_string(first + i));
  EXPECT_EQ(result["opened"].as_int64(), 200) << report;
  EXPECT_EQ(result["flooded"].as_int64(), 10000);
  EXPECT_GT(result["bigIdsSent"].as_int64(), 0);
  EXPECT_EQ(result["rebinding"].as_int64(), 403) << "a rebinding page opened the WebSocket";
  EXPECT_TRUE(result["neverReaderUpgraded"].as_bool());

  const auto peak = peakResidentBytes();
  std::cerr << "attack result: " << report << "; audio events posted: " << posted
            << ", received in order by the well-behaved client: " << goodIds.size() - 1
            << "; peak resident memory: " << (peak >> 20) << " MiB (bound "
            << (memoryBoundBytes >> 20) << " MiB)\n";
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
  EXPECT_GT(count, 100u);
  EXPECT_TRUE(log.contains("ws got event: {\"id\":\"flood-0\""));
  EXPECT_TRUE(log.contains("Refused a WebSocket connection from origin: http://evil.example:"));
  EXPECT_TRUE(log.contains("... (1048576 bytes in all)"));

  auto stopping = service->stop();
  mainLoop->runUntil([&] { return stopping.isDone(); }, 15s);
}

} // namespace
} // namespace qv
