// Packets in any wave format: the conversion either refuses the format or
// returns F / (rate / 16000) samples, and the accumulator hands on every
// sample it was given, in order, in blocks of 1024.

#include "service/audio/sample_format.h"
#include "service/logger.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

qv::Logger &quietLogger() {
  static std::ostringstream console;
  static qv::Logger logger([] {
    qv::FileLoggerOutput::Options options;
    options.logFolder = [] { return std::filesystem::temp_directory_path() / "qv-fuzz-logs"; };
    options.console = &console;
    return std::make_unique<qv::FileLoggerOutput>(options);
  }());
  console.str("");
  return logger;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < sizeof(qv::WaveFormat) || size > 4096)
    return 0;
  qv::WaveFormat format;
  std::memcpy(&format, data, sizeof format);
  data += sizeof format;
  size -= sizeof format;
  if (format.samplesPerSec < 1000) // keeps the output of one packet small
    format.samplesPerSec = static_cast<std::uint32_t>(format.samplesPerSec + 1000);
  const std::size_t sampleBytes = format.bitsPerSample == 16 ? 2 : 4;
  const std::size_t frameBytes = sampleBytes * (format.channels ? format.channels : 1);
  const auto frames = static_cast<std::uint32_t>(size / frameBytes);
  std::vector<std::uint8_t> packet(data, data + size);

  std::vector<float> converted;
  try {
    converted = qv::resampleAudioData(packet.data(), frames, format, &quietLogger());
  } catch (const qv::UnsupportedAudioFormat &) {
    return 0;
  }
  const double ratio = format.samplesPerSec / 16000.0;
  if (converted.size() != static_cast<std::size_t>(frames / ratio))
    std::abort();

  // Number the samples so that order and completeness can be checked.
  std::vector<float> numbered(converted.size());
  for (std::size_t i = 0; i < numbered.size(); ++i)
    numbered[i] = static_cast<float>(i + 1);
  std::size_t seen = 0;
  qv::AudioBlockAccumulator accumulator(qv::AudioDevice{"", qv::AudioDeviceType::input, "", false},
                                        [&](const qv::AudioStreamDataEvent &block) {
                                          for (float sample : block.data)
                                            if (sample != static_cast<float>(++seen))
                                              std::abort();
                                        });
  std::span<const float> rest(numbered);
  std::size_t cut = 1;
  while (!rest.empty()) {
    auto run = rest.first(std::min(rest.size(), cut));
    accumulator.appendBufferData(run);
    rest = rest.subspan(run.size());
    cut = cut * 7 % 2500 + 1;
  }
  if (seen + accumulator.fill() != numbered.size())
    std::abort();
  return 0;
}
