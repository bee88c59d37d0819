/*
 * Checks a streaming UTF-8 decoder: valid bytes pass through unchanged, and each invalid or
 * broken-off sequence becomes the replacement character held in fffd. Input arrives in pieces
 * through decode, and finish flushes any sequence still open. Each case runs through a fresh
 * decoder, and the split test shows that a sequence cut between two decode calls is held back
 * rather than replaced.
 */
#include "service/utf8_decoder.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

TEST(Utf8DecoderTest, ValidTextPassesAndInvalidBytesBecomeReplacementCharacters) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"plain ascii\r\n", "plain ascii\r\n"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xFF"
       "abc",
       fffd + "abc"},
      {"caf\xE9!", "caf" + fffd + "!"}, // a Latin-1 byte
      {"\xC3"
       "A",
       fffd + "A"}, // a sequence broken off
      {"\xE2\x82"
       "A",
       fffd + "A"},              // one replacement for the maximal part
      {"\xC0\xAF", fffd + fffd}, // overlong
      {"\xE0\x80\xAF", fffd + fffd + fffd},
      {"\xED\xA0\x80", fffd + fffd + fffd},            // a surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd}, // beyond U+10FFFF
      {"\x80\xBF", fffd + fffd},                       // lone continuation bytes
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto &c : cases) {
    Utf8Decoder decoder;
    EXPECT_EQ(decoder.decode(c.bytes) + decoder.finish(), c.text) << c.bytes;
  }
}

TEST(Utf8DecoderTest, SequencesSplitBetweenPiecesDecodeWhole) {
  std::string text = "\xF0\x9F\x98\x80\xE2\x82\xAC\xC3\xA9";
  // cut runs from 0 to text.size() inclusive, so an empty first piece, an empty second piece and
  // every split point between them are all tried.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    Utf8Decoder decoder;
    auto out = decoder.decode(text.substr(0, cut));
    out += decoder.decode(text.substr(cut));
    out += decoder.finish();
    EXPECT_EQ(out, text) << "cut at " << cut;
  }
  Utf8Decoder decoder;
  EXPECT_EQ(decoder.decode("ok\xE2\x82"), "ok");
  EXPECT_EQ(decoder.finish(), fffd) << "an unfinished sequence at the end";
  // After finish the decoder starts clean: the partial sequence it replaced does not affect the
  // next piece.
  EXPECT_EQ(decoder.decode("next"), "next");
}

} // namespace
} // namespace qv
