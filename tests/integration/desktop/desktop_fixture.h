#pragma once
// The desktop sources against a real server service and real WebSocket
// clients, under the private Xvfb display with Qt's xcb platform.

#include "integration/server/test_clients.h"
#include "qt/qt_loop.h"
#include "service/server/server_service.h"
#include "support/captured_log.h"
#include "support/qt_test_support.h"
#include "support/temp_dir.h"
#include "views/audio/wire_sender.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <mutex>
#include <thread>

namespace qv::test {

inline QGuiApplication &guiApp() {
  static int argc = 1;
  static char name[] = "desktop_sources_tests";
  static char *argv[] = {name, nullptr};
  static QGuiApplication *app = new QGuiApplication(argc, argv);
  return *app;
}

// Reads the next `expected` messages of a client that the server already
// counts, on a thread of its own while the test pumps Qt's events.
class ClientReader {
public:
  ClientReader(std::unique_ptr<WsClient> client, std::size_t expected)
      : client_(std::move(client)), thread_([this, expected] {
          for (std::size_t i = 0; i < expected; ++i) {
            auto text = client_->readText(std::chrono::seconds(20));
            if (!text)
              break;
            std::lock_guard lock(mutex_);
            texts_.push_back(*text);
          }
          std::lock_guard lock(mutex_);
          done_ = true;
        }) {}
  ~ClientReader() { thread_.join(); }

  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return texts_.size();
  }
  // Pumps Qt's events until `n` messages came (false when the reader gave up).
  bool waitFor(std::size_t n) {
    pumpUntil([&] {
      std::lock_guard lock(mutex_);
      return texts_.size() >= n || done_;
    });
    return count() >= n;
  }
  boost::json::object message(std::size_t i) const {
    std::lock_guard lock(mutex_);
    return boost::json::parse(texts_.at(i)).as_object();
  }

private:
  std::unique_ptr<WsClient> client_;
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
  bool done_ = false;
  std::thread thread_;
};

class DesktopTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    guiApp();
    static auto loop = QtLoop::installOnMainThread();
  }
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb")
      GTEST_SKIP() << "needs Qt on the private X display (QT_QPA_PLATFORM=xcb)";
  }
  void TearDown() override {
    if (service) {
      auto stopped = service->stop();
      pumpUntil([&] { return stopped.isDone(); });
    }
  }

  void startServer() {
    ServerService::Options options;
    options.router.port = base;
    options.router.securePort = base + 1;
    options.router.deviceDescription = [] { return DeviceDescription{"id", "name"}; };
    auto task = ServerService::create(std::nullopt, staticDir.path(), options);
    ASSERT_TRUE(pumpUntil([&] { return task.isDone(); }));
    service = task.result();
    subscription = service->commands().subscribe([this](const ClientCommand &command) {
      ++commandsSeen;
      if (onCommand)
        onCommand(command);
    });
  }

  // What the controller's `send` does: post to the running service, or drop.
  WireSender sender() {
    return [this](AnyWireEvent event) {
      if (service)
        std::visit([&](auto &e) { service->serverPort().post(ServerThreadMessage(std::move(e))); },
                   event);
    };
  }

  static std::string copyTextCommand() {
    return R"({"id":")" + makeEventId() +
           R"(","payload":"","type":"client-copy-text-command","wsEventType":"client-copy-text-command"})";
  }

  // Connects a client and waits until the server has taken its first text, so
  // every event from now on reaches it; then reads `expected` messages.
  std::unique_ptr<ClientReader> connectReader(std::size_t expected) {
    auto client = std::make_unique<WsClient>(service->port(), false);
    auto before = commandsSeen;
    auto handler = std::move(onCommand);
    client->sendText(copyTextCommand());
    EXPECT_TRUE(pumpUntil([&] { return commandsSeen == before + 1; }));
    onCommand = std::move(handler);
    return std::make_unique<ClientReader>(std::move(client), expected);
  }

  // Sends a copy-text command from a second client and waits for its arrival.
  void sendCopyTextCommand() {
    WsClient client(service->port(), false);
    auto before = commandsSeen;
    client.sendText(copyTextCommand());
    EXPECT_TRUE(pumpUntil([&] { return commandsSeen == before + 1; }));
  }

  CapturedLog log;
  TempDir staticDir;
  TempDir logDir;
  int base = findFreePorts(4);
  std::shared_ptr<ServerService> service;
  Subscription subscription;
  std::size_t commandsSeen = 0;
  std::function<void(const ClientCommand &)> onCommand;
};

inline std::string payloadText(const boost::json::object &message) {
  return boost::json::serialize(message.at("payload"));
}

} // namespace qv::test
