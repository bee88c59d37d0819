/*
 * Keeps each thread's loop in a thread-local pointer; a Scope installs one and restores the
 * previous one on destruction, so scopes nest.
 */
#include "core/event_loop.h"

namespace qv {

namespace {
thread_local std::shared_ptr<EventLoop> currentLoop;
}

std::shared_ptr<EventLoop> EventLoop::current() {
  return currentLoop;
}

EventLoop::Scope::Scope(std::shared_ptr<EventLoop> loop) : previous_(std::move(currentLoop)) {
  currentLoop = std::move(loop);
}

EventLoop::Scope::~Scope() {
  currentLoop = std::move(previous_);
}

} // namespace qv
