/*
 * Encodes an Image as JPEG through TurboJPEG and gives ScreenShot its JPEG byte and data-URL
 * outputs. encodeJpeg checks the size and buffer length, compresses with a handle of its own for
 * each call, and copies the output the library allocated into a vector. The deleters release the
 * handle and the buffer on every path, exceptions included. Both ScreenShot outputs encode
 * toBestImage, so they show the scaled picture where scaling applies.
 */
#include "service/screenshot/jpeg.h"

#include "service/screenshot/base64.h"

#include <turbojpeg.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace qv {

namespace {

struct HandleCloser {
  void operator()(void *handle) const { tjDestroy(handle); }
};
struct BufferFreer {
  void operator()(unsigned char *buffer) const { tjFree(buffer); }
};

} // namespace

std::vector<std::uint8_t> encodeJpeg(const Image &image) {
  if (image.width <= 0 || image.height <= 0)
    throw std::runtime_error("cannot encode an empty " + std::to_string(image.width) + "x" +
                             std::to_string(image.height) + " image");
  if (image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 4)
    throw std::runtime_error("the image holds fewer pixels than its size");
  std::unique_ptr<void, HandleCloser> handle(tjInitCompress());
  if (!handle)
    throw std::runtime_error(std::string("cannot start the JPEG encoder: ") +
                             tjGetErrorStr2(nullptr));
  // The library allocates the output (room for the worst case, not zeroed);
  // the bytes are copied out once, at their final size.
  unsigned char *output = nullptr;
  unsigned long size = 0;
  int failed =
      tjCompress2(handle.get(), image.pixels.data(), image.width, image.width * 4, image.height,
                  TJPF_BGRX, &output, &size, TJSAMP_444, screenshotJpegQuality, 0);
  // Ownership is taken before the failure check, so a buffer the library allocated is released
  // whether or not compression succeeded.
  std::unique_ptr<unsigned char, BufferFreer> owned(output);
  if (failed)
    throw std::runtime_error(std::string("JPEG encoding failed: ") + tjGetErrorStr2(handle.get()));
  return std::vector<std::uint8_t>(output, output + size);
}

std::vector<std::uint8_t> ScreenShot::toJpgBuffer() const {
  return encodeJpeg(toBestImage());
}

std::string ScreenShot::toJpgBase64() const {
  return jpegDataUrl(toJpgBuffer());
}

} // namespace qv
