/*
 * Tests how captured packets are turned into the requested mono 16000 Hz float stream, and how
 * that stream is cut into fixed blocks. The wave-format record is checked for its raw byte layout
 * and for getWaveFormat overwriting a device mix format in place. resampleAudioData is driven
 * through a table of float cases, a fractional-ratio window check, 16-bit PCM scaling and the
 * refused formats with their error log. AudioBlockAccumulator is fed runs of consecutive numbers
 * through a probe, so the order and completeness of its blocks can be read off their
 * concatenation.
 */
#include "service/audio/sample_format.h"
#include "support/captured_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

namespace qv {
namespace {

// Builds a record whose derived fields agree with the others: for example 2 channels of 32 bits
// give blockAlign 8, and at 48000 that gives avgBytesPerSec 384000. extraSize stays zero from the
// value-initialisation.
WaveFormat formatOf(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                    std::uint16_t bits) {
  WaveFormat format{};
  format.formatTag = tag;
  format.channels = channels;
  format.samplesPerSec = rate;
  format.bitsPerSample = bits;
  format.blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
  format.avgBytesPerSec = rate * format.blockAlign;
  return format;
}

// The format every conversion targets, matching what getWaveFormat writes; a source already in it
// must come out unchanged.
const WaveFormat requested = formatOf(waveFormatIeeeFloat, 1, 16000, 32);

// Values run start, start + 1, and so on, so the mean of any window shows which samples it
// covered.
std::vector<float> ramp(std::size_t count, float start = 0.0f) {
  std::vector<float> values(count);
  std::iota(values.begin(), values.end(), start);
  return values;
}

using test::CapturedLog;

TEST(WaveFormatTest, HasTheEngineRecordLayout) {
  // The bytes are copied raw over the struct, so a reordered, resized or padded field makes an
  // expectation fail.
  const unsigned char bytes[18] = {0xFE, 0xFF, 2, 0, 0x80, 0xBB, 0, 0,  0x00,
                                   0xDC, 0x05, 0, 8, 0,    32,   0, 22, 0};
  WaveFormat format;
  std::memcpy(&format, bytes, sizeof bytes);
  EXPECT_EQ(format.formatTag, 0xFFFE);
  EXPECT_EQ(format.channels, 2);
  EXPECT_EQ(format.samplesPerSec, 48000u);
  EXPECT_EQ(format.avgBytesPerSec, 384000u);
  EXPECT_EQ(format.blockAlign, 8);
  EXPECT_EQ(format.bitsPerSample, 32);
  EXPECT_EQ(format.extraSize, 22);
}

TEST(WaveFormatTest, RequestedFormatIsWrittenOverAnExtensibleMixFormat) {
  WaveFormat mix = formatOf(waveFormatExtensible, 2, 48000, 32);
  mix.extraSize = 22;
  auto &result = getWaveFormat(mix, CaptureConfig{});
  EXPECT_EQ(&result, &mix) << "changed in place";
  EXPECT_EQ(mix.formatTag, waveFormatIeeeFloat);
  EXPECT_EQ(mix.bitsPerSample, 32);
  EXPECT_EQ(mix.channels, 1);
  EXPECT_EQ(mix.extraSize, 0);
  EXPECT_EQ(mix.blockAlign, 4);
  EXPECT_EQ(mix.samplesPerSec, 16000u);
  EXPECT_EQ(mix.avgBytesPerSec, 64000u);
}

struct ResampleCase {
  const char *name;
  WaveFormat format;
  std::vector<float> source; // interleaved frames
  std::vector<float> expected;
};

std::vector<ResampleCase> resampleCases() {
  std::vector<ResampleCase> cases;
  // 160 frames at the requested rate give exactly one output per input frame.
  auto values = ramp(160, -80.5f);
  cases.push_back({"requested format is copied", requested, values, values});

  // 48000 stereo: frame means i + 0.5, windows of three frames.
  std::vector<float> stereo;
  // Each frame (i, i + 1) averages to i + 0.5. At ratio 3, 480 frames give 160 outputs, and output
  // j covers frames 3j to 3j + 2, whose mean is 3j + 1.5.
  for (int i = 0; i < 480; ++i) {
    stereo.push_back(static_cast<float>(i));
    stereo.push_back(static_cast<float>(i + 1));
  }
  std::vector<float> thirds;
  for (int j = 0; j < 160; ++j)
    thirds.push_back(static_cast<float>(3 * j + 1.5));
  cases.push_back({"48000 stereo", formatOf(waveFormatIeeeFloat, 2, 48000, 32), stereo, thirds});

  // At 8000 the ratio is 0.5, so each of the 80 inputs appears twice, giving 160 outputs.
  std::vector<float> doubled;
  for (int i = 0; i < 80; ++i)
    doubled.insert(doubled.end(), 2, static_cast<float>(i));
  cases.push_back({"8000 repeats", formatOf(waveFormatIeeeFloat, 1, 8000, 32), ramp(80), doubled});

  // Values beyond ±1 pass through unclamped.
  std::vector<float> loud = {1.5f, -2.25f, 7.0f, -1.0001f};
  cases.push_back({"beyond full scale", requested, loud, loud});

  // Frames (0.25, 0.75) and (-1, 0) average to 0.5 and -0.5, so a 32-bit extensible packet is read
  // as float, not as integer.
  std::vector<float> extensible = {0.25f, 0.75f, -1.0f, 0.0f};
  cases.push_back({"extensible 32 bits read as float",
                   formatOf(waveFormatExtensible, 2, 16000, 32),
                   extensible,
                   {0.5f, -0.5f}});

  // Zero frames give an empty output even at a rate and channel count that would otherwise need
  // resampling.
  cases.push_back({"no frames", formatOf(waveFormatIeeeFloat, 2, 44100, 32), {}, {}});
  return cases;
}

TEST(ResampleAudioDataTest, ConvertsFloatPackets) {
  for (const auto &c : resampleCases()) {
    SCOPED_TRACE(c.name);
    // A frame holds one sample per channel, so 960 interleaved stereo values make 480 frames.
    const auto frames = static_cast<std::uint32_t>(c.source.size() / c.format.channels);
    auto output = resampleAudioData(c.source.data(), frames, c.format);
    EXPECT_EQ(output, c.expected);
  }
}

// 441 frames at 44100 (ratio 2.75625): windows of three or four samples; a
// window starting at a fractional position shares the sample under its start.
TEST(ResampleAudioDataTest, FractionalWindowsShareTheirEdgeSample) {
  auto source = ramp(441);
  auto output = resampleAudioData(source.data(), 441, formatOf(waveFormatIeeeFloat, 1, 44100, 32));
  ASSERT_EQ(output.size(), 160u);
  EXPECT_EQ(output[0], 1.0f) << "samples 0-2";
  EXPECT_EQ(output[1], 3.5f) << "samples 2-5";
  EXPECT_EQ(output[159], 439.0f) << "samples 438-440";
  // With a ramp, each output is the middle of its window (first + last) / 2;
  // consecutive windows overlap by at most one sample and never leave a gap.
  double previousLast = -1;
  // Window j starts at floor(j × 2.75625); the epsilon stops a product that should be whole from
  // flooring one too low through rounding.
  for (std::size_t j = 0; j < output.size(); ++j) {
    double first = std::floor(j * 2.75625 + 1e-9);
    // The mean of a ramp window is (first + last) / 2, so last = 2 × mean − first. For example,
    // output 1 = 3.5 with first 2 gives last 5.
    double last = 2.0 * output[j] - first;
    EXPECT_GE(last - first + 1, 3) << j;
    EXPECT_LE(last - first + 1, 4) << j;
    // previousLast starts at -1, so the first window must begin at sample 0. After that, each
    // window either reuses the previous last sample or starts just past it.
    EXPECT_TRUE(first == previousLast || first == previousLast + 1) << j;
    previousLast = last;
  }
  // The final window must end on sample 440, the last input, so no tail is dropped.
  EXPECT_EQ(previousLast, 440);
}

TEST(ResampleAudioDataTest, MixesDownSixteenBitPcm) {
  // Stereo 16-bit frames: each sample is divided by 32768 and the two channels are averaged. So
  // (16384, -16384) gives 0 and (1, 0) gives 0.5 / 32768.
  const std::int16_t frames[] = {32767, 32767, -32768, -32768, 16384, -16384, 1, 0};
  auto output = resampleAudioData(frames, 4, formatOf(waveFormatPcm, 2, 16000, 16));
  ASSERT_EQ(output.size(), 4u);
  EXPECT_EQ(output[0], static_cast<float>(32767.0 / 32768.0));
  EXPECT_EQ(output[1], -1.0f);
  EXPECT_EQ(output[2], 0.0f);
  EXPECT_EQ(output[3], static_cast<float>(0.5 / 32768.0));
}

TEST(ResampleAudioDataTest, RefusesFormatsItCannotRead) {
  struct Case {
    WaveFormat format;
    // The format tag in decimal, as the log line spells it; the zero-rate and zero-channel float
    // cases are refused under the float tag.
    std::string logged;
  } cases[] = {
      {formatOf(waveFormatExtensible, 2, 48000, 16), "65534"},
      {formatOf(waveFormatPcm, 2, 48000, 24), "1"},
      {formatOf(waveFormatIeeeFloat, 1, 48000, 64), "3"},
      {formatOf(2, 1, 16000, 16), "2"},
      {formatOf(waveFormatIeeeFloat, 1, 0, 32), "3"}, // no rate: no windows to average
      {formatOf(waveFormatIeeeFloat, 0, 16000, 32), "3"},
  };
  // Four frames of zeros, so only the format decides whether the call throws.
  const float samples[8] = {};
  for (const auto &c : cases) {
    CapturedLog log;
    try {
      resampleAudioData(samples, 4, c.format, &log.logger());
      ADD_FAILURE() << "accepted tag " << c.logged;
    } catch (const UnsupportedAudioFormat &error) {
      EXPECT_STREQ(error.what(), "Unsupported audio format");
    }
    // Each refusal writes exactly one error line, and the exception text is the same for every
    // case.
    const std::vector<test::LogLine> expected = {
        {'E', "windows error unsupprted audio format: " + c.logged}};
    EXPECT_EQ(log.lines(), expected);
  }
}

// Feeds runs of consecutive numbers and checks that the blocks carry the
// numbers in order, with nothing dropped.
struct AccumulatorProbe {
  std::vector<AudioStreamDataEvent> blocks;
  // A fixed device, so every emitted block can be checked for carrying it.
  AudioBlockAccumulator accumulator{AudioDevice{"Mic", AudioDeviceType::input, "mic-1", true},
                                    [this](const AudioStreamDataEvent &e) { blocks.push_back(e); }};
  // The next value to append, so successive runs continue one ramp, and any dropped or duplicated
  // sample breaks it.
  float next = 1.0f;

  void append(std::size_t length) {
    auto run = ramp(length, next);
    next += static_cast<float>(length);
    accumulator.appendBufferData(run);
  }
  // Every sample handed on so far, in order.
  std::vector<float> emitted() const {
    std::vector<float> all;
    for (const auto &b : blocks)
      all.insert(all.end(), b.data.begin(), b.data.end());
    return all;
  }
};

TEST(AppendBufferDataTest, EmitsEachBlockWhenItBecomesFull) {
  // Each case pre-fills, appends one run, and states the blocks emitted and the fill left. The
  // cases fix a block at 1024 samples: 1000 + 3000 = 4000 gives three blocks and keeps 928, while
  // 1023 + 2049 = 3072 gives three blocks and keeps nothing.
  struct Case {
    std::size_t fill;
    std::size_t run;
    std::size_t blocks;
    std::size_t fillAfter;
  } cases[] = {
      {1000, 160, 1, 136}, {864, 160, 1, 0},     {0, 1023, 0, 1023}, {0, 1024, 1, 0},
      {5, 0, 0, 5},        {1000, 3000, 3, 928}, {1023, 2049, 3, 0}, {0, 5000, 4, 904},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.fill) + " + " + std::to_string(c.run));
    AccumulatorProbe probe;
    probe.append(c.fill);
    // Every pre-fill stays below one block, so nothing has been emitted yet.
    ASSERT_TRUE(probe.blocks.empty());
    probe.append(c.run);
    EXPECT_EQ(probe.blocks.size(), c.blocks);
    EXPECT_EQ(probe.accumulator.fill(), c.fillAfter);
    // What is kept comes first in the next block.
    probe.append(audioBlockLength - probe.accumulator.fill());
    auto all = probe.emitted();
    // The concatenated blocks must form the unbroken ramp from 1.
    EXPECT_EQ(all, ramp(all.size(), 1.0f));
    EXPECT_EQ(probe.accumulator.fill(), 0u);
    for (const auto &block : probe.blocks) {
      EXPECT_EQ(block.device.id, "mic-1");
      EXPECT_EQ(block.device.name, "Mic");
    }
  }
}

TEST(AppendBufferDataTest, ConvertedEmptyPacketChangesNothing) {
  AccumulatorProbe probe;
  probe.append(10);
  // Zero frames from a null buffer convert to an empty vector; appending it keeps the 10 samples
  // and emits nothing.
  auto empty = resampleAudioData(nullptr, 0, requested);
  probe.accumulator.appendBufferData(empty);
  EXPECT_EQ(probe.accumulator.fill(), 10u);
  EXPECT_TRUE(probe.blocks.empty());
}

} // namespace
} // namespace qv
