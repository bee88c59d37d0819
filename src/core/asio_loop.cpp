/*
 * Runs an EventLoop on an Asio io_context: posts become Asio handlers, timers wrap steady_timer,
 * and run drives the context on the calling thread. The stopped flag, set by stop, makes posted
 * tasks and timers drop their work even if the context still dispatches them. Failures thrown by
 * tasks are caught in run, handed to the failure handler, and then the context runs again.
 */
#include "core/asio_loop.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdio>

namespace qv {

namespace {

class AsioTimer : public EventLoop::TimerSource {
public:
  AsioTimer(boost::asio::io_context &context, EventLoop::Duration delay, bool periodic,
            EventLoop::Task task, const std::atomic<bool> &loopStopped)
      : state_(std::make_shared<State>(context, delay, periodic, std::move(task), loopStopped)) {
    arm(state_);
  }
  // Cancelling alone is not enough, because a completion already queued still runs; alive tells it
  // to do nothing.
  ~AsioTimer() override {
    state_->alive = false;
    state_->timer.cancel();
  }

private:
  struct State {
    State(boost::asio::io_context &context, EventLoop::Duration d, bool p, EventLoop::Task t,
          const std::atomic<bool> &s)
        : timer(context), delay(d), periodic(p), task(std::move(t)), loopStopped(s) {}
    boost::asio::steady_timer timer;
    EventLoop::Duration delay;
    bool periodic;
    EventLoop::Task task;
    const std::atomic<bool> &loopStopped; // the loop owns the timer's io_context
    bool alive = true;
  };

  static void arm(const std::shared_ptr<State> &state) {
    // A timer that was never armed has the zero expiry, so the first wait counts from now; later
    // periods count from the previous expiry, so lateness does not accumulate.
    if (state->periodic && state->timer.expiry() != boost::asio::steady_timer::time_point{})
      state->timer.expires_at(state->timer.expiry() + state->delay);
    else
      state->timer.expires_after(state->delay);
    state->timer.async_wait([state](const boost::system::error_code &error) {
      if (error || !state->alive || state->loopStopped)
        return;
      // Re-arming before the task runs lets the task cancel the timer it is running on.
      if (state->periodic)
        arm(state);
      auto task = state->task; // the task may cancel (destroy) this timer
      task();
    });
  }

  std::shared_ptr<State> state_;
};

} // namespace

// The concurrency hint of 1 tells Asio that only one thread runs this context.
AsioLoop::AsioLoop() : context_(std::make_unique<boost::asio::io_context>(1)) {}

AsioLoop::~AsioLoop() = default;

// A stopped io_context may still run a handler that was ready when it was
// stopped (it does on Windows), so each task checks the loop once more.
void AsioLoop::post(Task task) {
  if (stopped_)
    return;
  boost::asio::post(*context_, [&stopped = stopped_, task = std::move(task)] {
    if (!stopped)
      task();
  });
}

std::unique_ptr<EventLoop::TimerSource> AsioLoop::schedule(Duration delay, bool periodic,
                                                           Task task) {
  return std::make_unique<AsioTimer>(*context_, delay, periodic, std::move(task), stopped_);
}

void AsioLoop::run() {
  EventLoop::Scope scope(shared_from_this());
  // The work guard keeps run from returning while the queue is empty, so it returns only on stop
  // or when a task throws.
  auto guard = boost::asio::make_work_guard(*context_);
  while (!stopped_) {
    // The edge of every task on this thread: a failure ends that task only.
    try {
      context_->run();
    } catch (const std::exception &e) {
      reportFailure(e.what());
      continue; // the io_context can run again after a handler failed
    } catch (...) {
      reportFailure("unknown error");
      continue;
    }
    if (!stopped_)
      context_->restart();
  }
}

void AsioLoop::onFailure(std::function<void(const std::string &)> handler) {
  failureHandler_ = std::move(handler);
}

void AsioLoop::reportFailure(const std::string &text) noexcept {
  // Nothing escapes from here: a throwing handler is ignored, so the loop keeps running.
  try {
    if (failureHandler_)
      failureHandler_(text);
    else
      std::fprintf(stderr, "Failed to run a task: %s\n", text.c_str());
  } catch (...) {
  }
}

bool AsioLoop::runUntil(const std::function<bool()> &done, Duration limit) {
  EventLoop::Scope scope(shared_from_this());
  auto guard = boost::asio::make_work_guard(*context_);
  auto deadline = Clock::now() + limit;
  while (!done()) {
    auto left = deadline - Clock::now();
    if (left <= Duration::zero() || stopped_)
      return done();
    // Waits in slices of at most 10 ms so that done() is checked often; a 25 ms limit gives waits
    // of up to 10, 10 and 5 ms.
    context_->run_one_for(std::min<Duration>(left, std::chrono::milliseconds(10)));
    if (context_->stopped() && !stopped_)
      context_->restart();
  }
  return true;
}

void AsioLoop::stop() {
  // The flag is set before the context stops, so tasks it still dispatches see it.
  stopped_ = true;
  context_->stop();
}

} // namespace qv
