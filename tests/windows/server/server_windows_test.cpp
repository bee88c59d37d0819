// The server on Windows sockets, under Wine, with Linux programs as its
// clients and as the other program that holds a port.

#include "service/platform/device_info.h"
#include "service/server/server_router.h"
#include "service/server/wire.h"
#include "support/log_capture.h"
#include "support/server_thread.h"
#include "support/temp_dir.h"
#include "windows/support/wine.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <fstream>
#include <random>

namespace qv {
namespace {

using namespace std::chrono_literals;

// The Linux path of the folder that holds the Linux peers' scripts.
const std::string sourceDir = QV_SOURCE_DIR;

class Winsock {
public:
  Winsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Winsock() { WSACleanup(); }
};

// Binds a new socket to 0.0.0.0:`port` with `option` set (0 for none);
// 0 when that worked, else the Winsock error.
int bindError(int port, int option) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET)
    return WSAGetLastError();
  int one = 1;
  if (option)
    setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char *>(&one), sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  int error =
      bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 ? 0 : WSAGetLastError();
  closesocket(s);
  return error;
}

// A first port such that `count` consecutive ports are free right now.
int findFreePorts(int count) {
  Winsock winsock;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 60000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    int base = pick(random);
    bool free = true;
    for (int p = base; p < base + count && free; ++p)
      free = bindError(p, 0) == 0;
    if (free)
      return base;
  }
  throw std::runtime_error("no free port range");
}

bool hasLineStartingWith(const std::vector<std::string> &lines, const std::string &prefix) {
  for (const auto &line : lines)
    if (line.starts_with(prefix))
      return true;
  return false;
}

std::string node(const std::string &script, const std::string &arguments) {
  std::string command;
  if (const char *modules = std::getenv("QV_NODE_MODULES"))
    command += "env NODE_PATH='" + std::string(modules) + "' ";
  return command + "node '" + sourceDir + "/" + script + "' " + arguments;
}

// One GET from a Linux client: its status and body.
std::pair<std::string, std::string> linuxGet(const test::TempDir &dir, int port,
                                             const std::string &path) {
  auto output = dir / "get.out";
  auto status = test::runLinuxShell(node("tests/windows/server/linux_peer.js",
                                         "get http://127.0.0.1:" + std::to_string(port) + path) +
                                    " > '" + test::linuxPath(output) + "' 2>&1");
  std::ifstream in(output);
  std::string statusLine, body;
  std::getline(in, statusLine);
  std::getline(in, body);
  if (status != 0)
    return {statusLine, ""};
  return {statusLine, body};
}

class ServerUnderWineTest : public ::testing::Test {
protected:
  void TearDown() override {
    server.run([&] { router.reset(); });
  }

  int start(int port) {
    ServerRouter::Options options;
    options.port = port;
    options.securePort = port + 1;
    return server.run([&] {
      router = std::make_unique<ServerRouter>(std::nullopt, dir.path(), options);
      return router->start();
    });
  }

  test::LogCapture log; // first: outlives the server thread
  test::TempDir dir;
  test::ServerThread server;
  std::unique_ptr<ServerRouter> router;
  Winsock winsock;
};

TEST_F(ServerUnderWineTest, HealthAndConfigAnswerALinuxClient) {
  int base = findFreePorts(2);
  ASSERT_EQ(start(base), base);
  EXPECT_TRUE(log.contains("Started http only server on port: " + std::to_string(base)));

  auto health = linuxGet(dir, base, "/HEALTH/");
  EXPECT_EQ(health.first, "status 200");
  EXPECT_EQ(health.second, R"({"data":{"ok":true},"success":true})");

  // The device description comes from this machine's registry.
  auto config = linuxGet(dir, base, "/config");
  EXPECT_EQ(config.first, "status 200");
  EXPECT_NE(config.second.find(R"("id":")" + readDeviceDescription().id + "\""), std::string::npos)
      << config.second;
  EXPECT_NE(config.second.find(R"("platform":"windows")"), std::string::npos) << config.second;
}

// The holder keeps the port while the test's folder exists.
TEST_F(ServerUnderWineTest, APortHeldByALinuxProgramMovesTheServerOneUp) {
  int base = findFreePorts(3);
  test::LinuxProcess holder(
      dir.path(), "holder",
      node("tests/windows/server/linux_peer.js",
           "hold " + std::to_string(base) + " '" + test::linuxPath(dir.path()) + "'"));
  auto said = holder.linesWhen([](const auto &lines) { return !lines.empty(); });
  ASSERT_EQ(said, std::vector<std::string>{"listening"});

  EXPECT_EQ(start(base), base + 1);
  EXPECT_EQ(log.count("Failed to listen to "), 1u);
  EXPECT_TRUE(log.contains("Failed to listen to " + std::to_string(base) + ", reason: "));
  EXPECT_TRUE(log.contains("Started http only server on port: " + std::to_string(base + 1)));
  EXPECT_EQ(linuxGet(dir, base + 1, "/health").first, "status 200");
}

// Windows lets a socket that asks for address reuse bind a port that another
// program listens on, unless that program holds it exclusively: the listener
// does, so another program's bind is refused as access denied.
TEST_F(ServerUnderWineTest, TheListenerHoldsItsPortExclusively) {
  int base = findFreePorts(2);
  ASSERT_EQ(start(base), base);
  for (int option : {0, SO_REUSEADDR, SO_EXCLUSIVEADDRUSE})
    EXPECT_EQ(bindError(base, option), WSAEACCES) << "option " << option;
  server.run([&] { router->stop(); });
  EXPECT_EQ(bindError(base, 0), 0) << "the port is free again once the server stopped";
}

TEST_F(ServerUnderWineTest, ALinuxWebSocketClientReceivesABroadcast) {
  int base = findFreePorts(2);
  ASSERT_EQ(start(base), base);
  test::LinuxProcess client(
      dir.path(), "ws",
      node("tests/node/ws_client.js",
           "ws://127.0.0.1:" + std::to_string(base) + "/ws --expect 1 --timeout 20000"));
  auto opened = client.linesWhen([](const auto &lines) {
    return hasLineStartingWith(lines, "open") || hasLineStartingWith(lines, "close") ||
           hasLineStartingWith(lines, "timeout");
  });
  ASSERT_EQ(opened, std::vector<std::string>{"open permessage-deflate"});
  ASSERT_TRUE(test::dispatchMessagesUntil(
      [&] { return server.run([&] { return router->socketCount(); }) == 1; }));

  server.run([&] { router->broadcast(ClipboardTextEvent("id-7", {"from wine"}).toJson()); });
  auto said = client.linesWhen([](const auto &lines) { return lines.size() >= 3; });
  EXPECT_EQ(
      said,
      (std::vector<std::string>{
          "open permessage-deflate",
          R"(message {"id":"id-7","payload":{"text":"from wine"},"type":null,"wsEventType":"clipboard-text-event"})",
          "close 1000"}));
}

} // namespace
} // namespace qv
