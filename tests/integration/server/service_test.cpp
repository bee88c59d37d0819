/*
 * Integration tests that start a ServerService on a per-test range of free local ports and drive
 * it with WebSocket and HTTP test clients. They check what reaches subscribers, what is logged,
 * and that threads, descriptors and ports are given back. The fixture's AsioLoop is run only by
 * runUntil and finish, so work posted to that loop is handled while a test waits in one of them.
 * Commands are gathered by subscribing a vector before any client sends. Clean-up checks compare
 * thread and descriptor counts read from /proc before and after.
 */
#include "core/asio_loop.h"
#include "service/server/server_service.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "test_clients.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <future>

namespace qv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Counts the entries of a directory by iterating it. The callers point it at /proc/self/task and
// /proc/self/fd to measure this process's live threads and open descriptors.
std::size_t countEntries(const char *folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto &entry : fs::directory_iterator(folder))
    ++n;
  return n;
}
std::size_t threadCount() {
  return countEntries("/proc/self/task");
}
std::size_t fdCount() {
  return countEntries("/proc/self/fd");
}

// Only the id varies, so repeating an id exercises duplicate detection. The duplicate log line
// quotes this exact string, which the log assertions rebuild by calling it again.
std::string copyText(const std::string &id) {
  return R"({"id":")" + id +
         R"(","payload":"","type":"client-copy-text-command","wsEventType":"client-copy-text-command"})";
}

class ServiceTest : public ::testing::Test {
protected:
  // The plain listener starts at base and the secure one at base + 1. findFreePorts reserved 12
  // consecutive ports from base, which covers every port these tests block or probe.
  ServerService::Options options() {
    ServerService::Options o;
    o.router.port = base;
    o.router.securePort = base + 1;
    o.router.deviceDescription = [] { return DeviceDescription{"id", "name"}; };
    return o;
  }

  // Pumps the main loop until done returns true or the limit passes. It returns false on time-out
  // so callers can assert on it.
  bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 10s) {
    return mainLoop->runUntil(done, limit);
  }

  // A task that is still running after 30 s is recorded as a non-fatal failure and is still
  // returned to the caller.
  template <class T> Task<T> finish(Task<T> task) {
    EXPECT_TRUE(runUntil([&] { return task.isDone(); }, 30s));
    return task;
  }

  std::shared_ptr<ServerService> create(ServerService::Options o) {
    // result() rethrows a failed creation, as the failing-create tests rely on.
    return finish(ServerService::create(std::nullopt, staticDir.path(), std::move(o))).result();
  }
  std::shared_ptr<ServerService> create() { return create(options()); }

  // Connects a client and waits until the server counts it (its first command arrived).
  std::unique_ptr<test::WsClient> connect(ServerService &service,
                                          std::vector<ClientCommand> &commands) {
    auto client = std::make_unique<test::WsClient>(service.port(), false);
    auto before = commands.size();
    // A fresh id means this command can never be dropped as a duplicate. Waiting for the count to
    // grow by one proves the server has accepted and read the socket before the test posts events
    // to it.
    client->sendText(copyText("hello-" + makeEventId()));
    EXPECT_TRUE(runUntil([&] { return commands.size() == before + 1; }));
    return client;
  }

  Subscription collect(ServerService &service, std::vector<ClientCommand> &commands) {
    // The lambda holds commands by reference, so the vector and the returned Subscription must
    // both live as long as commands are expected.
    return service.commands().subscribe(
        [&commands](const ClientCommand &command) { commands.push_back(command); });
  }

  test::LogCapture log;
  // Members are built in declaration order, so mainLoop exists before scope is constructed from
  // it, and log is capturing before anything starts.
  std::shared_ptr<AsioLoop> mainLoop = std::make_shared<AsioLoop>();
  EventLoop::Scope scope{mainLoop};
  test::TempDir staticDir;
  int base = test::findFreePorts(12);
};

// A raw screenshot command must come out as the matching variant alternative with its id kept. The
// service must also report the first port of the range.
TEST_F(ServiceTest, ACommandFromAClientArrivesParsed) {
  auto service = create();
  EXPECT_TRUE(service->isRunning());
  EXPECT_EQ(service->port(), base);
  std::vector<ClientCommand> commands;
  auto subscription = collect(*service, commands);
  test::WsClient client(service->port(), false);
  client.sendText(
      R"({"id":"s1","payload":"","type":"client-screenshot-command","wsEventType":"client-screenshot-command"})");
  ASSERT_TRUE(runUntil([&] { return commands.size() == 1; }));
  ASSERT_TRUE(std::holds_alternative<ClientScreenShotCommand>(commands[0]));
  EXPECT_EQ(std::get<ClientScreenShotCommand>(commands[0]).id, "s1");
}

// The second "same" is dropped and logged once with its full text. The accepted commands are
// therefore "same" and then "next".
TEST_F(ServiceTest, TheSameTextTwiceIsCarriedOutOnce) {
  auto service = create();
  std::vector<ClientCommand> commands;
  auto subscription = collect(*service, commands);
  test::WsClient client(service->port(), false);
  client.sendText(copyText("same"));
  client.sendText(copyText("same"));
  client.sendText(copyText("next"));
  ASSERT_TRUE(runUntil([&] { return commands.size() == 2; }));
  EXPECT_EQ(std::get<ClientCopyTextCommand>(commands[1]).id, "next");
  EXPECT_EQ(log.count("duplicate event: " + copyText("same")), 1u);
}

// Accepted commands are X, 0..998, 999, X, end, that is 1 + 999 + 1 + 1 + 1 = 1003. The middle X
// still falls within the last 1000 ids and is dropped. The third X is carried out at index 1001.
TEST_F(ServiceTest, TheLast1000IdsAreRemembered) {
  auto service = create();
  std::vector<ClientCommand> commands;
  auto subscription = collect(*service, commands);
  test::WsClient client(service->port(), false);
  client.sendText(copyText("X"));
  for (int i = 0; i < 999; ++i)
    client.sendText(copyText(std::to_string(i)));
  client.sendText(copyText("X")); // 999 further ids: still a duplicate
  client.sendText(copyText("999"));
  client.sendText(copyText("X")); // 1000 further ids: carried out again
  client.sendText(copyText("end"));
  ASSERT_TRUE(runUntil([&] { return commands.size() == 1003; }));
  EXPECT_EQ(std::get<ClientCopyTextCommand>(commands[1001]).id, "X");
  EXPECT_EQ(log.count("duplicate event: " + copyText("X")), 1u);
}

// A keydown-event sent by a client is neither forwarded nor reported as a parse error, but its id
// is remembered. A copy-text command reusing that id is then logged as a duplicate, so only "done"
// arrives.
TEST_F(ServiceTest, KeydownTypedMessageIsAcceptedSilentlyAndRemembered) {
  auto service = create();
  std::vector<ClientCommand> commands;
  auto subscription = collect(*service, commands);
  test::WsClient client(service->port(), false);
  client.sendText(
      R"({"id":"k","payload":"","type":"keydown-event","wsEventType":"keydown-event"})");
  client.sendText(copyText("k"));
  client.sendText(copyText("done"));
  ASSERT_TRUE(runUntil([&] { return commands.size() == 1; }));
  EXPECT_EQ(std::get<ClientCopyTextCommand>(commands[0]).id, "done");
  EXPECT_TRUE(log.contains("duplicate event: " + copyText("k")));
  EXPECT_FALSE(log.contains("failed to parse command"));
}

// The first id-less text fails to parse. Repeating the same text is logged as a duplicate instead
// of a second parse error. Invalid JSON gives a parse error too, and a later valid command still
// arrives.
TEST_F(ServiceTest, IdLessCommandsGiveOneParseErrorAndOneDuplicate) {
  auto service = create();
  std::vector<ClientCommand> commands;
  auto subscription = collect(*service, commands);
  test::WsClient client(service->port(), false);
  std::string idLess =
      R"({"payload":"","type":"client-copy-text-command","wsEventType":"client-copy-text-command"})";
  client.sendText(idLess);
  client.sendText(idLess);
  client.sendText("not json at all");
  client.sendText(copyText("still-working"));
  ASSERT_TRUE(runUntil([&] { return commands.size() == 1; }));
  EXPECT_EQ(log.count("failed to parse command from client: " + idLess + ", "), 1u);
  EXPECT_EQ(log.count("duplicate event: " + idLess), 1u);
  EXPECT_TRUE(log.contains("failed to parse command from client: not json at all, "));
  EXPECT_EQ(std::get<ClientCopyTextCommand>(commands[0]).id, "still-working");
}

// The broken event must never reach the client, and the keydown posted after it must still arrive
// next. Comparing data[10] exactly checks that the float sample, widened to double, survives the
// JSON round trip.
TEST_F(ServiceTest, AudioEventsReachAClientAndUnwritableOnesAreDropped) {
  auto service = create();
  std::vector<ClientCommand> commands;
  auto subscription = collect(*service, commands);
  auto client = connect(*service, commands);

  std::vector<float> block(1024);
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<float>(std::sin(static_cast<double>(i) / 10));
  service->serverPort().post(AudioDataEvent("first", {AudioType::MIC, block}));
  auto broken = block;
  // NaN is a value that JSON numbers cannot represent.
  broken[7] = std::nanf("");
  service->serverPort().post(AudioDataEvent("broken", {AudioType::SYSTEM, broken}));
  service->serverPort().post(KeydownEvent("after", {KeyEventType::PRIMARY}));

  auto first = client->readText();
  ASSERT_TRUE(first);
  auto event = boost::json::parse(*first).as_object();
  EXPECT_EQ(event["id"], "first");
  const auto &data = event["payload"].as_object()["data"].as_array();
  ASSERT_EQ(data.size(), 1024u);
  EXPECT_EQ(data[10].to_number<double>(), static_cast<double>(block[10]));
  auto next = client->readText();
  ASSERT_TRUE(next);
  EXPECT_EQ(boost::json::parse(*next).as_object()["id"], "after");
}

// Listeners hold base..base+9, so a create with a certificate must fail with a message naming the
// range. Afterwards the thread count must return to the baseline, and base + 10 and base + 11 must
// not be left bound.
TEST_F(ServiceTest, CreateFailsWhenEveryPortIsTakenAndLeavesNothingBehind) {
  auto threads = threadCount();
  std::vector<std::unique_ptr<test::PortBlocker>> blockers;
  for (int p = base; p < base + 10; ++p)
    blockers.push_back(std::make_unique<test::PortBlocker>(p));
  auto task =
      finish(ServerService::create(generateLocalCertificate(), staticDir.path(), options()));
  try {
    task.result();
    FAIL() << "create should fail";
  } catch (const std::exception &e) {
    EXPECT_EQ(std::string(e.what()),
              "Failed to start server with error: Exception: Failed to listen to " +
                  std::to_string(base) + " ~ " + std::to_string(base + 10));
  }
  EXPECT_TRUE(test::eventually([&] { return threadCount() == threads; }));
  EXPECT_TRUE(test::portIsFree(base + 10));
  EXPECT_TRUE(test::portIsFree(base + 11));
}

// The posted task blocks the server thread's loop until release is set, so stop gets no answer.
// With a 100 ms stopTimeout, stop still completes without error. Once released, the thread must
// exit and free the port.
TEST_F(ServiceTest, StopOfAThreadThatNeverAnswersCompletesAfterItsTimeOut) {
  auto threads = threadCount();
  auto o = options();
  o.stopTimeout = 100ms;
  auto service = create(o);
  std::promise<void> release;
  auto released = release.get_future().share();
  service->serverThread().loop()->post([released] { released.wait(); });
  auto stopped = finish(service->stop());
  EXPECT_NO_THROW(stopped.result());
  EXPECT_TRUE(service->isRunning()) << "a timed-out stop leaves isRunning as it was";
  release.set_value();
  EXPECT_TRUE(test::eventually([&] { return threadCount() == threads; }));
  EXPECT_TRUE(test::eventually([&] { return test::portIsFree(base); }));
}

// The entry blocks until the gate opens, so the start outlasts its 50 ms limit and create fails.
// Opening the gate lets the server start late. The service must then log and close that port, and
// the thread count must return to the baseline.
TEST_F(ServiceTest, AStartThatTimesOutEndsItsLateServer) {
  auto threads = threadCount();
  auto o = options();
  o.startTimeout = 50ms;
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  o.entry = [opened](const ServerStartRequest &request) {
    opened.wait();
    return runServerThread(request);
  };
  auto task = finish(ServerService::create(std::nullopt, staticDir.path(), o));
  try {
    task.result();
    FAIL() << "create should time out";
  } catch (const std::exception &e) {
    EXPECT_EQ(std::string(e.what()), "Failed to create server");
  }
  gate.set_value();
  EXPECT_TRUE(test::eventually([&] {
    return log.contains("Server started after its start had timed out; closing port " +
                        std::to_string(base));
  }));
  EXPECT_TRUE(test::eventually([&] { return threadCount() == threads; }));
  EXPECT_TRUE(test::portIsFree(base));
}

// Baselines are taken after a full warm-up start and stop. Twenty rounds of start, serve one event
// and stop must then each reuse base and leave no extra threads or descriptors.
TEST_F(ServiceTest, RestartsReuseThePortsAndLeakNothing) {
  {
    auto warmUp = create();
    finish(warmUp->stop());
    // Ending a thread never waits for it: let the warm-up's leave before counting.
    ASSERT_TRUE(warmUp->serverThread().finishedWithin(5s));
  }
  auto threads = threadCount();
  auto fds = fdCount();
  for (int round = 0; round < 20; ++round) {
    auto service = create();
    ASSERT_EQ(service->port(), base) << "round " << round;
    std::vector<ClientCommand> commands;
    auto subscription = collect(*service, commands);
    auto client = connect(*service, commands);
    service->serverPort().post(ClipboardTextEvent("t", {"round"}));
    ASSERT_TRUE(client->readText());
    // The weak_ptr shows that, after stop and reset, nothing else keeps the service alive.
    std::weak_ptr<ServerService> stopped = service;
    finish(service->stop());
    EXPECT_FALSE(service->isRunning());
    service.reset();
    EXPECT_TRUE(stopped.expired()) << "nothing keeps a stopped service";
    EXPECT_TRUE(log.contains("Server stopped"));
  }
  // At most: a thread that said it has ended may still be leaving when counted.
  EXPECT_TRUE(test::eventually([&] { return threadCount() <= threads; }))
      << threadCount() << " vs " << threads;
  EXPECT_TRUE(test::eventually([&] { return fdCount() == fds; })) << fdCount() << " vs " << fds;
}

// With a certificate, /health answers on base over plain HTTP and on base + 1 over TLS. An empty
// authority makes the client skip verification.
TEST_F(ServiceTest, SecureServerServesBothListeners) {
  auto task =
      finish(ServerService::create(generateLocalCertificate(), staticDir.path(), options()));
  auto service = task.result();
  EXPECT_EQ(test::httpRequest(base, false, "GET", "/health").status, 200);
  EXPECT_EQ(test::httpRequest(base + 1, true, "GET", "/health").status, 200);
  finish(service->stop());
}

} // namespace
} // namespace qv
