#pragma once
// An audio service for screen tests: no devices, no captures, and permission
// answers that the test sets, given after a short delay like a platform that
// asks the system.

#include "core/timer.h"
#include "service/audio/audio.h"

#include <chrono>
#include <stdexcept>
#include <vector>

namespace qv::test {

class TestAudioService : public AudioService {
public:
  explicit TestAudioService(Logger &logger) : AudioService(&logger) {}

  Task<std::vector<AudioDevicePtr>> getDevices(AudioDeviceType) override {
    return readyTask(std::vector<AudioDevicePtr>{});
  }
  Task<AudioDeviceControllerPtr> listen(AudioDevicePtr) override {
    Completer<AudioDeviceControllerPtr> refused;
    refused.fail(std::runtime_error("no capture in this test"));
    return refused.task();
  }
  Task<AudioPermission> checkPermission() override {
    ++checks;
    Completer<AudioPermission> answer;
    timers.push_back(
        Timer::once(*EventLoop::current(), std::chrono::milliseconds(5),
                    [answer, value = this->answer]() mutable { answer.complete(value); }));
    return answer.task();
  }
  Task<void> requestPermission() override {
    ++requests;
    return readyTask();
  }

  AudioPermission answer{.systemGranted = true, .micGranted = false};
  int checks = 0;
  int requests = 0;
  std::vector<Timer> timers;
};

} // namespace qv::test
