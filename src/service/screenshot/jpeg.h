#pragma once
// JPEG encoding of screenshots with libjpeg-turbo.

#include "service/screenshot/screenshot.h"

#include <cstdint>
#include <vector>

namespace qv {

constexpr int screenshotJpegQuality = 80;

// Baseline sequential JPEG with a JFIF 1.01 header (density unit none, 1:1),
// no EXIF, 8-bit Y, Cb and Cr each sampled 1 × 1, the standard quantisation
// tables scaled for quality 80 and the standard Huffman tables. The image's
// blue-green-red-fourth-byte pixels go to the encoder as they are; the fourth
// byte is not encoded. Fails with a text when the library refuses.
std::vector<std::uint8_t> encodeJpeg(const Image &image);

} // namespace qv
