/*
 * Drives one capture toward the wanted endpoint through advance, which runs on each choice, after
 * each start completes, and when an awaited earlier capture stops. Only one listen call is in
 * flight at a time; a start that completes for an endpoint no longer wanted is stopped at once.
 * stopped_ holds weak handles of captures stopped here, so a re-chosen endpoint waits for its old
 * capture to end instead of taking back the stopping handle.
 */
#include "components/capture_choice.h"

#include "service/logger.h"

#include <algorithm>
#include <exception>

namespace qv {

CaptureChoice::CaptureChoice(AudioService &service, Logger *logger)
    : service_(service), logger_(logger ? *logger : threadLogger()) {}

CaptureChoice::~CaptureChoice() {
  alive_.reset();
}

void CaptureChoice::choose(AudioDevicePtr device) {
  wanted_ = std::move(device);
  // Clearing the failure mark makes choosing a failed endpoint again start a new attempt.
  failed_.reset();
  advance();
}

void CaptureChoice::advance() {
  if (starting_)
    return; // continues when the start under way completes
  // A capture of another endpoint is stopped before anything new starts.
  if (controller_ && controllerDevice_ != wanted_) {
    retire(std::exchange(controller_, nullptr));
    controllerDevice_.reset();
  }
  // Nothing starts without a choice, while the chosen capture runs, or after its last start
  // failed.
  if (!wanted_ || controller_ || failed_ == wanted_)
    return;

  // A running registered handle that was stopped here is still ending; listening now would return
  // it, so this waits for its stop event instead.
  if (auto registered = service_.controllers.find(wanted_);
      registered != service_.controllers.end() && registered->second->isRunning &&
      stoppedHere(registered->second)) {
    // The capture's handle leaves the service's table when its stop event is
    // delivered, before this subscriber hears it.
    awaitEnd_ = registered->second->events.subscribe([this](const AudioDeviceEvent &event) {
      if (!std::holds_alternative<AudioDeviceStopEvent>(event))
        return;
      // Cancelled before advance so that advance can subscribe again if needed.
      awaitEnd_.cancel();
      advance();
    });
    return;
  }
  awaitEnd_.cancel();

  starting_ = true;
  auto device = wanted_;
  std::weak_ptr<bool> alive = alive_;
  // The alive guard skips the callback once this object is destroyed, and the device copy tells
  // onListened which choice the result belongs to.
  service_.listen(device).then([this, alive, device](const Task<AudioDeviceControllerPtr> &task) {
    if (!alive.expired())
      onListened(device, task);
  });
}

void CaptureChoice::onListened(const AudioDevicePtr &device,
                               const Task<AudioDeviceControllerPtr> &task) {
  starting_ = false;
  try {
    auto handle = task.result();
    // Compares record pointers, not identifiers, so a fresh record of the same endpoint counts as
    // a different choice.
    if (device == wanted_) {
      controller_ = std::move(handle);
      controllerDevice_ = device;
    } else {
      retire(std::move(handle));
    }
  } catch (const std::exception &failure) {
    // The service has reported the failure on its feed; the choice stays, and
    // choosing again tries again.
    logger_.error(std::string("Failed to start audio capture: ") + failure.what());
    if (device == wanted_)
      failed_ = device;
  }
  advance();
}

void CaptureChoice::retire(AudioDeviceControllerPtr handle) {
  // Prunes entries whose handle has gone or has stopped running before a new one is added.
  std::erase_if(stopped_, [](const auto &weak) {
    auto held = weak.lock();
    return !held || !held->isRunning;
  });
  if (!handle || !handle->isRunning)
    return;
  handle->stop();
  stopped_.push_back(handle);
}

bool CaptureChoice::stoppedHere(const AudioDeviceControllerPtr &handle) {
  return std::any_of(stopped_.begin(), stopped_.end(),
                     [&](const auto &weak) { return weak.lock() == handle; });
}

} // namespace qv
