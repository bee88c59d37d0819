#pragma once
// Utf8Decoder: lenient decoding of a byte stream that should be UTF-8 and
// arrives in pieces. Each invalid sequence becomes U+FFFD (one per maximal
// invalid part, as browsers do); a sequence split between two pieces is
// decoded whole. The output is always valid UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

class Utf8Decoder {
public:
  // The text of `piece`; an incomplete sequence at its end waits for the next.
  std::string decode(std::string_view piece);
  // Ends the stream: an incomplete sequence still waiting becomes U+FFFD.
  std::string finish();

private:
  void reset();

  std::uint32_t codePoint_ = 0;
  int needed_ = 0;
  int seen_ = 0;
  unsigned char lower_ = 0x80;
  unsigned char upper_ = 0xBF;
};

} // namespace qv
