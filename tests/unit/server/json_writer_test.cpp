#include "service/server/json_writer.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace qv {
namespace {

std::string real(double value) {
  std::string out;
  JsonWriter::appendReal(out, value);
  return out;
}

// Reads a written real back with a correctly rounded reader.
double readBack(const std::string &written) {
  double value = 0;
  auto result = std::from_chars(written.data(), written.data() + written.size(), value);
  EXPECT_EQ(result.ptr, written.data() + written.size()) << written;
  return value;
}

std::string text(std::string_view value) {
  std::string out;
  JsonWriter::appendString(out, value);
  return out;
}

TEST(JsonWriterTest, RealsInTheirShortestFormWithTheNotationRule) {
  struct Case {
    double value;
    const char *expected;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.5, "0.5"},
      {-0.5, "-0.5"},
      {1.0, "1.0"},
      {50.0, "50.0"},
      {16000.0, "16000.0"},
      {123.456, "123.456"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-1e-7, "-1e-7"},
      {std::ldexp(1.0, -20), "9.5367431640625e-7"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000.0"},
      {123456789012345680000.0, "123456789012345680000.0"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {-2.5e-300, "-2.5e-300"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992.0"},
      {0.000123, "0.000123"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(real(c.value), c.expected) << "value " << c.value;
}

TEST(JsonWriterTest, EveryWrittenRealReadsBackToTheSameDouble) {
  for (double value : {0.1, 1.0 / 3, 2.0 / 3e-9, 6.02214076e23, 1e-6 - 1e-22, 999999999999999.9}) {
    auto written = real(value);
    EXPECT_EQ(readBack(written), value) << written;
  }
  for (float sample : {0.1f, -0.3f, 1e-8f, 0.99999994f}) {
    auto written = real(sample);
    EXPECT_EQ(readBack(written), static_cast<double>(sample)) << written;
  }
}

// The notation rule laid out the plain way, from the scientific digits, to
// check the writer's in-place layout against.
std::string laidOutPlainly(double value) {
  if (value == 0)
    return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string scientific(buffer, end.ptr);
  std::string sign = scientific[0] == '-' ? "-" : "";
  if (!sign.empty())
    scientific.erase(0, 1);
  auto e = scientific.find('e');
  int exponent = std::stoi(scientific.substr(e + 1));
  std::string digits = scientific.substr(0, e);
  if (digits.size() > 1)
    digits.erase(1, 1); // the point
  if (exponent < -6 || exponent >= 21) {
    std::string mantissa =
        digits.size() > 1 ? digits.substr(0, 1) + "." + digits.substr(1) : digits;
    return sign + mantissa + "e" + (exponent < 0 ? "-" : "+") + std::to_string(std::abs(exponent));
  }
  if (exponent < 0)
    return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  auto whole = static_cast<std::size_t>(exponent + 1);
  if (digits.size() <= whole)
    return sign + digits + std::string(whole - digits.size(), '0') + ".0";
  return sign + digits.substr(0, whole) + "." + digits.substr(whole);
}

// Floats around the edges of the notation rule and of the formats, widened.
std::vector<float> edgeFloats() {
  std::vector<float> values{0.0f,
                            -0.0f,
                            1.0f,
                            -1.0f,
                            0.5f,
                            0.1f,
                            16000.0f,
                            16777216.0f,
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::lowest(),
                            std::numeric_limits<float>::min(),
                            std::numeric_limits<float>::denorm_min(),
                            -std::numeric_limits<float>::denorm_min(),
                            std::ldexp(1.0f, -20),
                            std::ldexp(1.0f, 60)};
  for (float threshold : {1e-6f, 1e21f, 1e-5f, 1e-7f, 1e20f, 1e15f, 1e16f, 1e17f}) {
    float below = threshold, above = threshold;
    for (int k = 0; k < 4; ++k) {
      below = std::nextafter(below, 0.0f);
      above = std::nextafter(above, std::numeric_limits<float>::infinity());
      values.insert(values.end(), {below, above, -below, -above});
    }
    values.push_back(threshold);
  }
  return values;
}

// Random 32-bit patterns (subnormals included), the non-finite ones skipped.
std::vector<float> randomFloats(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<float> values;
  while (values.size() < count) {
    auto value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    if (std::isfinite(value))
      values.push_back(value);
  }
  return values;
}

TEST(JsonWriterTest, RealsMatchThePlainLayoutOverManyValues) {
  std::vector<double> values;
  for (float value : edgeFloats())
    values.push_back(value);
  for (float value : randomFloats(100000, 1))
    values.push_back(value);
  std::mt19937_64 random(2);
  while (values.size() < 300000) {
    auto value = std::bit_cast<double>(static_cast<std::uint64_t>(random()));
    if (std::isfinite(value))
      values.push_back(value);
  }
  for (int exponent = -330; exponent <= 310; ++exponent) {
    double power = std::pow(10.0, exponent);
    values.insert(values.end(), {power, std::nextafter(power, 0.0), std::nextafter(power, 1e308),
                                 3 * power, 123456789 * power});
  }
  for (int bits = 0; bits < 64; ++bits) // whole numbers around 2^53 and beyond
    values.insert(values.end(), {std::ldexp(1.0, bits), std::ldexp(1.0, bits) - 1});
  std::size_t mismatches = 0;
  for (double value : values) {
    if (!std::isfinite(value))
      continue; // products past the largest double
    auto written = real(value);
    if (written != laidOutPlainly(value) || readBack(written) != value) {
      ++mismatches;
      ADD_FAILURE() << written << " for " << laidOutPlainly(value);
      if (mismatches > 10)
        break;
    }
  }
  EXPECT_EQ(real(static_cast<double>(1e-6f)), "9.999999974752427e-7");
  EXPECT_EQ(real(static_cast<double>(std::nextafter(1e-6f, 1.0f))), "0.0000010000001111620804");
  EXPECT_EQ(real(static_cast<double>(1e21f)), "1.0000000200408773e+21");
  EXPECT_EQ(real(static_cast<double>(std::nextafter(1e21f, 0.0f))), "999999949672133200000.0");
  EXPECT_EQ(real(static_cast<double>(std::numeric_limits<float>::denorm_min())),
            "1.401298464324817e-45");
}

TEST(JsonWriterTest, FloatBlockWrittenDirectlyAsTheArrayOfItsWidenedSamples) {
  std::vector<std::vector<float>> blocks{{}, edgeFloats()};
  auto many = randomFloats(50000, 3);
  for (std::size_t at = 0; at < many.size(); at += 1024)
    blocks.emplace_back(many.begin() + static_cast<std::ptrdiff_t>(at),
                        many.begin() +
                            static_cast<std::ptrdiff_t>(std::min(at + 1024, many.size())));
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  std::mt19937 random(4);
  std::vector<float> audio(1024);
  for (auto &s : audio)
    s = sample(random);
  blocks.push_back(audio);
  for (const auto &block : blocks) {
    boost::json::array array;
    for (float s : block)
      array.emplace_back(static_cast<double>(s));
    std::string direct = "prefix:";
    JsonWriter::appendFloatArray(direct, block);
    EXPECT_EQ(direct, "prefix:" + JsonWriter::write(boost::json::value(array)));
  }
  std::string empty;
  JsonWriter::appendFloatArray(empty, {});
  EXPECT_EQ(empty, "[]");
}

TEST(JsonWriterTest, FloatBlockWithANonFiniteSampleFailsAndLeavesTheTextAsItWas) {
  for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    for (std::size_t at : {0u, 1u, 1023u}) {
      std::vector<float> block(1024, 0.25f);
      block[at] = bad;
      std::string out = "kept";
      EXPECT_THROW(JsonWriter::appendFloatArray(out, block), JsonWriteError);
      EXPECT_EQ(out, "kept");
    }
  }
}

TEST(JsonWriterTest, NonFiniteRealsCannotBeWritten) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(real(bad), JsonWriteError);
    boost::json::object event{{"data", boost::json::array{0.5, bad}}};
    EXPECT_THROW(JsonWriter::write(event), JsonWriteError);
  }
}

TEST(JsonWriterTest, StringEscapesAndUtf8Repair) {
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"a/b", R"("a/b")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa4",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa4\""},
      {"\xe2\x80\xa8", "\"\xe2\x80\xa8\""}, // U+2028 unchanged
      // Invalid sequences: each maximal ill-formed part becomes one U+FFFD.
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
      {"\xc3", "\"\xef\xbf\xbd\""},
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                 // overlong "/"
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""}, // surrogate
      {"\xe2\x82", "\"\xef\xbf\xbd\""},                             // cut short
      {"\xe2\x82"
       "A",
       "\"\xef\xbf\xbd"
       "A\""},
      {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""}, // > U+10FFFF
      {"\xf0\x9f\x8e", "\"\xef\xbf\xbd\""},
  };
  for (const auto &c : cases) {
    auto written = text(c.input);
    EXPECT_EQ(written, c.expected);
    EXPECT_TRUE(isValidUtf8(written));
  }
}

TEST(JsonWriterTest, CompactValuesInStoredMemberOrder) {
  boost::json::object object;
  object.emplace("zeta", 1);
  object.emplace("alpha", nullptr);
  object.emplace("list",
                 boost::json::array{true, false, -3, std::uint64_t(18446744073709551615ull)});
  object.emplace("nested", boost::json::object{{"x", 2.0}});
  EXPECT_EQ(
      JsonWriter::write(object),
      R"({"zeta":1,"alpha":null,"list":[true,false,-3,18446744073709551615],"nested":{"x":2.0}})");
  EXPECT_EQ(JsonWriter::write(boost::json::value(boost::json::array{})), "[]");
  EXPECT_EQ(JsonWriter::write(boost::json::object{}), "{}");
}

TEST(JsonWriterTest, Utf8Validation) {
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8("<p>caf\xc3\xa9</p>"));
  EXPECT_FALSE(isValidUtf8("\xff"));
  EXPECT_FALSE(isValidUtf8("\xe0\x80\x80"));
  EXPECT_FALSE(isValidUtf8("ok\xc3"));
}

} // namespace
} // namespace qv
