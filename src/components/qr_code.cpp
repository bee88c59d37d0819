/*
 * encodeQr has libqrencode build the symbol and copies its dark bits into a QrSymbol, and drawQr
 * paints those modules as black rectangles inside a transparent square.
 */
#include "components/qr_code.h"

#include <qrencode.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <QPainter>

namespace qv {

QrSymbol encodeQr(const QByteArray &text) {
  // Empty input is rejected here, before libqrencode is called.
  if (text.isEmpty())
    throw std::invalid_argument("no text to encode as a QR code");
  // Version 0 asks for the smallest version that holds the data.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(text.size()),
                        reinterpret_cast<const unsigned char *>(text.constData()), 0, QR_ECLEVEL_L),
      &QRcode_free);
  if (!code)
    throw std::runtime_error(std::string("cannot encode the QR code: ") + std::strerror(errno));
  QrSymbol symbol;
  symbol.version = code->version;
  symbol.width = code->width;
  const auto count = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
  symbol.modules.resize(count);
  for (std::size_t i = 0; i < count; ++i)
    symbol.modules[i] = (code->data[i] & 1) != 0; // bit 0: dark module
  return symbol;
}

QImage drawQr(const QrSymbol &symbol, int edge, int quietZone) {
  QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // A default symbol of width 0 draws as a blank transparent image.
  if (symbol.width <= 0)
    return image;
  // Example: edge 200, quiet zone 10 and width 21 give span 180; start(1) is 19 and start(2) is
  // 27, so modules are 9 or 8 pixels wide, and the last ends at 189, leaving a 10-pixel margin.
  const double span = edge - 2.0 * quietZone;
  // Module i covers [start(i), start(i + 1)): neighbours share their edge.
  auto start = [&](int i) {
    return quietZone + static_cast<int>(std::lround(i * span / symbol.width));
  };
  QPainter painter(&image);
  for (int y = 0; y < symbol.width; ++y)
    for (int x = 0; x < symbol.width; ++x)
      if (symbol.dark(x, y))
        painter.fillRect(
            QRect(QPoint(start(x), start(y)), QPoint(start(x + 1) - 1, start(y + 1) - 1)),
            Qt::black);
  return image;
}

} // namespace qv
