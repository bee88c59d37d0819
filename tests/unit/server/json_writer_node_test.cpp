// The writer's reals against node's JSON.stringify of the same 32-bit floats
// widened to doubles: a million random and edge values. The two layouts
// differ only where ours is fixed by the wire: a whole number keeps ".0"
// (16000.0 where JavaScript writes 16000) and -0.0 keeps its sign.
#include "service/server/json_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace {

constexpr std::size_t valueCount = 1000000;

// Every power of two and of ten a float holds, the neighbours of each, the
// ends of the formats and of the plain-notation range, signed both ways.
std::vector<float> edgeFloats() {
  std::vector<float> values{0.0f,
                            1.0f,
                            0.5f,
                            0.1f,
                            16000.0f,
                            16777216.0f,
                            16777217.0f,
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::min(),
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::epsilon()};
  for (int exponent = -149; exponent <= 127; ++exponent)
    values.push_back(std::ldexp(1.0f, exponent));
  for (int exponent = -45; exponent <= 38; ++exponent)
    values.push_back(static_cast<float>(std::pow(10.0, exponent)));
  for (float threshold : {1e-6f, 1e-7f, 1e20f, 1e21f, 1e-5f, 1e17f, 1e16f})
    values.push_back(threshold);
  const std::size_t plain = values.size();
  for (std::size_t i = 0; i < plain; ++i) {
    float below = values[i], above = values[i];
    for (int k = 0; k < 3; ++k) {
      below = std::nextafter(below, 0.0f);
      above = std::nextafter(above, std::numeric_limits<float>::infinity());
      values.insert(values.end(), {below, above});
    }
  }
  std::erase_if(values, [](float value) { return !std::isfinite(value); }); // past the largest
  const std::size_t positive = values.size();
  for (std::size_t i = 0; i < positive; ++i)
    values.push_back(-values[i]);
  return values;
}

// The edges, then half random bit patterns (all exponents, subnormals
// included) and half samples of sound in [-1, 1].
std::vector<float> differentialValues() {
  auto values = edgeFloats();
  std::mt19937 random(17);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  while (values.size() < valueCount) {
    if (values.size() % 2 == 0) {
      auto value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
      if (std::isfinite(value))
        values.push_back(value);
    } else {
      values.push_back(sample(random));
    }
  }
  return values;
}

std::vector<std::string> arrayElements(const std::string &array) {
  std::vector<std::string> elements;
  if (array.size() < 2 || array.front() != '[' || array.back() != ']')
    return elements;
  std::stringstream items(array.substr(1, array.size() - 2));
  for (std::string item; std::getline(items, item, ',');)
    elements.push_back(item);
  return elements;
}

// Our text in JavaScript's layout: "16000.0" as "16000", "-0.0" as "0".
std::string asJavaScriptWrites(std::string text) {
  if (text.find('e') == std::string::npos && text.size() > 2 &&
      text.compare(text.size() - 2, 2, ".0") == 0)
    text.resize(text.size() - 2);
  if (text == "-0")
    text = "0";
  return text;
}

std::string readFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(JsonWriterNodeTest, RealsMatchJsonStringifyOfTheWidenedFloats) {
  const auto values = differentialValues();
  ASSERT_EQ(values.size(), valueCount);
  auto folder = std::filesystem::temp_directory_path() /
                ("qv-json-node-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(folder);
  {
    std::ofstream out(folder / "floats.bin", std::ios::binary);
    static_assert(std::endian::native == std::endian::little);
    out.write(reinterpret_cast<const char *>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(float)));
  }
  std::string command = "node '" QV_SOURCE_DIR "/tests/node/stringify_floats.js' '" +
                        (folder / "floats.bin").string() + "' '" + (folder / "node.json").string() +
                        "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const auto theirs = arrayElements(readFile(folder / "node.json"));
  std::filesystem::remove_all(folder);

  std::string written;
  JsonWriter::appendFloatArray(written, values);
  const auto ours = arrayElements(written);
  ASSERT_EQ(theirs.size(), values.size());
  ASSERT_EQ(ours.size(), values.size());
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < values.size() && mismatches < 10; ++i) {
    if (asJavaScriptWrites(ours[i]) != theirs[i]) {
      ++mismatches;
      ADD_FAILURE() << "float bits 0x" << std::hex << std::bit_cast<std::uint32_t>(values[i])
                    << std::dec << ": ours " << ours[i] << ", node " << theirs[i];
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

} // namespace
} // namespace qv
