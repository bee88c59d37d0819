// The native bridge's codec on an audio-data event of one block (1024
// samples), against the reference of copying the message's bytes once.
#include "bridge/native_bridge.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Builds one input-device audio-data event of 1024 values, each set to sin(i * 0.05), so every
// slot is filled; slot 20, for example, gets sin(1.0).
qv::NativeAudioEvent block() {
  qv::NativeAudioEvent event{"{0.0.1.00000000}.{microphone}", qv::AudioDeviceType::input,
                             qv::NativeAudioEventType::deviceAudioData,
                             std::vector<std::optional<double>>(1024), std::nullopt};
  for (std::size_t i = 0; i < event.data->size(); ++i)
    (*event.data)[i] = std::sin(static_cast<double>(i) * 0.05);
  return event;
}

const std::vector<std::uint8_t> &message() {
  // Encoded once on first use and kept for the process, so every benchmark reads the same bytes
  // and none of them times this encoding.
  static const auto bytes = qv::NativeBridgeCodec::encode(qv::CodecList{block()});
  return bytes;
}

void CopyReference(benchmark::State &state) {
  for (auto _ : state) {
    // The reference cost: one allocation and copy of the message's bytes.
    std::vector<std::uint8_t> copy(message());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message().size()));
}

void DecodeBlock(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(qv::NativeBridgeCodec::decode(message()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message().size()));
}

void EncodeBlock(benchmark::State &state) {
  // Built before the loop so that only the encoding is timed.
  qv::CodecList value{block()};
  for (auto _ : state)
    benchmark::DoNotOptimize(qv::NativeBridgeCodec::encode(value));
  // Counts the stored message's size, not this iteration's output, so all four benchmarks report
  // throughput over one byte count.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message().size()));
}

void AnswerBlock(benchmark::State &state) {
  // The handler does nothing, so only the bridge's own work on the message is timed.
  for (auto _ : state)
    benchmark::DoNotOptimize(qv::NativeBridge::answer(message(), [](const auto &) {}));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message().size()));
}

BENCHMARK(CopyReference);
BENCHMARK(DecodeBlock);
BENCHMARK(EncodeBlock);
BENCHMARK(AnswerBlock);

} // namespace

BENCHMARK_MAIN();
