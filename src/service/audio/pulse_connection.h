#pragma once
// One connection to the PulseAudio server with a main loop of its own, used on
// one thread only. Waiting means iterating that loop on the calling thread.
// A failure throws AudioEngineError with the server's error as a negative code.

#include <chrono>
#include <functional>
#include <string>

struct pa_context;
struct pa_mainloop;
struct pa_operation;

namespace qv {

class PulseConnection {
public:
  // How long one wait for the server may take: a server that stopped
  // answering fails the step (with PA_ERR_TIMEOUT) instead of holding the
  // thread.
  static constexpr std::chrono::milliseconds defaultReplyTimeout{5000};

  // Connects to the user's server (never starts one); `message` names the step
  // in a failure.
  PulseConnection(const std::string &clientName, const std::string &message,
                  std::chrono::milliseconds replyTimeout = defaultReplyTimeout);
  ~PulseConnection();
  PulseConnection(const PulseConnection &) = delete;
  PulseConnection &operator=(const PulseConnection &) = delete;

  pa_context *context() const { return context_; }

  // Iterates the loop until `done()`; fails with `message` when the connection
  // breaks first or the reply time-out passes.
  void waitUntil(const std::function<bool()> &done, const std::string &message);
  // Waits for `operation` (null when starting it failed) and releases it.
  void complete(pa_operation *operation, const std::string &message);
  // Dispatches what has arrived without waiting.
  void dispatchPending();

  // The server's last error as a negative code.
  int errorCode() const;
  [[noreturn]] void fail(const std::string &message) const;

private:
  std::chrono::milliseconds replyTimeout_;
  pa_mainloop *mainloop_ = nullptr;
  pa_context *context_ = nullptr;
};

} // namespace qv
