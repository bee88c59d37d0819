#pragma once
// The streamed format and the conversion into it: the wave format record a
// capture asks the engine for, the conversion of one captured packet into mono
// float samples at 16000 per second, and the accumulator that cuts the
// converted runs into blocks of exactly 1024 samples.
//
// All of it runs on the capture thread of one endpoint and is platform-free.

#include "service/audio/audio.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <vector>

namespace qv {

class Logger;

inline constexpr int streamSampleRate = 16000;

// The engine's wave format record: little-endian, packed, 18 bytes, the same
// layout as the record the Windows audio engine hands out, so a pointer to one
// can be read as the other. Only these 18 bytes are ever read or written.
#pragma pack(push, 1)
struct WaveFormat {
  std::uint16_t formatTag;      // offset 0
  std::uint16_t channels;       // offset 2
  std::uint32_t samplesPerSec;  // offset 4
  std::uint32_t avgBytesPerSec; // offset 8
  std::uint16_t blockAlign;     // offset 12
  std::uint16_t bitsPerSample;  // offset 14
  std::uint16_t extraSize;      // offset 16: size of the extra part behind the record
};
#pragma pack(pop)
static_assert(sizeof(WaveFormat) == 18);

inline constexpr std::uint16_t waveFormatPcm = 1;
inline constexpr std::uint16_t waveFormatIeeeFloat = 3;
inline constexpr std::uint16_t waveFormatExtensible = 0xFFFE;

// The conversion refuses a format it cannot read.
class UnsupportedAudioFormat : public std::runtime_error {
public:
  UnsupportedAudioFormat() : std::runtime_error("Unsupported audio format") {}
};

// Writes the requested format (mono 32-bit float at `config.sampleRate`) over
// `format` in place and returns it. The extra-part size of 0 makes an
// extensible record a plain one.
WaveFormat &getWaveFormat(WaveFormat &format, const CaptureConfig &config);

// Converts one packet of `frames` interleaved frames in `format` into mono
// float samples at 16000 per second: channel mix-down, then averaging of the
// source samples that fall into each output sample's window. Accepts 32-bit
// float (plain or extensible) and 16-bit PCM; anything else is logged on
// `logger` (the calling thread's by default) and refused with
// UnsupportedAudioFormat.
std::vector<float> resampleAudioData(const void *data, std::uint32_t frames,
                                     const WaveFormat &format, Logger *logger = nullptr);

// The block accumulator of one capture run: joins runs of samples and hands
// each block to `sink` the moment it is full. Never drops or reorders a sample;
// a run longer than what is left of the block fills as many blocks as it can
// and keeps the rest. A partly filled block is never handed on.
class AudioBlockAccumulator {
public:
  using Sink = std::function<void(const AudioStreamDataEvent &)>;

  AudioBlockAccumulator(AudioDevice device, Sink sink);

  void appendBufferData(std::span<const float> run);
  std::size_t fill() const { return fill_; }

private:
  AudioStreamDataEvent block_; // reused for every block; the sink copies it
  std::size_t fill_ = 0;
  Sink sink_;
};

} // namespace qv
