/*
 * Checks encodeJpeg's output against the JPEG layout it must follow and against a reference
 * encoder, and also checks toBase64 and the data URL of a screenshot. Files are split into
 * segments by test::parseJpeg. The tests compare segment bodies, quantisation tables and Huffman
 * tables with the ones written out here. They also decode the result to measure the error and
 * check that the fourth byte of each pixel never changes the output. Images come from testPicture
 * in blue, green, red, fourth-byte order.
 */
#include "service/screenshot/base64.h"
#include "service/screenshot/jpeg.h"
#include "support/jpeg_inspect.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>

namespace qv {
namespace {

// ITU-T T.81 Annex K, Tables K.1 and K.2, in natural (row by row) order.
constexpr std::uint8_t annexKLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::uint8_t annexKChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// zigZag[i] is the natural row-by-row index of the i-th coefficient in zig-zag order; position 2
// reads index 8, the first entry of the second row.
constexpr int zigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                            12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                            35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                            58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Table K.3 to K.6: 16 code counts by length, then the values.
const std::vector<std::uint8_t> dcLuminance = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0,  0,
                                               0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const std::vector<std::uint8_t> dcChrominance = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0,  0,
                                                 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const std::vector<std::uint8_t> acLuminance = {
    0,    2,    1,    3,    3,    2,    4,    3,    5,    5,    4,    4,    0,    0,    1,
    0x7d, 0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51,
    0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15,
    0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a,
    0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98,
    0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5,
    0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2,
    0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const std::vector<std::uint8_t> acChrominance = {
    0,    2,    1,    2,    4,    4,    3,    4,    7,    5,    4,    4,    0,    1,    2,
    0x77, 0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07,
    0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23,
    0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17,
    0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43,
    0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a,
    0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79,
    0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3,
    0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9,
    0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6,
    0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// The table as written at quality 80: scale 200 − 2 × 80 = 40; (entry × 40 + 50) ÷ 100,
// clamped to 1…255, in zig-zag order.
std::vector<std::uint8_t> scaledForQuality80(const std::uint8_t (&table)[64]) {
  std::vector<std::uint8_t> out;
  // Integer division: luminance 16 becomes (640 + 50) / 100 = 6 and chrominance 99 becomes 40.
  // With these tables no entry reaches either bound of the clamp.
  for (int i = 0; i < 64; ++i)
    out.push_back(
        static_cast<std::uint8_t>(std::clamp((table[zigZag[i]] * 40 + 50) / 100, 1, 255)));
  return out;
}

// A picture with smooth areas, edges and colour, in blue-green-red-fourth-byte order.
Image testPicture(int width, int height, std::uint8_t fourth = 0) {
  Image image{width, height,
              std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      auto *p = &image.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      // The box covers columns strictly between width/4 and width/2, and rows likewise; for 64 ×
      // 48 that is columns 17 to 31 and rows 13 to 23, a flat colour with sharp edges.
      bool box = x > width / 4 && x < width / 2 && y > height / 4 && y < height / 2;
      // Outside the box blue ramps with the column, green with the row, and red follows a sine
      // between 28 and 228.
      p[0] = static_cast<std::uint8_t>(box ? 30 : x * 255 / width);
      p[1] = static_cast<std::uint8_t>(box ? 200 : y * 255 / height);
      p[2] = static_cast<std::uint8_t>(box ? 90 : 128 + 100 * std::sin(x / 9.0));
      // The fourth byte is constant over the picture; TheFourthByteIsNotEncoded varies it between
      // two encodings.
      p[3] = fourth;
    }
  return image;
}

TEST(JpegTest, BaselineJfifWithThreeFullResolutionComponents) {
  auto jpeg = encodeJpeg(testPicture(64, 48));
  auto file = test::parseJpeg(jpeg);
  EXPECT_TRUE(file.startsWithSoi);
  EXPECT_TRUE(file.endsWithEoi);
  ASSERT_FALSE(file.segments.empty());

  // APP0 JFIF comes first: version 1.01, density unit none, 1:1, no thumbnail.
  EXPECT_EQ(file.segments[0].marker, 0xE0);
  EXPECT_EQ(file.segments[0].body,
            (std::vector<std::uint8_t>{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
  // No APP1 segment and no progressive frame marker may appear.
  EXPECT_TRUE(file.all(0xE1).empty()) << "no EXIF";
  EXPECT_TRUE(file.all(0xC2).empty()) << "not progressive";

  auto frames = file.all(0xC0); // baseline sequential
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->body,
            (std::vector<std::uint8_t>{8, 0, 48, 0, 64, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1}))
      << "8-bit, 48 × 64, Y with table 0, Cb and Cr with table 1, each 1 × 1";
}

TEST(JpegTest, StandardQuantisationTablesScaledForQuality80) {
  // Two tables in file order, 0 for luminance and 1 for chrominance, each compared in zig-zag
  // order.
  auto tables = test::parseJpeg(encodeJpeg(testPicture(16, 16))).quantisationTables();
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0], scaledForQuality80(annexKLuminance));
  EXPECT_EQ(tables[1], scaledForQuality80(annexKChrominance));
}

TEST(JpegTest, StandardHuffmanTablesNotOptimisedOnes) {
  // A small flat picture: optimised tables would be far shorter than these.
  Image flat{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 77)};
  // A flat grey block and a varied 200 × 120 picture must carry the same four tables, so the
  // tables cannot come from the image's statistics.
  for (const auto &image : {flat, testPicture(200, 120)}) {
    auto tables = test::parseJpeg(encodeJpeg(image)).huffmanTables();
    ASSERT_EQ(tables.size(), 4u);
    // Keys are {class, identifier}: class 0 is DC and 1 is AC, and identifier 0 is luminance and 1
    // chrominance, matching the table numbers in the frame.
    EXPECT_EQ((tables[{0, 0}]), dcLuminance);
    EXPECT_EQ((tables[{1, 0}]), acLuminance);
    EXPECT_EQ((tables[{0, 1}]), dcChrominance);
    EXPECT_EQ((tables[{1, 1}]), acChrominance);
  }
}

TEST(JpegTest, TablesEqualTheReferenceEncoders) {
  // The reference: libjpeg-turbo's cjpeg at quality 80 without subsampling.
  if (std::system("command -v cjpeg >/dev/null 2>&1") != 0)
    FAIL() << "cjpeg (libjpeg-turbo-progs) is needed";
  test::TempDir temp;
  auto image = testPicture(40, 24);
  {
    std::ofstream out(temp / "in.ppm", std::ios::binary);
    // Binary PPM header: width, then height, then a maximum of 255. Pixels follow as red, green,
    // blue, so each BGR pixel is written in reverse and the fourth byte is dropped.
    out << "P6\n40 24\n255\n";
    for (std::size_t i = 0; i < image.pixels.size(); i += 4)
      out.put(char(image.pixels[i + 2])).put(char(image.pixels[i + 1])).put(char(image.pixels[i]));
  }
  // -sample 1x1 turns off chroma subsampling to match the three 1 × 1 components; each path is
  // single-quoted for the shell.
  auto command = "cjpeg -quality 80 -sample 1x1 -outfile '" + (temp / "ref.jpg").string() + "' '" +
                 (temp / "in.ppm").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(temp / "ref.jpg", std::ios::binary);
  std::vector<std::uint8_t> reference((std::istreambuf_iterator<char>(in)), {});
  // Only header segments are compared: the quantisation tables, the Huffman tables, JFIF and the
  // frame must match byte for byte. The entropy-coded data is not compared.
  auto ours = test::parseJpeg(encodeJpeg(image)), theirs = test::parseJpeg(reference);
  auto segments = [](const test::JpegSegments &file, std::uint8_t marker) {
    std::vector<std::vector<std::uint8_t>> bodies;
    for (auto *s : file.all(marker))
      bodies.push_back(s->body);
    return bodies;
  };
  EXPECT_EQ(segments(ours, 0xDB), segments(theirs, 0xDB)) << "DQT bytes";
  EXPECT_EQ(segments(ours, 0xC4), segments(theirs, 0xC4)) << "DHT bytes";
  EXPECT_EQ(segments(ours, 0xE0), segments(theirs, 0xE0)) << "JFIF";
  EXPECT_EQ(segments(ours, 0xC0), segments(theirs, 0xC0)) << "frame";
}

TEST(JpegTest, DecodesToThePictureWithinJpegError) {
  auto image = testPicture(320, 200);
  // decodeJpeg gives packed RGB, three bytes a pixel, while the source has four.
  auto decoded = test::decodeJpeg(encodeJpeg(image));
  ASSERT_EQ(decoded.width, 320);
  ASSERT_EQ(decoded.height, 200);
  double total = 0;
  int worst = 0;
  for (std::size_t i = 0, j = 0; i < image.pixels.size(); i += 4, j += 3)
    for (int c = 0; c < 3; ++c) {
      // Channel c of the decoded RGB pixel matches byte 2 − c of the BGR source: red at 2, green
      // at 1, blue at 0.
      int difference = std::abs(int(decoded.rgb[j + c]) - int(image.pixels[i + 2 - c]));
      total += difference;
      worst = std::max(worst, difference);
    }
  // The mean over all 320 × 200 × 3 samples must stay under 2.5 levels. The largest difference may
  // be far bigger, since it falls at the box's sharp edges.
  EXPECT_LT(total / (320.0 * 200 * 3), 2.5) << "mean difference per channel";
  EXPECT_LT(worst, 64) << "largest difference, at the box's edges";
}

TEST(JpegTest, TheFourthByteIsNotEncoded) {
  // The two inputs differ only in the fourth byte of each pixel, so the encoded bytes must be
  // identical.
  EXPECT_EQ(encodeJpeg(testPicture(33, 17, 0)), encodeJpeg(testPicture(33, 17, 255)));
}

TEST(JpegTest, EmptyOrShortImagesFail) {
  EXPECT_THROW(encodeJpeg(Image{0, 0, {}}), std::runtime_error);
  // A 4 × 4 picture needs 64 bytes, and 63 is one short.
  EXPECT_THROW(encodeJpeg(Image{4, 4, std::vector<std::uint8_t>(63)}), std::runtime_error);
}

TEST(Base64Test, Rfc4648VectorsAndRoundTrip) {
  const std::pair<std::string, std::string> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"},
                                                         {"\xfb\xff\xbf", "+/+/"}};
  // The last vector's encoding uses the two non-alphanumeric characters of the alphabet.
  for (auto &[plain, encoded] : vectors)
    EXPECT_EQ(toBase64({reinterpret_cast<const std::uint8_t *>(plain.data()), plain.size()}),
              encoded);
  // The fixed seed 7 makes the random bytes the same on every run.
  std::mt19937 random(7);
  // Sizes 1, 2 and 3 cover each remainder modulo 3 and so each padding case; 4097 checks that long
  // output has no line breaks.
  for (std::size_t size : {1u, 2u, 3u, 100u, 4097u}) {
    std::vector<std::uint8_t> bytes(size);
    for (auto &b : bytes)
      b = static_cast<std::uint8_t>(random());
    auto text = toBase64(bytes);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(test::decodeBase64(text), bytes) << size;
  }
}

class PictureShot : public ScreenShot {
public:
  // A 64 × 48 screenshot whose toBestImage returns testPicture, so the data URL has known content.
  PictureShot() : ScreenShot(64, 48) {}
  Image toBestImage() const override { return testPicture(64, 48); }
};

TEST(Base64Test, JpgBase64IsADataUrlOfTheJpgBuffer) {
  PictureShot shot;
  auto url = shot.toJpgBase64();
  const std::string prefix = "data:image/jpeg;base64,";
  ASSERT_EQ(url.substr(0, prefix.size()), prefix);
  auto jpeg = test::decodeBase64(url.substr(prefix.size()));
  // The decoded payload must equal toJpgBuffer's bytes, and jpegDataUrl of those bytes must
  // rebuild the same URL.
  EXPECT_EQ(jpeg, shot.toJpgBuffer());
  ASSERT_GE(jpeg.size(), 4u);
  EXPECT_EQ((std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 4)),
            (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0}))
      << "start of image, then the JFIF segment";
  EXPECT_EQ(jpegDataUrl(jpeg), url);
}

} // namespace
} // namespace qv
