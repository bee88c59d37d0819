/*
 * Checks that encodeQr picks the symbol version and width for byte-mode text and rejects empty
 * input, and that drawQr renders the symbol correctly. The rendered image is checked pixel by
 * pixel for a transparent quiet zone, pure black modules and an unbroken finder ring. It is then
 * flattened onto white, saved as a PNG and read back through the zbarimg scanner, which must
 * return the original text.
 */
#include "components/qr_code.h"
#include "support/temp_dir.h"
#include "support/widget_app.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qv {
namespace {

struct QrCodeTest : ::testing::Test {
  QrCodeTest() { test::widgetApp(true); }
};

std::string decode(const QImage &image, const std::filesystem::path &file) {
  // The drawn code has a transparent background, so it is painted over opaque white to give the
  // scanner dark modules on a light field.
  QImage flat(image.size(), QImage::Format_RGB32);
  flat.fill(Qt::white);
  QPainter(&flat).drawImage(0, 0, image);
  EXPECT_TRUE(flat.save(QString::fromStdString(file.string())));
  // --raw prints only the decoded data and -q drops status lines, so the captured output is the
  // text itself. The path is single-quoted for the shell.
  std::string command = "zbarimg --raw -q '" + file.string() + "'";
  std::FILE *pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    out.append(buffer, n);
  ::pclose(pipe);
  // zbarimg ends each decoded symbol with a newline, which must be removed before comparing with
  // the plain text.
  while (!out.empty() && out.back() == '\n')
    out.pop_back();
  return out;
}

// Byte-mode capacities at level L: 17 bytes in version 1, 32 in 2, 53 in 3.
TEST_F(QrCodeTest, UsesTheSmallestVersionThatHoldsTheTextInByteModeAtLevelL) {
  struct Case {
    std::string text;
    int version;
  };
  const Case cases[] = {
      {"1", 1},
      {std::string(17, 'x'), 1},
      {std::string(18, 'x'), 2},
      {std::string(32, 'x'), 2},
      {"192.168.1.20:1357;172.16.0.5:1357", 3}, // 33 bytes
      {"1234567890123456789012345", 2},         // digits would fit version 1 in numeric mode
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    auto symbol = encodeQr(QByteArray::fromStdString(c.text));
    EXPECT_EQ(symbol.version, c.version);
    EXPECT_EQ(symbol.width, 17 + 4 * c.version);
  }
}

TEST_F(QrCodeTest, AnEmptyTextHasNoCode) {
  EXPECT_THROW(encodeQr({}), std::invalid_argument);
}

TEST_F(QrCodeTest, DrawsBlackModulesOnTransparentWithAQuietZoneAndNoGaps) {
  const QByteArray text = "192.168.1.20:1357;172.16.0.5:1357";
  auto symbol = encodeQr(text);
  // A 200-pixel image with a 10-pixel quiet zone leaves 180 pixels for the modules. The 33-byte
  // text needs version 3 (29 modules), so each module is about 6.2 pixels.
  auto image = drawQr(symbol, 200, 10).convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(image.size(), QSize(200, 200));
  int black = 0, clear = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) {
      const QRgb pixel = image.pixel(x, y);
      const bool inZone = x < 10 || y < 10 || x >= 190 || y >= 190;
      if (inZone) {
        EXPECT_EQ(qAlpha(pixel), 0) << x << "," << y;
      }
      if (pixel == qRgba(0, 0, 0, 255))
        ++black;
      else if (qAlpha(pixel) == 0)
        ++clear;
    }
  EXPECT_EQ(black + clear, 200 * 200) << "only black and transparent pixels";
  // The finder pattern's outer ring is 7 modules of solid black: its top row is
  // one unbroken run from the quiet zone's edge.
  const double module = 180.0 / symbol.width;
  // For 29 modules: 7 * 6.2069 = 43.4, truncated to 43, minus 1 gives 42 pixels checked. This
  // keeps clear of the partly covered pixel at the ring's right edge.
  const int ring = static_cast<int>(7 * module) - 1;
  for (int x = 10; x < 10 + ring; ++x)
    EXPECT_EQ(image.pixel(x, 10), qRgba(0, 0, 0, 255)) << x;

  test::TempDir temp;
  EXPECT_EQ(decode(image, temp / "code.png"), text.toStdString());
}

} // namespace
} // namespace qv
