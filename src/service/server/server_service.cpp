#include "service/server/server_service.h"

#include "core/asio_loop.h"
#include "service/logger.h"
#include "service/server/client_text.h"

#include <stdexcept>

namespace qv {

namespace {

// What the server thread keeps for its life; the loop is held first, so it is
// let go last.
struct ServerThreadState {
  std::shared_ptr<EventLoop> loop;
  std::unique_ptr<ServerRouter> router;
  Subscription clientMessages;
  std::unique_ptr<Mailbox<ServerThreadMessage>> mailbox;
};

} // namespace

bool tryForwardEvent(ServerRouter &router, const ServerThreadMessage &message) {
  try {
    return std::visit(
        [&](const auto &event) {
          if constexpr (std::is_same_v<std::decay_t<decltype(event)>, ServerStopRequestEvent>) {
            return false;
          } else {
            router.broadcastText(event.toJsonText()); // JsonWriteError: dropped
            return true;
          }
        },
        message);
  } catch (...) {
    return false;
  }
}

std::shared_ptr<void> runServerThread(const ServerStartRequest &request) {
  auto state = std::make_shared<ServerThreadState>();
  state->loop = EventLoop::current();
  auto mainPort = request.sendPort;
  try {
    state->router =
        std::make_unique<ServerRouter>(request.certificate, request.directory, request.options);
    auto *router = state->router.get();
    state->clientMessages =
        router->clientMessages().subscribe([mainPort](const ClientText &message) {
          // The receipt travels along: the connection reads on once the main
          // thread is done with the text.
          mainPort.post(ServerReceivedCommand{message.text, message.receipt});
        });
    state->mailbox = std::make_unique<Mailbox<ServerThreadMessage>>(
        [router, mainPort](ServerThreadMessage message) {
          if (std::holds_alternative<ServerStopRequestEvent>(message)) {
            router->stop();
            mainPort.post(ServerStopSuccessEvent{});
          } else {
            tryForwardEvent(*router, message);
          }
        });
    int port = router->start();
    auto loop = std::dynamic_pointer_cast<AsioLoop>(state->loop);
    if (loop && loop->stopped()) {
      // The main thread stopped waiting and ended this thread meanwhile.
      threadLogger().error("Server started after its start had timed out; closing port " +
                           std::to_string(port));
      router->stop();
      return state;
    }
    mainPort.post(ServerReadyEvent{port, state->mailbox->port()});
  } catch (const std::exception &e) {
    state->router.reset();
    mainPort.post(ServerStartFailedEvent{
        std::string("Failed to start server with error: Exception: ") + e.what()});
  }
  return state;
}

ServerService::ServerService(Options options)
    : options_(std::move(options)), loop_(EventLoop::current()), logger_(threadLogger()),
      serverThread_(std::make_unique<LoopThread>()), events_(loop_), commands_(loop_),
      intake_(logger_) {
  if (!options_.entry)
    options_.entry = &runServerThread;
}

ServerService::~ServerService() {
  startTimer_.cancel();
  if (mailbox_)
    mailbox_->close();
  serverThread_->end();
}

Task<std::shared_ptr<ServerService>> ServerService::create(std::optional<Certificate> certificate,
                                                           std::filesystem::path directory) {
  return create(std::move(certificate), std::move(directory), Options{});
}

Task<std::shared_ptr<ServerService>> ServerService::create(std::optional<Certificate> certificate,
                                                           std::filesystem::path directory,
                                                           Options options) {
  auto service = std::shared_ptr<ServerService>(new ServerService(std::move(options)));
  auto started = service->beginStart(std::move(certificate), std::move(directory));
  try {
    co_return co_await started;
  } catch (...) {
    service->abandonStart();
    throw;
  }
}

Task<std::shared_ptr<ServerService>>
ServerService::beginStart(std::optional<Certificate> certificate, std::filesystem::path directory) {
  Completer<std::shared_ptr<ServerService>> completer;
  starting_ = completer;
  std::weak_ptr<ServerService> weak = shared_from_this();
  // The service listener sees each message first; `events` then carries it to
  // the other subscribers (a pending stop).
  mailbox_ = std::make_unique<Mailbox<ServerServiceMessage>>(
      [weak](ServerServiceMessage message) {
        if (auto self = weak.lock()) {
          self->onServiceMessage(message);
          self->events_.post(std::move(message));
        }
      },
      loop_);
  startTimer_ = Timer::once(*loop_, options_.startTimeout, [weak] {
    if (auto self = weak.lock(); self && self->starting_)
      self->settleStart().fail(std::runtime_error("Failed to create server"));
  });
  ServerStartRequest request{mailbox_->port(), std::move(certificate), std::move(directory),
                             options_.router};
  serverThread_->start(
      [entry = options_.entry, request = std::move(request),
       kept = std::make_shared<std::shared_ptr<void>>()] { *kept = entry(request); });
  return completer.task();
}

Completer<std::shared_ptr<ServerService>> ServerService::settleStart() {
  // The completer is let go at once: its result holds this service.
  auto completer = std::move(*starting_);
  starting_.reset();
  return completer;
}

void ServerService::abandonStart() {
  startTimer_.cancel();
  serverThread_->end();
  // Keep this service until what the thread posted before it ended has been
  // handled, so a late ready message is seen (and its server stopped).
  loop_->post([keep = shared_from_this()] {});
}

void ServerService::onServiceMessage(const ServerServiceMessage &message) {
  std::visit(
      [&](const auto &m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, ServerReadyEvent>) {
          if (starting_) {
            startTimer_.cancel();
            serverPort_ = m.sendPort;
            port_ = m.port;
            isRunning_ = true;
            exists_ = true;
            settleStart().complete(shared_from_this());
          } else if (!exists_) {
            logger_.error("Server started after its start had failed; stopping it on port " +
                          std::to_string(m.port));
            m.sendPort.post(ServerStopRequestEvent{});
            serverThread_->end();
          }
        } else if constexpr (std::is_same_v<M, ServerStartFailedEvent>) {
          if (starting_)
            settleStart().fail(std::runtime_error(m.message));
        } else if constexpr (std::is_same_v<M, ServerStopSuccessEvent>) {
          if (exists_) {
            isRunning_ = false;
            serverThread_->end();
          }
        } else if constexpr (std::is_same_v<M, ServerReceivedCommand>) {
          if (exists_)
            onCommandEvent(m.event);
        }
      },
      message);
}

void ServerService::onCommandEvent(const std::string &text) {
  if (auto command = intake_.onCommandEvent(text))
    commands_.post(std::move(*command));
}

Task<void> ServerService::stop() {
  auto self = shared_from_this();
  Completer<void> stopped;
  serverPort_.post(ServerStopRequestEvent{});
  auto subscription = events_.subscribe([stopped](const ServerServiceMessage &message) mutable {
    if (std::holds_alternative<ServerStopSuccessEvent>(message))
      stopped.complete();
  });
  auto timer =
      Timer::once(*loop_, options_.stopTimeout, [weak = weak_from_this(), stopped]() mutable {
        if (auto service = weak.lock(); service && service->isRunning_)
          service->serverThread_->end();
        stopped.complete();
      });
  co_await stopped.task();
}

} // namespace qv
