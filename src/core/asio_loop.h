#pragma once
// An EventLoop over an Asio io_context: the server thread's loop and each
// capture thread's own loop.

#include "core/event_loop.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace qv {

class AsioLoop : public EventLoop, public std::enable_shared_from_this<AsioLoop> {
public:
  AsioLoop();
  ~AsioLoop() override;

  void post(Task task) override;
  TimePoint now() const override { return Clock::now(); }
  std::unique_ptr<TimerSource> schedule(Duration delay, bool periodic, Task task) override;

  // Runs the loop on the calling thread until `stop`. Registers it as the
  // thread's current loop meanwhile. A task that fails is reported to the
  // failure handler and the loop goes on with the next one.
  void run();
  // Where `run` reports a task's failure (its text); call before `run`, on
  // the loop's thread. By default the text goes to standard error.
  void onFailure(std::function<void(const std::string &)> handler);
  // Runs the loop on the calling thread until `done()` is true or `limit`
  // passed; true when `done()`. For tests and small tools.
  bool runUntil(const std::function<bool()> &done, Duration limit);
  // Makes `run` return; tasks not yet run are dropped. Safe from any thread.
  void stop();
  bool stopped() const { return stopped_; }

  boost::asio::io_context &context() { return *context_; }

private:
  void reportFailure(const std::string &text) noexcept;

  std::unique_ptr<boost::asio::io_context> context_;
  std::atomic<bool> stopped_{false};
  std::function<void(const std::string &)> failureHandler_;
};

} // namespace qv
