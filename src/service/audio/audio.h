#pragma once
// The audio model that all audio code shares: endpoints, the capture
// parameters, the events of the service's feed and of a capture handle's feed,
// the capture handle, and the abstract audio service with the level of a block.
//
// Everything here runs on the main thread; capture threads reach it only
// through messages, which are copies.

#include "bridge/audio_device_type.h"
#include "core/feed.h"
#include "core/task.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace qv {

class Logger;

// One endpoint as a listing gives it. A record is made once per listing and
// never changed; two records are the same device only if they are the same
// record (no value equality). Across threads and listings, compare `id`.
struct AudioDevice {
  std::string name;     // display name; "Unknown" when the endpoint has none
  AudioDeviceType type; // the kind that was asked for when the list was made
  std::string id;       // the engine's identifier, used to open the endpoint
  bool isDefault;       // the engine's default of that kind when listed
};

// A record is shared, never copied, wherever its identity matters.
using AudioDevicePtr = std::shared_ptr<const AudioDevice>;

// The parameters of every capture (the config route's AudioConfig is the
// wire record of the same values).
struct CaptureConfig {
  int sampleRate = 16000;    // samples per second of the streamed format
  int bufferDurationMs = 50; // engine buffer a capture asks for
};

struct AudioPermission {
  bool systemGranted; // may capture what the computer plays
  bool micGranted;    // may record from microphones
};

// Samples per block of the streamed format (mono float, 64 ms at 16000/s).
inline constexpr std::size_t audioBlockLength = 1024;
using AudioBlock = std::array<float, audioBlockLength>;

// The service's feed.
struct AudioStreamDataEvent {
  AudioBlock data{};
  AudioDevice device; // a copy of the record the capture was started with
};
struct AudioStreamError {
  std::string message;
};
using AudioStreamEvent = std::variant<AudioStreamDataEvent, AudioStreamError>;

// A handle's feed, and the messages between the main thread and a capture thread.
struct AudioDeviceDataEvent {};
struct AudioDeviceInitEvent {
  AudioDevice device;
  CaptureConfig config;
};
struct AudioDeviceStopEvent {};
struct AudioDeviceErrorEvent {
  std::int32_t code;
  std::string message;
};
using AudioDeviceEvent = std::variant<AudioDeviceDataEvent, AudioDeviceInitEvent,
                                      AudioDeviceStopEvent, AudioDeviceErrorEvent>;

// The handle of one running capture. `isRunning` is true from creation until an
// `AudioDeviceStopEvent` has passed through `events`.
class AudioDeviceController {
public:
  AudioDeviceController();
  virtual ~AudioDeviceController() = default;
  AudioDeviceController(const AudioDeviceController &) = delete;
  AudioDeviceController &operator=(const AudioDeviceController &) = delete;

  // Ends the capture; does nothing once `isRunning` is false.
  virtual void stop() = 0;

  Feed<AudioDeviceEvent> events;
  bool isRunning = true;

private:
  Subscription stopWatch_;
};

using AudioDeviceControllerPtr = std::shared_ptr<AudioDeviceController>;

// The audio side of the system as the rest of it sees it.
class AudioService {
public:
  // The process logger by default.
  explicit AudioService(Logger *logger = nullptr);
  virtual ~AudioService() = default;
  AudioService(const AudioService &) = delete;
  AudioService &operator=(const AudioService &) = delete;

  // The platform's service.
  static std::unique_ptr<AudioService> init();

  // The active endpoints of `type`, in the engine's order; at most one default.
  virtual Task<std::vector<AudioDevicePtr>> getDevices(AudioDeviceType type) = 0;
  // Starts a capture of `device` on a thread of its own and completes with its
  // handle once the thread is ready; the same handle while one runs for this
  // very record.
  virtual Task<AudioDeviceControllerPtr> listen(AudioDevicePtr device) = 0;
  virtual Task<AudioPermission> checkPermission();
  virtual Task<void> requestPermission();

  // The level of `samples` in decibels relative to full scale; -100.0 when the
  // sum of squares is below 1e-6.
  static double getDbOf(std::span<const float> samples);

  Logger &logger;
  Feed<AudioStreamEvent> events;
  const CaptureConfig config;
  // The handles of the running captures, keyed by record identity.
  std::map<AudioDevicePtr, AudioDeviceControllerPtr> controllers;
};

} // namespace qv
