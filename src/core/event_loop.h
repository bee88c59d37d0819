#pragma once
// The loop a thread runs, behind one small portable interface.
//
// Every thread that runs a loop (Qt's on the main thread, an Asio io_context on
// the server thread, a capture thread's own) registers it as that thread's
// current loop. Feeds, timers and the per-thread logger find their loop through
// `EventLoop::current()`; tests drive a manual loop with virtual time instead.

#include <chrono>
#include <functional>
#include <memory>

namespace qv {

class EventLoop {
public:
  using Clock = std::chrono::steady_clock;
  using Duration = Clock::duration;
  using TimePoint = Clock::time_point;
  using Task = std::function<void()>;

  // A scheduled timer; destroying it cancels it. Owned by the loop's thread.
  class TimerSource {
  public:
    virtual ~TimerSource() = default;
  };

  virtual ~EventLoop() = default;

  // Queues `task` to run on the loop's thread. Safe to call from any thread.
  // Tasks run one at a time, in posting order. A task posted to a loop that has
  // stopped is dropped.
  virtual void post(Task task) = 0;

  // The loop's clock (virtual in tests).
  virtual TimePoint now() const = 0;

  // Runs `task` after `delay`, once or every `delay`. Call on the loop's thread.
  virtual std::unique_ptr<TimerSource> schedule(Duration delay, bool periodic, Task task) = 0;

  // The loop registered for the calling thread, or null.
  static std::shared_ptr<EventLoop> current();

  // Registers `loop` as the calling thread's loop while the scope lives.
  class Scope {
  public:
    explicit Scope(std::shared_ptr<EventLoop> loop);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

  private:
    std::shared_ptr<EventLoop> previous_;
  };
};

} // namespace qv
