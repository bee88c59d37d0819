#pragma once
// The platform's audio engine: the only part of capture that differs between
// systems. The capture machinery (threads, hand-shake, time-outs, the poll loop,
// the conversion and error reporting) is shared and drives an engine through
// this interface.
//
// Failures: a failed engine call that the user must hear about throws
// AudioEngineError with the call's result code (negative) and its message, e.g.
// (-2004287484, "failed to get next packet size"). On the main thread it goes
// through the service's check (event "[ERR(code)] message, message" and a log
// line); on a capture thread it becomes an AudioDeviceErrorEvent and ends the
// run. Any other exception ends the operation, or the capture run, without an
// event or a log line.

#include "service/audio/audio.h"
#include "service/audio/sample_format.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {

// A failed engine call: its result code (negative) and the call's message.
class AudioEngineError : public std::runtime_error {
public:
  AudioEngineError(std::int32_t code, std::string message)
      : std::runtime_error(message + " (" + std::to_string(code) + ")"), code(code),
        message(std::move(message)) {}

  std::int32_t code;
  std::string message;
};

// One packet of captured frames, valid until it is released.
struct AudioPacket {
  const void *data = nullptr; // interleaved frames in the stream's `format()`
  std::uint32_t frames = 0;
};

// An open capture of one endpoint. Lives on the capture thread that opened it;
// destroying it closes the capture and releases everything the engine holds.
class AudioCaptureStream {
public:
  virtual ~AudioCaptureStream() = default;

  // The format of the packets' data (the record the engine was asked for).
  virtual const WaveFormat &format() const = 0;
  // Frames in the next packet that waits; 0 when none waits.
  virtual std::uint32_t nextPacketSize() = 0;
  // The next packet (the one whose size `nextPacketSize` reported).
  virtual AudioPacket getPacket() = 0;
  // Hands the packet back; its result is not examined, so it never throws.
  virtual void releasePacket(std::uint32_t frames) noexcept = 0;
};

class AudioEngine {
public:
  virtual ~AudioEngine() = default;

  // The active endpoints of `type`, in the engine's order, with at most one
  // `isDefault`. Called on the main thread, synchronously.
  virtual std::vector<AudioDevicePtr> listDevices(AudioDeviceType type) = 0;

  // Opens and starts a capture of `device` delivering `config.sampleRate` mono
  // float frames where the engine can convert (a recording endpoint directly, a
  // playback endpoint as a loopback of what it plays). Called on a capture
  // thread, which later uses and destroys the stream there.
  virtual std::unique_ptr<AudioCaptureStream> openCapture(const AudioDevice &device,
                                                          const CaptureConfig &config) = 0;
};

// Listing happens on the main thread while captures open on their own threads,
// so an engine is used from several threads at once: keep no mutable state in it
// (or guard what it has).
using AudioEnginePtr = std::shared_ptr<AudioEngine>;

} // namespace qv
