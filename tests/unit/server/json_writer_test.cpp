#include "service/server/json_writer.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>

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
