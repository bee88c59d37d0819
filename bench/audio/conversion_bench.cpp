// The conversion of one captured packet: 10 ms of 48 kHz stereo float (480
// frames, 160 output samples), against the packets the capture really gets
// (10 ms already in the streamed format, copied through unchanged).

#include "service/audio/sample_format.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace qv {
namespace {

WaveFormat formatOf(std::uint16_t channels, std::uint32_t rate) {
  WaveFormat format{};
  format.formatTag = waveFormatIeeeFloat;
  format.channels = channels;
  format.samplesPerSec = rate;
  format.bitsPerSample = 32;
  format.blockAlign = static_cast<std::uint16_t>(channels * 4);
  format.avgBytesPerSec = rate * format.blockAlign;
  return format;
}

void convertTenMilliseconds(benchmark::State &state, std::uint16_t channels, std::uint32_t rate) {
  const auto format = formatOf(channels, rate);
  const std::uint32_t frames = rate / 100;
  std::vector<float> packet(static_cast<std::size_t>(frames) * channels);
  for (std::size_t i = 0; i < packet.size(); ++i)
    packet[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
  std::size_t outputs = 0;
  for (auto _ : state) {
    auto converted = resampleAudioData(packet.data(), frames, format);
    outputs = converted.size();
    benchmark::DoNotOptimize(converted.data());
  }
  // Shown as the CPU time per output sample.
  state.counters["per_output_sample"] = benchmark::Counter(
      static_cast<double>(outputs),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Reference: the packets of the requested format.
void BM_Resample10msStreamedFormat(benchmark::State &state) {
  convertTenMilliseconds(state, 1, 16000);
}
void BM_Resample10ms48kStereo(benchmark::State &state) {
  convertTenMilliseconds(state, 2, 48000);
}

BENCHMARK(BM_Resample10msStreamedFormat);
BENCHMARK(BM_Resample10ms48kStereo);

} // namespace
} // namespace qv

BENCHMARK_MAIN();
