#pragma once
// The QR code of a text: byte mode, the smallest symbol version that holds
// it, error-correction level L, black modules on a transparent background,
// drawn at a given edge length with a quiet zone inside it and no gaps between
// modules.

#include <QByteArray>
#include <QImage>

#include <optional>
#include <vector>

namespace qv {

struct QrSymbol {
  int version = 0;
  int width = 0;             // modules per side
  std::vector<bool> modules; // row by row, true for a dark module
  bool dark(int x, int y) const { return modules[static_cast<std::size_t>(y * width + x)]; }
};

// Fails with a text when the text does not fit in any symbol or is empty.
QrSymbol encodeQr(const QByteArray &text);

// The symbol drawn in an `edge` x `edge` picture with `quietZone` pixels of
// transparent margin on every side.
QImage drawQr(const QrSymbol &symbol, int edge = 200, int quietZone = 10);

} // namespace qv
