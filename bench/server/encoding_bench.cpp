// Encoding one audio event of 1024 samples, against Boost.JSON's serializer on
// the same event, in the same run.
//
// What each side measures, per event, from the same event record to its text:
//   ours          event.toJsonText(): the text written straight from the
//                 samples (what the server's broadcast runs);
//   ours via value JsonWriter::write(event.toJson()): our writer over the JSON
//                 value, building the value included;
//   boost         boost::json::serialize(event.toJson()): Boost.JSON's
//                 serializer, building the same value included;
//   boost serialize only  boost::json::serialize(value) of a value built once
//                 before the loop.
// Boost.JSON writes its reals in its own form (0.1f as 1.0000000149011612E-1),
// with digits of its own making; ours are Dragonbox digits, laid out.
// BM_EncodeRatioToBoostJson interleaves ours, both references and std::to_chars
// alone on the 1024 widened samples (the digits the writer used before, without
// any layout) in the same loop and times each on the thread's CPU clock (the
// machine is shared, so wall time would count other processes); "ratio" is ours
// over the reference with its value built, below 1 when ours is faster, and
// "speedup" its inverse. BM_ToChars*PerSample and BM_WriteRealPerSample give
// the cost per number.
#include "service/server/json_writer.h"
#include "service/server/wire.h"

#include <benchmark/benchmark.h>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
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
    benchmark::DoNotOptimize(event.toJsonText());
}
BENCHMARK(BM_EncodeAudioEvent)->Unit(benchmark::kMicrosecond);

void BM_EncodeAudioEventViaJsonValue(benchmark::State &state) {
  auto event = makeEvent();
  for (auto _ : state)
    benchmark::DoNotOptimize(qv::JsonWriter::write(event.toJson()));
}
BENCHMARK(BM_EncodeAudioEventViaJsonValue)->Unit(benchmark::kMicrosecond);

void BM_EncodeAudioEventBoostJson(benchmark::State &state) {
  auto event = makeEvent();
  for (auto _ : state)
    benchmark::DoNotOptimize(boost::json::serialize(event.toJson()));
}
BENCHMARK(BM_EncodeAudioEventBoostJson)->Unit(benchmark::kMicrosecond);

void BM_BoostJsonSerializeOnly(benchmark::State &state) {
  auto value = makeEvent().toJson();
  for (auto _ : state)
    benchmark::DoNotOptimize(boost::json::serialize(value));
}
BENCHMARK(BM_BoostJsonSerializeOnly)->Unit(benchmark::kMicrosecond);

// The digits alone: std::to_chars on each widened sample, per number.
template <bool Scientific> void BM_ToCharsPerSample(benchmark::State &state) {
  auto event = makeEvent();
  char text[64];
  for (auto _ : state) {
    for (float sample : event.payload.data) {
      auto value = static_cast<double>(sample);
      auto result =
          Scientific ? std::to_chars(text, text + sizeof text, value, std::chars_format::scientific)
                     : std::to_chars(text, text + sizeof text, value);
      benchmark::DoNotOptimize(result.ptr);
    }
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(event.payload.data.size()));
}
BENCHMARK(BM_ToCharsPerSample<true>)->Name("BM_ToCharsScientificPerSample");
BENCHMARK(BM_ToCharsPerSample<false>)->Name("BM_ToCharsShortestPerSample");

// Our full real formatter, per number.
void BM_WriteRealPerSample(benchmark::State &state) {
  auto event = makeEvent();
  char text[qv::JsonWriter::maxRealLength];
  for (auto _ : state)
    for (float sample : event.payload.data)
      benchmark::DoNotOptimize(qv::JsonWriter::writeReal(text, static_cast<double>(sample)));
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(event.payload.data.size()));
}
BENCHMARK(BM_WriteRealPerSample);

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Ours and the references interleaved, a few events of each per turn in an
// order that changes every turn, each timed on the thread's CPU clock. Also
// std::to_chars alone on the block's widened samples.
void BM_EncodeRatioToBoostJson(benchmark::State &state) {
  constexpr int eventsPerTurn = 8;
  auto event = makeEvent();
  auto builtValue = event.toJson();
  char text[64];
  double seconds[4] = {};
  auto timeTurn = [&](int which) {
    double start = threadSeconds();
    for (int i = 0; i < eventsPerTurn; ++i) {
      switch (which) {
      case 0: benchmark::DoNotOptimize(event.toJsonText()); break;
      case 1: benchmark::DoNotOptimize(boost::json::serialize(event.toJson())); break;
      case 2: benchmark::DoNotOptimize(boost::json::serialize(builtValue)); break;
      default:
        for (float sample : event.payload.data)
          benchmark::DoNotOptimize(std::to_chars(text, text + sizeof text,
                                                 static_cast<double>(sample),
                                                 std::chars_format::scientific)
                                       .ptr);
      }
    }
    seconds[which] += threadSeconds() - start;
  };
  std::array<int, 4> order{0, 1, 2, 3};
  std::mt19937 shuffle(1);
  for (auto _ : state) {
    std::shuffle(order.begin(), order.end(), shuffle);
    for (int which : order)
      timeTurn(which);
  }
  auto events = static_cast<double>(state.iterations()) * eventsPerTurn;
  state.counters["ours_us"] = seconds[0] / events * 1e6;
  state.counters["boost_us"] = seconds[1] / events * 1e6;
  state.counters["boost_serialize_only_us"] = seconds[2] / events * 1e6;
  state.counters["to_chars_digits_us"] = seconds[3] / events * 1e6;
  state.counters["ratio"] = seconds[0] / seconds[1];
  state.counters["speedup"] = seconds[1] / seconds[0];
  state.counters["ratio_to_serialize_only"] = seconds[0] / seconds[2];
  state.counters["ratio_to_to_chars_digits"] = seconds[0] / seconds[3];
}
BENCHMARK(BM_EncodeRatioToBoostJson)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
