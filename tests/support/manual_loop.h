#pragma once
// A loop for tests: tasks run only when the test says so, and time is virtual.
// Single-threaded: post, schedule and run from the test's own thread.

#include "core/event_loop.h"

#include <deque>
#include <map>
#include <memory>

namespace qv::test {

class ManualLoop : public EventLoop, public std::enable_shared_from_this<ManualLoop> {
public:
  void post(Task task) override { tasks_.push_back(std::move(task)); }
  TimePoint now() const override { return now_; }
  std::unique_ptr<TimerSource> schedule(Duration delay, bool periodic, Task task) override {
    auto id = nextId_++;
    timers_[id] = Entry{now_ + delay, periodic ? delay : Duration::zero(), std::move(task)};
    return std::make_unique<Handle>(weak_from_this(), id);
  }

  // Runs queued tasks (and the tasks they post) until none is left.
  std::size_t runPending() {
    std::size_t ran = 0;
    while (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      task();
      ++ran;
    }
    return ran;
  }

  // Moves virtual time forward by `by`, firing due timers in time order and
  // running posted tasks as they come.
  void advance(Duration by) {
    auto until = now_ + by;
    runPending();
    for (;;) {
      auto due = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.at <= until && (due == timers_.end() || it->second.at < due->second.at))
          due = it;
      if (due == timers_.end())
        break;
      now_ = due->second.at;
      auto task = due->second.task;
      if (due->second.period > Duration::zero())
        due->second.at += due->second.period;
      else
        timers_.erase(due);
      task();
      runPending();
    }
    now_ = until;
  }

  std::size_t pendingTasks() const { return tasks_.size(); }
  std::size_t activeTimers() const { return timers_.size(); }

private:
  struct Entry {
    TimePoint at;
    Duration period;
    Task task;
  };
  struct Handle : TimerSource {
    Handle(std::weak_ptr<ManualLoop> loop, std::size_t id) : loop(std::move(loop)), id(id) {}
    ~Handle() override {
      if (auto l = loop.lock())
        l->timers_.erase(id);
    }
    std::weak_ptr<ManualLoop> loop;
    std::size_t id;
  };

  std::deque<Task> tasks_;
  std::map<std::size_t, Entry> timers_;
  std::size_t nextId_ = 0;
  TimePoint now_{};
};

// Makes a ManualLoop the calling thread's current loop for a test's life.
struct ManualLoopFixture {
  std::shared_ptr<ManualLoop> loop = std::make_shared<ManualLoop>();
  EventLoop::Scope scope{loop};
};

} // namespace qv::test
