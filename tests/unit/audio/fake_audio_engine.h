#pragma once
// A scripted engine for tests of the capture machinery: packets come from a
// queue that the test (or a generator) fills; failures are injected per call.

#include "service/audio/audio_engine.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qv::test {

class FakeCaptureStream : public AudioCaptureStream {
public:
  explicit FakeCaptureStream(WaveFormat format) : format_(format) {}

  // Called at each packet-size query, before answering: may queue packets,
  // move a clock or throw.
  std::function<void()> onQuery;
  std::deque<std::vector<float>> packets; // frames in `format()`
  std::vector<std::uint32_t> released;
  std::function<void()> onDestroy;

  ~FakeCaptureStream() override {
    if (onDestroy)
      onDestroy();
  }
  const WaveFormat &format() const override { return format_; }
  std::uint32_t nextPacketSize() override {
    if (onQuery)
      onQuery();
    return packets.empty() ? 0
                           : static_cast<std::uint32_t>(packets.front().size() / format_.channels);
  }
  AudioPacket getPacket() override {
    current_ = std::move(packets.front());
    packets.pop_front();
    return {current_.data(), static_cast<std::uint32_t>(current_.size() / format_.channels)};
  }
  void releasePacket(std::uint32_t frames) noexcept override { released.push_back(frames); }

private:
  WaveFormat format_;
  std::vector<float> current_;
};

inline WaveFormat requestedFormat() {
  WaveFormat format{};
  return getWaveFormat(format, CaptureConfig{});
}

// An engine whose streams deliver a rising ramp of samples, one packet of
// `packetFrames` per pass, so tests can check order and completeness. Safe to
// use from several threads.
class FakeAudioEngine : public AudioEngine {
public:
  std::vector<AudioDevicePtr> devices;
  std::function<void()> listFailure;   // throws, if set
  std::function<void()> openFailure;   // throws on the capture thread, if set
  std::atomic<int> failQueryAfter{-1}; // queries before GetNextPacketSize fails
  std::uint32_t packetFrames = 160;
  std::optional<WaveFormat> format; // the stream's format; requested by default

  std::atomic<int> opened{0};
  std::atomic<int> closed{0};

  std::vector<AudioDevicePtr> listDevices(AudioDeviceType type) override {
    if (listFailure)
      listFailure();
    std::vector<AudioDevicePtr> result;
    for (const auto &d : devices)
      if (d->type == type)
        result.push_back(std::make_shared<const AudioDevice>(*d));
    return result;
  }

  std::unique_ptr<AudioCaptureStream> openCapture(const AudioDevice &,
                                                  const CaptureConfig &) override {
    if (openFailure)
      openFailure();
    ++opened;
    auto stream = std::make_unique<FakeCaptureStream>(format.value_or(requestedFormat()));
    auto *raw = stream.get();
    auto next = std::make_shared<float>(1.0f);
    auto queries = std::make_shared<int>(0);
    auto fresh = std::make_shared<bool>(true);
    raw->onQuery = [this, raw, next, queries, fresh] {
      int limit = failQueryAfter.load();
      if (limit >= 0 && (*queries)++ >= limit)
        throw AudioEngineError(-2004287484, "failed to get next packet size");
      // One packet at the first query of each pass.
      if (*fresh) {
        std::vector<float> packet(packetFrames);
        for (auto &sample : packet)
          sample = (*next)++;
        raw->packets.push_back(std::move(packet));
      }
      *fresh = !*fresh;
    };
    raw->onDestroy = [this] { ++closed; };
    return stream;
  }
};

} // namespace qv::test
