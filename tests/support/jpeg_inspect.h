/*
 * Turns captured screenshot output back into checkable data: decodeBase64 yields raw bytes,
 * parseJpeg splits them into marker segments up to the first scan, and the JpegSegments accessors
 * read quantisation tables (0xDB) and Huffman tables (0xC4) out of those segments. With
 * QV_HAVE_JPEG defined, decodeJpeg decodes the same bytes to packed RGB through TurboJPEG. Every
 * check that fails throws std::runtime_error, so a test stops with a message instead of reading
 * past its data.
 */
#pragma once
// Reading back what the screenshot path writes: Base64 text, JPEG segments and
// pixels (decoded with libjpeg-turbo).

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef QV_HAVE_JPEG
#include <turbojpeg.h>
#endif

namespace qv::test {

// RFC 4648 Base64 with "=" padding; fails on any other character or length.
inline std::vector<std::uint8_t> decodeBase64(std::string_view text) {
  // Maps a character to its 6-bit digit: A–Z give 0–25, a–z 26–51, 0–9 52–61, '+' 62 and '/' 63;
  // anything else gives -1, which the group loop turns into an exception.
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z')
      return c - 'A';
    if (c >= 'a' && c <= 'z')
      return c - 'a' + 26;
    if (c >= '0' && c <= '9')
      return c - '0' + 52;
    if (c == '+')
      return 62;
    if (c == '/')
      return 63;
    return -1;
  };
  if (text.size() % 4)
    throw std::runtime_error("Base64 text of a length that is not a multiple of 4");
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int pad = (text[i + 3] == '=') + (text[i + 2] == '=');
    if (pad && i + 4 != text.size())
      throw std::runtime_error("padding inside Base64 text");
    std::uint32_t group = 0;
    for (int k = 0; k < 4; ++k) {
      // Padding is accepted only in the last quartet, and its '=' places add zero bits so group
      // stays 24 bits wide. For "TQ==", pad is 2 and group is 19<<18 | 16<<12 = 0x4D0000, so only
      // the top byte 0x4D is kept.
      int v = k >= 4 - pad ? 0 : value(text[i + k]);
      if (v < 0)
        throw std::runtime_error("not a Base64 character");
      group = group << 6 | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (pad < 2)
      out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (pad < 1)
      out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

// The marker segments of a JPEG file up to its first scan.
struct JpegSegments {
  struct Segment {
    std::uint8_t marker;
    std::vector<std::uint8_t> body; // without marker and length
  };
  bool startsWithSoi = false;
  bool endsWithEoi = false;
  std::vector<Segment> segments;

  std::vector<const Segment *> all(std::uint8_t marker) const {
    std::vector<const Segment *> found;
    for (auto &s : segments)
      if (s.marker == marker)
        found.push_back(&s);
    return found;
  }
  // Quantisation tables by id, in the order written in the file (zig-zag).
  std::map<int, std::vector<std::uint8_t>> quantisationTables() const {
    std::map<int, std::vector<std::uint8_t>> tables;
    // Each 65-byte DQT entry is one byte with the precision in its high nibble and the id in its
    // low nibble, then 64 values; a later entry with the same id replaces the earlier one.
    for (auto *s : all(0xDB))
      for (std::size_t at = 0; at + 65 <= s->body.size(); at += 65) {
        if (s->body[at] >> 4)
          throw std::runtime_error("a 16-bit quantisation table");
        tables[s->body[at] & 15].assign(s->body.begin() + at + 1, s->body.begin() + at + 65);
      }
    return tables;
  }
  // Huffman tables by (class, id): the 16 counts followed by the values.
  std::map<std::pair<int, int>, std::vector<std::uint8_t>> huffmanTables() const {
    std::map<std::pair<int, int>, std::vector<std::uint8_t>> tables;
    // Each DHT entry is a class/id byte, 16 code counts, then as many values as the counts add up
    // to; counts summing to 12 store 28 bytes and move at on by 29.
    for (auto *s : all(0xC4))
      for (std::size_t at = 0; at + 17 <= s->body.size();) {
        std::size_t count = 0;
        for (int i = 1; i <= 16; ++i)
          count += s->body[at + i];
        tables[{s->body[at] >> 4, s->body[at] & 15}].assign(s->body.begin() + at + 1,
                                                            s->body.begin() + at + 17 + count);
        at += 17 + count;
      }
    return tables;
  }
};

// Reading starts at offset 2 whether or not SOI is there; each segment's big-endian length counts
// itself but not the FF and marker bytes, so FF DB 00 43 gives a 65-byte body and moves at on by
// 69. Parsing stops after the first 0xDA segment.
inline JpegSegments parseJpeg(std::span<const std::uint8_t> file) {
  JpegSegments out;
  out.startsWithSoi = file.size() >= 2 && file[0] == 0xFF && file[1] == 0xD8;
  out.endsWithEoi = file.size() >= 2 && file[file.size() - 2] == 0xFF && file.back() == 0xD9;
  std::size_t at = 2;
  while (at + 4 <= file.size()) {
    if (file[at] != 0xFF)
      throw std::runtime_error("no marker at " + std::to_string(at));
    std::uint8_t marker = file[at + 1];
    std::size_t length = static_cast<std::size_t>(file[at + 2]) << 8 | file[at + 3];
    if (length < 2 || at + 2 + length > file.size())
      throw std::runtime_error("a segment runs past the end");
    out.segments.push_back(
        {marker, std::vector<std::uint8_t>(file.begin() + at + 4, file.begin() + at + 2 + length)});
    at += 2 + length;
    if (marker == 0xDA) // start of scan: entropy-coded data follows
      break;
  }
  return out;
}

#ifdef QV_HAVE_JPEG
struct DecodedImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

inline DecodedImage decodeJpeg(std::span<const std::uint8_t> file) {
  tjhandle handle = tjInitDecompress();
  DecodedImage image;
  int subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle, file.data(), file.size(), &image.width, &image.height,
                          &subsampling, &colorspace) != 0) {
    tjDestroy(handle);
    throw std::runtime_error("not a JPEG file");
  }
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  // Pitch 0 means rows are packed at width × 3 bytes, matching the buffer sized above; the handle
  // is destroyed before either throw.
  int failed = tjDecompress2(handle, file.data(), file.size(), image.rgb.data(), image.width, 0,
                             image.height, TJPF_RGB, TJFLAG_ACCURATEDCT);
  tjDestroy(handle);
  if (failed)
    throw std::runtime_error("the JPEG file does not decode");
  return image;
}
#endif

} // namespace qv::test
