#pragma once
// The messages between the main thread's ServerService and the server thread.
// Each is a plain record, copied when posted.

#include "core/port.h"
#include "service/server/certificate.h"
#include "service/server/server_router.h"
#include "service/server/wire.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace qv {

// Main to server thread: close the listeners.
struct ServerStopRequestEvent {};

// What the server thread's queue takes: a stop request or a wire event to send.
using ServerThreadMessage =
    std::variant<ServerStopRequestEvent, AudioDataEvent, ClipboardImageEvent, ClipboardTextEvent,
                 KeydownEvent, AudioStreamErrorEvent>;

// Server thread to main: the listeners are open.
struct ServerReadyEvent {
  int port = 0;                       // the HTTP port in use
  Port<ServerThreadMessage> sendPort; // the server thread's queue
};

// Server thread to main: the listeners failed to open.
struct ServerStartFailedEvent {
  std::string message;
};

// Server thread to main: one text message from a web client, as it was sent.
// Its receipt is let go once the main thread has handled it, which lets the
// client's connection read on (a connection stops reading while too many of its
// messages wait here).
struct ServerReceivedCommand {
  std::string event;
  std::shared_ptr<const void> receipt;
};

// Server thread to main: the listeners are closed.
struct ServerStopSuccessEvent {};

using ServerServiceMessage = std::variant<ServerReadyEvent, ServerStartFailedEvent,
                                          ServerReceivedCommand, ServerStopSuccessEvent>;

// The server thread's start argument.
struct ServerStartRequest {
  Port<ServerServiceMessage> sendPort; // the main thread's queue for this service
  std::optional<Certificate> certificate;
  std::filesystem::path directory; // the static folder
  ServerRouter::Options options;
};

} // namespace qv
