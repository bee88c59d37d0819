#pragma once
// CaptureChoice: keeps the capture of one chosen endpoint running, the way a
// device selector needs it. Choosing another endpoint stops the capture this
// choice started last and starts one of the new endpoint.
//
// The service keeps a stopped handle registered under its endpoint record
// until the capture thread has ended (up to the stop grace), and `listen` on
// that record answers with the stopping handle. So when an endpoint is chosen
// again before its earlier capture has ended, the new capture starts once the
// old one has. A capture that completes after the choice has moved on is
// stopped at once, so no capture runs that nobody holds. Portable, no Qt.

#include "service/audio/audio.h"

#include <memory>
#include <vector>

namespace qv {

class Logger;

class CaptureChoice {
public:
  explicit CaptureChoice(AudioService &service, Logger *logger = nullptr);
  // Leaves a running capture running: a selector that leaves the screen does
  // not stop its capture.
  ~CaptureChoice();
  CaptureChoice(const CaptureChoice &) = delete;
  CaptureChoice &operator=(const CaptureChoice &) = delete;

  // Switches the capture to `device` (this very record).
  void choose(AudioDevicePtr device);

  const AudioDevicePtr &chosen() const { return wanted_; }
  // The handle of the capture of the chosen endpoint, once it has started.
  const AudioDeviceControllerPtr &controller() const { return controller_; }
  // True while a capture start is under way.
  bool starting() const { return starting_; }

private:
  void advance();
  void onListened(const AudioDevicePtr &device, const Task<AudioDeviceControllerPtr> &task);
  void retire(AudioDeviceControllerPtr handle);
  bool stoppedHere(const AudioDeviceControllerPtr &handle);

  AudioService &service_;
  Logger &logger_;
  AudioDevicePtr wanted_;
  AudioDevicePtr controllerDevice_;
  AudioDeviceControllerPtr controller_;
  AudioDevicePtr failed_; // its start failed; not tried again until chosen again
  bool starting_ = false;
  std::vector<std::weak_ptr<AudioDeviceController>> stopped_; // until their thread has ended
  Subscription awaitEnd_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace qv
