/*
 * Wraps one libpulse main loop and context so that every server round-trip runs to completion on
 * the calling thread. The constructor connects and waits for READY; waitUntil iterates the loop
 * until a predicate holds, and complete builds on it while dispatchPending iterates without
 * waiting. Failures read the context's error through errorCode and throw AudioEngineError.
 */
#include "service/audio/pulse_connection.h"

#include "service/audio/audio_engine.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

namespace qv {

namespace {
// Bounds one non-waiting dispatch, so a flooding server cannot hold a pass.
constexpr int maxDispatchRounds = 64;
} // namespace

PulseConnection::PulseConnection(const std::string &clientName, const std::string &message,
                                 std::chrono::milliseconds replyTimeout)
    : replyTimeout_(replyTimeout) {
  mainloop_ = pa_mainloop_new();
  // Before a context exists there is no server error to read, so these two failures use
  // PA_ERR_INTERNAL.
  if (!mainloop_)
    throw AudioEngineError(-PA_ERR_INTERNAL, message);
  context_ = pa_context_new(pa_mainloop_get_api(mainloop_), clientName.c_str());
  if (!context_) {
    pa_mainloop_free(mainloop_);
    throw AudioEngineError(-PA_ERR_INTERNAL, message);
  }
  try {
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      fail(message);
    waitUntil([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; }, message);
  } catch (...) {
    pa_context_unref(context_);
    pa_mainloop_free(mainloop_);
    throw;
  }
}

PulseConnection::~PulseConnection() {
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  pa_mainloop_free(mainloop_);
}

void PulseConnection::waitUntil(const std::function<bool()> &done, const std::string &message) {
  using Clock = std::chrono::steady_clock;
  // One deadline for the whole wait: many short iterations together still end after replyTimeout_.
  const auto deadline = Clock::now() + replyTimeout_;
  while (!done()) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
      fail(message);
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      throw AudioEngineError(-PA_ERR_TIMEOUT, message);
    // One iteration that waits at most until the deadline.
    if (pa_mainloop_prepare(mainloop_, static_cast<int>(left.count())) < 0 ||
        pa_mainloop_poll(mainloop_) < 0 || pa_mainloop_dispatch(mainloop_) < 0)
      fail(message);
  }
}

void PulseConnection::complete(pa_operation *operation, const std::string &message) {
  if (!operation)
    fail(message);
  try {
    waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; },
              message);
  } catch (...) {
    // Cancelling keeps the operation's callback from running later with userdata that points at
    // the caller's stack.
    pa_operation_cancel(operation);
    pa_operation_unref(operation);
    throw;
  }
  pa_operation_unref(operation);
}

void PulseConnection::dispatchPending() {
  for (int round = 0; round < maxDispatchRounds; ++round)
    if (pa_mainloop_iterate(mainloop_, 0, nullptr) <= 0)
      return;
}

int PulseConnection::errorCode() const {
  int error = pa_context_errno(context_);
  // A context that reports no error still yields a negative code.
  return error > 0 ? -error : -PA_ERR_UNKNOWN;
}

void PulseConnection::fail(const std::string &message) const {
  throw AudioEngineError(errorCode(), message);
}

} // namespace qv
