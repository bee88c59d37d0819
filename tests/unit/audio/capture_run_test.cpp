#include "fake_audio_engine.h"
#include "service/audio/capture_run.h"
#include "support/captured_log.h"

#include <gtest/gtest.h>

#include <numeric>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeCaptureStream;

struct CaptureRunTest : ::testing::Test {
  test::CapturedLog log;
  EventLoop::TimePoint now{};
  std::vector<AudioStreamDataEvent> blocks;
  FakeCaptureStream *stream = nullptr;
  std::unique_ptr<AudioCaptureRun> run;

  void open(WaveFormat format = test::requestedFormat()) {
    auto owned = std::make_unique<FakeCaptureStream>(format);
    stream = owned.get();
    run = std::make_unique<AudioCaptureRun>(
        std::move(owned), AudioDevice{"Speaker", AudioDeviceType::output, "spk", true},
        [this](const AudioStreamDataEvent &e) { blocks.push_back(e); }, AudioConfig{},
        [this] { return now; }, &log.logger);
  }
  std::vector<float> samples() const {
    std::vector<float> all;
    for (const auto &b : blocks)
      all.insert(all.end(), b.data.begin(), b.data.end());
    return all;
  }
};

// An endpoint that delivers nothing yields silence at real time: 192 samples
// per 12 ms pass, a block every 64 ms.
TEST_F(CaptureRunTest, SilentEndpointYieldsZeroBlocksAtRealTime) {
  open();
  for (int pass = 0; pass < 100; ++pass) {
    now += 12ms;
    run->pass();
  }
  // 1.2 s at 16000 per second = 19200 samples = 18 blocks and 768 samples.
  EXPECT_EQ(blocks.size(), 18u);
  EXPECT_EQ(run->fill(), 768u);
  for (float sample : samples())
    ASSERT_EQ(sample, 0.0f);
  EXPECT_EQ(blocks[0].device.id, "spk");
}

// Time spent on the last packet of a drain is covered by the packets of the
// next pass: flowing sound gets no zeros however long the drain takes.
TEST_F(CaptureRunTest, FlowingPacketsPassUnchangedWithoutInsertedZeros) {
  open();
  float next = 1.0f;
  int queries = 0;
  stream->onQuery = [&] {
    if (++queries % 3 == 0)
      now += 2ms; // a slow last packet of each drain
  };
  for (int pass = 0; pass < 64; ++pass) {
    now += 12ms;
    for (int p = 0; p < 2; ++p) {
      std::vector<float> packet(96);
      for (auto &s : packet)
        s = next++;
      stream->packets.push_back(packet);
    }
    run->pass();
  }
  auto all = samples();
  ASSERT_EQ(all.size(), 12u * 1024u);
  std::vector<float> expected(all.size());
  std::iota(expected.begin(), expected.end(), 1.0f);
  EXPECT_EQ(all, expected);
  EXPECT_EQ(run->fill(), 0u);
  EXPECT_EQ(stream->released.size(), 128u);
  EXPECT_EQ(stream->released.front(), 96u);
}

// When packets stop, the next empty pass adds the time since the last query
// of the drain before it; when they start again, they follow on directly.
TEST_F(CaptureRunTest, SoundStoppingAndStartingAgainStaysInRealTime) {
  open();
  stream->packets.push_back(std::vector<float>(160, 0.5f));
  now += 12ms;
  run->pass();
  EXPECT_EQ(run->fill(), 160u);
  now += 12ms;
  run->pass(); // nothing arrived: 12 ms of silence
  EXPECT_EQ(run->fill(), 160u + 192u);
  stream->packets.push_back(std::vector<float>(160, 0.25f));
  now += 12ms;
  run->pass();
  EXPECT_EQ(run->fill(), 160u + 192u + 160u);
}

TEST_F(CaptureRunTest, ZeroRunOfAnEmptyPassIsTheMeasuredGapTruncatedAndCapped) {
  struct Case {
    EventLoop::Duration sinceLastQuery;
    std::size_t zeros;
  } cases[] = {
      {0us, 0}, {62us, 0}, {63us, 1}, {1ms, 16}, {12ms, 192}, {64ms, 1024}, {5s, 1024},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.zeros));
    blocks.clear();
    open();
    now += c.sinceLastQuery;
    run->pass();
    EXPECT_EQ(run->fill() + blocks.size() * audioBlockLength, c.zeros);
  }
}

TEST_F(CaptureRunTest, ClockGoingBackCountsAsNoTime) {
  open();
  now -= 1s;
  run->pass();
  EXPECT_EQ(run->fill(), 0u);
}

TEST_F(CaptureRunTest, ConvertsPacketsOfTheStreamFormat) {
  WaveFormat stereo = test::requestedFormat();
  stereo.channels = 2;
  stereo.samplesPerSec = 48000;
  open(stereo);
  stream->packets.push_back(std::vector<float>(2 * 3 * 1024, 0.25f));
  run->pass();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].data.front(), 0.25f);
  EXPECT_EQ(blocks[0].data.back(), 0.25f);
}

TEST_F(CaptureRunTest, FailuresEscapeThePass) {
  open();
  stream->onQuery = [] { throw AudioEngineError(-5, "failed to get next packet size"); };
  EXPECT_THROW(run->pass(), AudioEngineError);

  WaveFormat pcm24 = test::requestedFormat();
  pcm24.formatTag = waveFormatPcm;
  pcm24.bitsPerSample = 24;
  open(pcm24);
  stream->packets.push_back(std::vector<float>(4, 0.0f));
  EXPECT_THROW(run->pass(), UnsupportedAudioFormat);
  EXPECT_TRUE(log.has("windows error unsupprted audio format: 1"));
}

} // namespace
} // namespace qv
