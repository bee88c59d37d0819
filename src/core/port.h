#pragma once
// Ports carry message records from one thread to another.
//
// The receiving thread opens a `Mailbox<T>` on its loop with a handler; any
// thread holding the mailbox's `Port<T>` can `post(message)`. The message is
// copied into the post and handled on the receiving thread, one at a time, in
// posting order. Once the mailbox is closed or destroyed, messages still in
// flight and later posts are dropped: that is how a thread that was ended by
// force stops reaching its peer.

#include "core/event_loop.h"

#include <functional>
#include <memory>

namespace qv {

template <class T> class Port {
public:
  Port() = default;

  // Queues `message` for the receiving thread. Returns false when this port
  // leads nowhere (default-constructed). Safe from any thread.
  bool post(T message) const {
    if (!loop_)
      return false;
    loop_->post([slot = slot_, message = std::move(message)]() mutable {
      if (slot->handler)
        slot->handler(std::move(message));
    });
    return true;
  }

  explicit operator bool() const { return loop_ != nullptr; }
  bool operator==(const Port &other) const { return slot_ == other.slot_; }

private:
  template <class> friend class Mailbox;
  struct Slot {
    std::function<void(T)> handler; // touched on the receiving thread only
  };
  Port(std::shared_ptr<EventLoop> loop, std::shared_ptr<Slot> slot)
      : loop_(std::move(loop)), slot_(std::move(slot)) {}

  std::shared_ptr<EventLoop> loop_;
  std::shared_ptr<Slot> slot_;
};

template <class T> class Mailbox {
public:
  using Handler = std::function<void(T)>;

  explicit Mailbox(Handler handler, std::shared_ptr<EventLoop> loop = EventLoop::current())
      : loop_(std::move(loop)), slot_(std::make_shared<typename Port<T>::Slot>()) {
    slot_->handler = std::move(handler);
  }
  Mailbox(const Mailbox &) = delete;
  Mailbox &operator=(const Mailbox &) = delete;
  ~Mailbox() { close(); }

  Port<T> port() const { return Port<T>(loop_, slot_); }
  // Stops handling; call on the receiving thread.
  void close() { slot_->handler = nullptr; }
  bool isOpen() const { return static_cast<bool>(slot_->handler); }

private:
  std::shared_ptr<EventLoop> loop_;
  std::shared_ptr<typename Port<T>::Slot> slot_;
};

} // namespace qv
