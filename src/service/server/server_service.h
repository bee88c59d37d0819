#pragma once
// ServerService: the main thread's handle on the server thread.
//
// `create` starts a server thread that builds a ServerRouter and opens its
// listeners, and yields the running service once the thread reports that it
// listens (or fails after the start time-out). Wire events posted to
// `serverPort` are written once on the server thread and sent to every client;
// client texts come back to the main thread, are parsed, filtered for
// repeated ids and published on `commands`. `stop` asks the thread to close
// the listeners and ends it.
//
// A start that fails or times out ends its server thread, so no server keeps
// ports without an owner; a server thread that still gets its listeners open
// after that closes them again at once.

#include "core/feed.h"
#include "core/loop_thread.h"
#include "core/port.h"
#include "core/task.h"
#include "core/timer.h"
#include "service/server/command_intake.h"
#include "service/server/server_messages.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qv {

class Logger;

class ServerService : public std::enable_shared_from_this<ServerService> {
public:
  // The server thread's entry; what it returns is kept until the thread ends.
  using Entry = std::function<std::shared_ptr<void>(const ServerStartRequest &)>;

  struct Options {
    ServerRouter::Options router;
    EventLoop::Duration startTimeout = std::chrono::seconds(10);
    EventLoop::Duration stopTimeout = std::chrono::seconds(10);
    // What the server thread runs with its start request (runServerThread).
    Entry entry;
  };

  // Starts the server on a new thread; on the main thread. Fails with "Failed
  // to create server" when the thread does not answer within the start time-out,
  // or with "Failed to start server with error: " + the start error.
  static Task<std::shared_ptr<ServerService>>
  create(std::optional<Certificate> certificate, std::filesystem::path directory, Options options);
  static Task<std::shared_ptr<ServerService>> create(std::optional<Certificate> certificate,
                                                     std::filesystem::path directory);

  ~ServerService();
  ServerService(const ServerService &) = delete;
  ServerService &operator=(const ServerService &) = delete;

  // Completes once the server thread reports its listeners closed, or after
  // the stop time-out (the thread is ended then, and `isRunning` stays true).
  Task<void> stop();

  const Port<ServerThreadMessage> &serverPort() const { return serverPort_; }
  Feed<ClientCommand> &commands() { return commands_; }
  int port() const { return port_; }
  bool isRunning() const { return isRunning_; }
  LoopThread &serverThread() { return *serverThread_; }
  const QueueSet &recentIds() const { return intake_.recentIds(); }

  // The command intake for one client text.
  void onCommandEvent(const std::string &text);

private:
  explicit ServerService(Options options);
  Task<std::shared_ptr<ServerService>> beginStart(std::optional<Certificate> certificate,
                                                  std::filesystem::path directory);
  void onServiceMessage(const ServerServiceMessage &message);
  void abandonStart();
  Completer<std::shared_ptr<ServerService>> settleStart();

  Options options_;
  std::shared_ptr<EventLoop> loop_;
  Logger &logger_;
  std::unique_ptr<LoopThread> serverThread_;
  Port<ServerThreadMessage> serverPort_;
  Feed<ServerServiceMessage> events_;
  std::unique_ptr<Mailbox<ServerServiceMessage>> mailbox_;
  Feed<ClientCommand> commands_;
  CommandIntake intake_;                                              // holds recentIds
  std::optional<Completer<std::shared_ptr<ServerService>>> starting_; // while starting
  Timer startTimer_;
  int port_ = 0;
  bool isRunning_ = false;
  bool exists_ = false; // the start completed with this service
};

// The server thread's entry: builds the router, subscribes to its client
// messages and to the thread's own queue, opens the listeners and reports.
// Returns what the thread must keep for its life.
std::shared_ptr<void> runServerThread(const ServerStartRequest &request);

// Sends one wire event to every client; false (and nothing logged) when it
// cannot be written or sent.
bool tryForwardEvent(ServerRouter &router, const ServerThreadMessage &message);

} // namespace qv
