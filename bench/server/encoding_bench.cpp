// Encoding one audio event of 1024 samples: our writer against Boost.JSON's
// serializer on the same value, in the same run.
#include "service/server/json_writer.h"
#include "service/server/wire.h"

#include <benchmark/benchmark.h>
#include <boost/json/serialize.hpp>

#include <chrono>
#include <random>

namespace {

qv::AudioDataEvent makeEvent() {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  std::vector<float> block(1024);
  for (auto &s : block)
    s = sample(random);
  return qv::AudioDataEvent({qv::AudioType::MIC, block});
}

void BM_EncodeAudioEvent(benchmark::State &state) {
  auto event = makeEvent();
  for (auto _ : state)
    benchmark::DoNotOptimize(qv::JsonWriter::write(event.toJson()));
}
BENCHMARK(BM_EncodeAudioEvent)->Unit(benchmark::kMicrosecond);

void BM_EncodeAudioEventBoostJson(benchmark::State &state) {
  auto event = makeEvent();
  for (auto _ : state)
    benchmark::DoNotOptimize(boost::json::serialize(event.toJson()));
}
BENCHMARK(BM_EncodeAudioEventBoostJson)->Unit(benchmark::kMicrosecond);

// Both, interleaved, with the ratio as a counter (below 1: ours is faster).
void BM_EncodeRatioToBoostJson(benchmark::State &state) {
  auto event = makeEvent();
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, reference{};
  for (auto _ : state) {
    auto a = Clock::now();
    benchmark::DoNotOptimize(qv::JsonWriter::write(event.toJson()));
    auto b = Clock::now();
    benchmark::DoNotOptimize(boost::json::serialize(event.toJson()));
    auto c = Clock::now();
    ours += b - a;
    reference += c - b;
  }
  auto n = static_cast<double>(state.iterations());
  state.counters["ours_us"] = std::chrono::duration<double, std::micro>(ours).count() / n;
  state.counters["boost_us"] = std::chrono::duration<double, std::micro>(reference).count() / n;
  state.counters["ratio"] = std::chrono::duration<double>(ours).count() /
                            std::chrono::duration<double>(reference).count();
}
BENCHMARK(BM_EncodeRatioToBoostJson)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
