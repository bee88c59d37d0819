#include "fake_audio_engine.h"
#include "service/audio/capture_run.h"
#include "support/captured_log.h"

#include <gmock/gmock.h>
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

  void open(WaveFormat format = test::requestedFormat(),
            EventLoop::Duration holdOff = captureSilenceHoldOff) {
    auto owned = std::make_unique<FakeCaptureStream>(format);
    stream = owned.get();
    run = std::make_unique<AudioCaptureRun>(
        std::move(owned), AudioDevice{"Speaker", AudioDeviceType::output, "spk", true},
        [this](const AudioStreamDataEvent &e) { blocks.push_back(e); }, CaptureConfig{},
        [this] { return now; }, holdOff, &log.logger());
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

void pushRamp(FakeCaptureStream &stream, float &next, std::size_t length) {
  std::vector<float> packet(length);
  for (auto &s : packet)
    s = next++;
  stream.packets.push_back(std::move(packet));
}

// Packets that stall for less than the hold-off follow on directly when they
// come, with nothing between.
TEST_F(CaptureRunTest, LatePacketsFollowOnWithoutSilence) {
  open();
  float next = 1.0f;
  for (int pass = 0; pass < 100; ++pass) {
    now += 12ms;
    if (pass < 20 || pass >= 35) {
      pushRamp(*stream, next, 192);
    } else if (pass == 34) { // the stalled 180 ms arrive at once
      for (int p = 0; p < 15; ++p)
        pushRamp(*stream, next, 192);
    }
    run->pass();
  }
  ASSERT_EQ(samples().size(), 18u * 1024u);
  std::vector<float> expected(samples().size());
  std::iota(expected.begin(), expected.end(), 1.0f);
  EXPECT_EQ(samples(), expected);
}

// When packets stop for longer than the hold-off, empty passes add zeros for all
// the time since the last packet, a block at most per pass, and then keep up.
TEST_F(CaptureRunTest, SilenceAfterSoundCoversTheTimeSinceTheLastPacket) {
  open();
  stream->packets.push_back(std::vector<float>(160, 0.5f));
  now += 12ms;
  run->pass();
  const auto lastPacket = now;
  std::vector<std::size_t> fills;
  for (int pass = 0; pass < 20; ++pass) {
    now += 12ms;
    run->pass();
    fills.push_back(run->fill() + blocks.size() * audioBlockLength - 160);
  }
  // 16 empty passes stay within the 200 ms hold-off; the 17th finds 204 ms of
  // quiet and adds a block, the next ones catch up to real time.
  EXPECT_EQ(fills[15], 0u);
  EXPECT_EQ(fills[16], 1024u);
  EXPECT_EQ(fills[17], 2048u);
  EXPECT_EQ(fills[18], 3072u);
  EXPECT_EQ(fills[19], static_cast<std::size_t>((now - lastPacket) / 1ms * 16)); // 240 ms

  // The sound that comes back follows the silence directly.
  stream->packets.push_back(std::vector<float>(160, 0.25f));
  now += 12ms;
  run->pass();
  ASSERT_EQ(blocks.size() * audioBlockLength + run->fill(), 160u + 3840u + 160u);
  auto all = samples();
  EXPECT_EQ(all[159], 0.5f);
  EXPECT_EQ(all[160], 0.0f);
  EXPECT_EQ(all[160 + 3839], 0.0f);
  EXPECT_EQ(blocks.size(), 4u);
  EXPECT_EQ(all.size(), 4096u);
}

TEST_F(CaptureRunTest, ZeroRunIsTheMeasuredQuietTimeTruncatedAndCapped) {
  struct Case {
    EventLoop::Duration holdOff;
    EventLoop::Duration quiet;
    std::size_t zeros;
  } cases[] = {
      {0ms, 0us, 0},        {0ms, 62us, 0},    {0ms, 63us, 1},  {0ms, 1ms, 16},
      {0ms, 12ms, 192},     {0ms, 64ms, 1024}, {0ms, 5s, 1024}, {200ms, 199ms, 0},
      {200ms, 200ms, 1024}, {200ms, 5s, 1024},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.zeros));
    blocks.clear();
    open(test::requestedFormat(), c.holdOff);
    now += c.quiet;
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
  EXPECT_THAT(log.lines(),
              ::testing::Contains(test::LogLine{'E', "windows error unsupprted audio format: 1"}));
}

} // namespace
} // namespace qv
