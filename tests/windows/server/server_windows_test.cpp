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
#include <sstream>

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

// A Linux program started from the test, its output going to a file. The
// shell reports its process id first, so the program can be ended.
class LinuxPeer {
public:
  LinuxPeer(const test::TempDir &dir, const std::string &name, const std::string &command)
      : output_(dir / (name + ".out")) {
    std::ofstream(output_).flush();
    auto file = "'" + test::linuxPath(output_) + "'";
    std::string script = "echo $$ >> " + file + "; exec " + command + " >> " + file + " 2>&1";
    if (HANDLE process = test::startProgram(L"/bin/sh -c " + test::quoteArgument(toWide(script))))
      CloseHandle(process);
  }
  ~LinuxPeer() {
    auto all = lines();
    if (!all.empty() && !all[0].empty())
      test::runLinuxShell("kill " + all[0] + " 2>/dev/null; true");
  }
  LinuxPeer(const LinuxPeer &) = delete;
  LinuxPeer &operator=(const LinuxPeer &) = delete;

  // The complete lines written so far, the process id first.
  std::vector<std::string> lines() const {
    std::ifstream in(output_, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    std::vector<std::string> result;
    std::string text = content.str();
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      result.push_back(text.substr(at, end - at));
    return result;
  }

  // The output lines after the process id once `done` holds for them (or the
  // limit, which only keeps a broken test from hanging, has passed).
  std::vector<std::string>
  outputWhen(const std::function<bool(const std::vector<std::string> &)> &done,
             std::chrono::milliseconds limit = 20s) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto all = lines();
      std::vector<std::string> output(all.empty() ? all.end() : all.begin() + 1, all.end());
      if (done(output) || std::chrono::steady_clock::now() > deadline)
        return output;
      Sleep(10);
    }
  }

private:
  std::filesystem::path output_;
};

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

TEST_F(ServerUnderWineTest, APortHeldByALinuxProgramMovesTheServerOneUp) {
  int base = findFreePorts(3);
  LinuxPeer holder(dir, "holder",
                   node("tests/windows/server/linux_peer.js", "hold " + std::to_string(base)));
  auto said = holder.outputWhen([](const auto &lines) {
    return hasLineStartingWith(lines, "listening") || hasLineStartingWith(lines, "error");
  });
  ASSERT_TRUE(hasLineStartingWith(said, "listening")) << ::testing::PrintToString(said);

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
  LinuxPeer client(dir, "ws",
                   node("tests/node/ws_client.js", "ws://127.0.0.1:" + std::to_string(base) +
                                                       "/ws --expect 1 --timeout 20000"));
  auto opened = client.outputWhen([](const auto &lines) {
    return hasLineStartingWith(lines, "open") || hasLineStartingWith(lines, "close") ||
           hasLineStartingWith(lines, "timeout");
  });
  ASSERT_EQ(opened, std::vector<std::string>{"open permessage-deflate"});
  ASSERT_TRUE(test::dispatchMessagesUntil(
      [&] { return server.run([&] { return router->socketCount(); }) == 1; }));

  server.run([&] { router->broadcast(ClipboardTextEvent("id-7", {"from wine"}).toJson()); });
  auto said = client.outputWhen(
      [](const auto &lines) { return lines.size() >= 3 || hasLineStartingWith(lines, "timeout"); });
  EXPECT_EQ(
      said,
      (std::vector<std::string>{
          "open permessage-deflate",
          R"(message {"id":"id-7","payload":{"text":"from wine"},"type":null,"wsEventType":"clipboard-text-event"})",
          "close 1000"}));
}

} // namespace
} // namespace qv
