#pragma once
// Feed<T>: a publish–subscribe channel owned by one thread.
//
// - `post(value)` schedules delivery on the owner's loop and returns at once.
// - Values are delivered in posting order, each to the subscribers present at
//   the moment of its delivery; a value posted while nobody subscribes is lost,
//   even if a subscriber arrives before it would have been delivered.
// - `subscribe` returns an RAII `Subscription`; destroying or cancelling it stops
//   delivery at once, even in the middle of delivering one value to several
//   subscribers.
// - Post, subscribe and cancel on the owner's thread only. Destroying the feed
//   drops values still waiting for delivery.

#include "core/event_loop.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace qv {

class Subscription {
public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription &&other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription &operator=(Subscription &&other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription &) = delete;
  Subscription &operator=(const Subscription &) = delete;
  ~Subscription() { cancel(); }

  void cancel() {
    if (auto fn = std::exchange(cancel_, nullptr))
      fn();
  }
  bool active() const { return static_cast<bool>(cancel_); }

private:
  std::function<void()> cancel_;
};

template <class T> class Feed {
public:
  using Handler = std::function<void(const T &)>;

  // A feed owned by `loop`; by default the calling thread's current loop.
  explicit Feed(std::shared_ptr<EventLoop> loop = EventLoop::current())
      : loop_(std::move(loop)), state_(std::make_shared<State>()) {}
  Feed(const Feed &) = delete;
  Feed &operator=(const Feed &) = delete;

  void post(T value) {
    if (state_->entries.empty())
      return;
    std::weak_ptr<State> weak = state_;
    loop_->post([weak, value = std::move(value)] {
      if (auto state = weak.lock())
        state->deliver(value);
    });
  }

  [[nodiscard]] Subscription subscribe(Handler handler) {
    auto entry = std::make_shared<Entry>(Entry{std::move(handler), true});
    state_->entries.push_back(entry);
    std::weak_ptr<State> weak = state_;
    return Subscription([weak, entry] {
      entry->active = false;
      if (auto state = weak.lock())
        std::erase(state->entries, entry);
    });
  }

  std::size_t subscriberCount() const { return state_->entries.size(); }
  EventLoop &loop() const { return *loop_; }

private:
  struct Entry {
    Handler handler;
    bool active;
  };
  struct State {
    std::vector<std::shared_ptr<Entry>> entries;
    void deliver(const T &value) {
      auto present = entries; // subscribers present at delivery
      for (auto &entry : present)
        if (entry->active)
          entry->handler(value);
    }
  };

  std::shared_ptr<EventLoop> loop_;
  std::shared_ptr<State> state_;
};

} // namespace qv
