/*
 * Converts captured packets into mono float at streamSampleRate in two stages, a channel mean per
 * frame and then a window mean per output sample, after sampleKindOf has chosen how to read the
 * bytes. getWaveFormat writes the format a capture requests, and AudioBlockAccumulator cuts the
 * converted runs into full blocks for its sink.
 */
#include "service/audio/sample_format.h"

#include "service/logger.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace qv {

namespace {

constexpr std::uint16_t floatBits = 32;
constexpr std::uint16_t pcmBits = 16;
constexpr double pcmFullScale = 32768.0;

enum class SampleKind { float32, pcm16 };

SampleKind sampleKindOf(const WaveFormat &format, Logger *logger) {
  // A record with no channels or no rate is refused whatever its tag.
  bool readable = format.channels != 0 && format.samplesPerSec != 0;
  if (readable) {
    if ((format.formatTag == waveFormatIeeeFloat || format.formatTag == waveFormatExtensible) &&
        format.bitsPerSample == floatBits)
      return SampleKind::float32;
    if (format.formatTag == waveFormatPcm && format.bitsPerSample == pcmBits)
      return SampleKind::pcm16;
  }
  (logger ? *logger : threadLogger())
      .error("windows error unsupprted audio format: " + std::to_string(format.formatTag));
  throw UnsupportedAudioFormat();
}

template <class Sample> double sampleAt(const unsigned char *bytes, std::size_t index) {
  Sample value;
  // memcpy reads a sample from a byte buffer of any alignment.
  std::memcpy(&value, bytes + index * sizeof(Sample), sizeof(Sample));
  return static_cast<double>(value);
}

// Stage 1: one float per frame, the mean of the frame's samples.
template <class Sample>
std::vector<float> mixDown(const unsigned char *bytes, std::uint32_t frames, std::uint16_t channels,
                           double scale) {
  std::vector<float> work(frames, 0.0f);
  const std::size_t values = static_cast<std::size_t>(frames) * channels;
  std::size_t read = 0;
  std::size_t write = 0;
  while (read < values && write < frames) {
    double sum = 0.0;
    for (std::size_t c = 0; c < channels && read + c < values; ++c)
      sum += sampleAt<Sample>(bytes, read + c);
    // Example: a 16-bit stereo frame of 16384 and 16384 sums to 32768; divided by 2 channels and
    // by 32768 it gives 0.5.
    work[write] = static_cast<float>(sum / channels / scale);
    read += channels;
    ++write;
  }
  return work;
}

// Stage 2: each output sample is the mean of the source samples under its
// window; a window starting at a fractional position shares the sample under
// its start with the previous window.
std::vector<float> toStreamRate(const std::vector<float> &work, std::uint32_t sourceRate) {
  const double ratio = sourceRate / static_cast<double>(streamSampleRate);
  const double frames = static_cast<double>(work.size());
  // The count truncates: 100 frames at 44100 give a ratio of 2.75625 and 36 output samples.
  const auto length = static_cast<std::size_t>(frames / ratio);
  std::vector<float> output(length, 0.0f);
  double pos = 0.0;
  std::size_t j = 0;
  while (pos < frames && j < length) {
    const double next = pos + ratio;
    double sum = 0.0;
    std::size_t count = 0;
    // k starts at the floor of pos, which is below next and below work.size(), so count is never
    // zero. With ratio 2.75625 the first window takes samples 0 to 2 and the second 2 to 5; with a
    // ratio under 1 a source sample is repeated.
    for (auto k = static_cast<std::size_t>(pos); static_cast<double>(k) < next && k < work.size();
         ++k) {
      sum += work[k];
      ++count;
    }
    output[j++] = static_cast<float>(sum / static_cast<double>(count));
    pos = next;
  }
  return output;
}

} // namespace

WaveFormat &getWaveFormat(WaveFormat &format, const CaptureConfig &config) {
  format.formatTag = waveFormatIeeeFloat;
  format.bitsPerSample = floatBits;
  format.channels = 1;
  format.extraSize = 0;
  // One channel of 32 bits gives a block of 4 bytes; at 16000 per second avgBytesPerSec is 64000.
  format.blockAlign = static_cast<std::uint16_t>(format.channels * format.bitsPerSample / 8);
  format.samplesPerSec = static_cast<std::uint32_t>(config.sampleRate);
  format.avgBytesPerSec = format.samplesPerSec * format.blockAlign;
  return format;
}

std::vector<float> resampleAudioData(const void *data, std::uint32_t frames,
                                     const WaveFormat &format, Logger *logger) {
  const auto kind = sampleKindOf(format, logger);
  const auto *bytes = static_cast<const unsigned char *>(data);
  auto work = kind == SampleKind::float32
                  ? mixDown<float>(bytes, frames, format.channels, 1.0)
                  : mixDown<std::int16_t>(bytes, frames, format.channels, pcmFullScale);
  return toStreamRate(work, format.samplesPerSec);
}

AudioBlockAccumulator::AudioBlockAccumulator(AudioDevice device, Sink sink)
    : block_{AudioBlock{}, std::move(device)}, sink_(std::move(sink)) {}

void AudioBlockAccumulator::appendBufferData(std::span<const float> run) {
  auto &block = block_.data;
  while (!run.empty()) {
    const std::size_t room = block.size() - fill_;
    // Strict: a run that exactly fills the block goes to the copy below and is handed on at once.
    // Example: fill 1000, run of 100: 24 complete the block, 76 start the next.
    if (run.size() < room) {
      std::copy(run.begin(), run.end(), block.begin() + static_cast<std::ptrdiff_t>(fill_));
      fill_ += run.size();
      return;
    }
    std::copy_n(run.begin(), room, block.begin() + static_cast<std::ptrdiff_t>(fill_));
    fill_ = 0;
    sink_(block_);
    run = run.subspan(room);
  }
}

} // namespace qv
