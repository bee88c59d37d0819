#pragma once
// An audio service whose capture starts the test completes by hand, with
// handles that end only when the test says their thread has ended. Like the
// real service, a handle stays registered under its endpoint record until its
// stop event has been delivered, and `listen` on that record answers with it.

#include "service/audio/audio.h"

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>

namespace qv::test {

class ScriptedController : public AudioDeviceController {
public:
  int stops = 0;
  void stop() override {
    if (isRunning)
      ++stops;
  }
  // The capture thread has ended: the stop event goes through the feed.
  void end() { events.post(AudioDeviceStopEvent{}); }
};

class ScriptedAudioService : public AudioService {
public:
  struct Start {
    AudioDevicePtr device;
    Completer<AudioDeviceControllerPtr> result;
  };

  using AudioService::AudioService;

  std::deque<Start> starts; // in the order asked
  int listens = 0;

  Task<std::vector<AudioDevicePtr>> getDevices(AudioDeviceType) override {
    return readyTask(std::vector<AudioDevicePtr>{});
  }

  Task<AudioDeviceControllerPtr> listen(AudioDevicePtr device) override {
    ++listens;
    if (auto running = controllers.find(device); running != controllers.end())
      return readyTask(running->second);
    for (auto &start : starts)
      if (start.device == device)
        return start.result.task();
    starts.push_back({device, {}});
    return starts.back().result.task();
  }

  // Completes the oldest start under way with a new handle.
  std::shared_ptr<ScriptedController> started() {
    auto start = std::move(starts.front());
    starts.pop_front();
    auto handle = std::make_shared<ScriptedController>();
    controllers[start.device] = handle;
    leave_.push_back(handle->events.subscribe(
        [this, device = start.device, raw = handle.get()](const AudioDeviceEvent &event) {
          if (std::holds_alternative<AudioDeviceStopEvent>(event) && controllers.contains(device) &&
              controllers[device].get() == raw)
            controllers.erase(device);
        }));
    start.result.complete(handle);
    return handle;
  }

  void failed(const std::string &text) {
    auto start = std::move(starts.front());
    starts.pop_front();
    start.result.fail(std::runtime_error(text));
  }

private:
  std::vector<Subscription> leave_;
};

inline AudioDevicePtr device(const std::string &id, AudioDeviceType type = AudioDeviceType::output,
                             bool isDefault = false) {
  return std::make_shared<const AudioDevice>(AudioDevice{id + " name", type, id, isDefault});
}

} // namespace qv::test
