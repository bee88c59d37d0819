// A screenshot from the hot key to the message ready to send, on the X
// display of $DISPLAY (run.sh beside this file starts Xvfb screens of
// 1920x1080 and 3840x2160 and runs this once on each):
//  - the stages on the capture thread: capture (MIT-SHM; a connection's first
//    capture, and plain GetImage, beside it), scale (at the
//    screen's dpi, and at 144 where that scales), JPEG encode, Base64;
//  - the whole run through ScreenCapture, from the handler's call to the
//    message handed to the sender, on the main thread's loop;
//  - the reference in the same run: Qt's QScreen::grabWindow + QImage::save("JPG", 80).
#include "qt/qt_loop.h"
#include "service/screenshot/base64.h"
#include "service/screenshot/capture_x11.h"
#include "service/screenshot/jpeg.h"
#include "service/screenshot/platform_capture.h"
#include "support/captured_log.h"
#include "support/qt_test_support.h"
#include "views/audio/screen_capture.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdlib>
#include <fstream>

namespace qv {
namespace {

// A desktop-like picture: flat panels, text-like strokes and a photo-like
// gradient, so the encoder meets what screens show.
void showDesktopPicture(int width, int height) {
  test::TempDir temp;
  auto file = temp / "desktop.ppm";
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      unsigned char r, g, b;
      if (x < width / 5) { // a side panel with lines of "text"
        bool ink = (y % 18) < 11 && ((x * 7 + y / 18 * 13) % 23) < 9 && (y / 18) % 3 != 2;
        r = g = b = ink ? 30 : 240;
      } else if (y < height / 3) { // a photo-like area
        r = static_cast<unsigned char>(128 + 100 * std::sin(x / 37.0) * std::cos(y / 23.0));
        g = static_cast<unsigned char>((x + 2 * y) % 256);
        b = static_cast<unsigned char>(200 - (y * 150 / height));
      } else { // a document
        bool ink = (y % 22) < 13 && ((x * 5 + y / 22 * 7) % 19) < 11;
        r = g = b = ink ? 20 : 255;
      }
      out.put(char(r)).put(char(g)).put(char(b));
    }
  out.close();
  [[maybe_unused]] int ignored =
      std::system(("display -window root '" + file.string() + "'").c_str());
}

X11ScreenShot captureOnce() {
  static X11ScreenCapturer capturer;
  return capturer.capture();
}

void label(benchmark::State &state, const X11ScreenShot &shot) {
  state.SetLabel(std::to_string(shot.width) + "x" + std::to_string(shot.height));
}

// The first capture of a connection also sets up its shared-memory segment.
void BM_FirstCapture(benchmark::State &state) {
  for (auto _ : state) {
    X11ScreenCapturer capturer;
    benchmark::DoNotOptimize(capturer.capture());
  }
  label(state, captureOnce());
}

void BM_Capture(benchmark::State &state) {
  X11ScreenCapturer capturer;
  capturer.capture();
  for (auto _ : state)
    benchmark::DoNotOptimize(capturer.capture());
  label(state, captureOnce());
}

void BM_CaptureGetImage(benchmark::State &state) {
  X11ScreenCapturer capturer({.display = {}, .sharedMemory = false});
  capturer.capture();
  for (auto _ : state)
    benchmark::DoNotOptimize(capturer.capture());
  label(state, captureOnce());
}

void BM_Scale(benchmark::State &state) {
  auto shot = captureOnce();
  shot.dpi = static_cast<int>(state.range(0));
  Image image;
  for (auto _ : state) {
    image = shot.toBestImage();
    benchmark::DoNotOptimize(image.pixels.data());
  }
  state.SetLabel(std::to_string(shot.width) + "x" + std::to_string(shot.height) + " at " +
                 std::to_string(shot.dpi) + " dpi -> " + std::to_string(image.width) + "x" +
                 std::to_string(image.height));
}

void BM_Encode(benchmark::State &state) {
  auto shot = captureOnce();
  shot.dpi = static_cast<int>(state.range(0));
  auto image = shot.toBestImage();
  std::size_t size = 0;
  for (auto _ : state)
    size = encodeJpeg(image).size();
  state.SetLabel(std::to_string(image.width) + "x" + std::to_string(image.height) + ", " +
                 std::to_string(size / 1024) + " KiB");
}

void BM_Base64(benchmark::State &state) {
  auto jpeg = encodeJpeg(captureOnce().toBestImage());
  for (auto _ : state)
    benchmark::DoNotOptimize(jpegDataUrl(jpeg));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * jpeg.size()));
}

// From the hot key's handler to the message handed to the sender.
void BM_HotKeyToMessage(benchmark::State &state) {
  test::CapturedLog log;
  test::TempDir folder;
  int sent = 0;
  ScreenCapture capture(log.logger(), [&](AnyWireEvent) { ++sent; },
                        {platformScreenCapturer(), [&] { return folder.path(); }, {}});
  capture.captureScreen(); // the capture thread's first capture sets up its connection
  test::pumpUntil([&] { return sent > 0; });
  for (auto _ : state) {
    int before = sent;
    capture.captureScreen();
    test::pumpUntil([&] { return sent > before; });
  }
  label(state, captureOnce());
}

// Qt's own way: grab the screen, save it as JPEG at quality 80.
void BM_QtGrabAndSave(benchmark::State &state) {
  QScreen *screen = QGuiApplication::primaryScreen();
  screen->grabWindow(0); // as warm as ours
  qint64 size = 0;
  for (auto _ : state) {
    QPixmap pixmap = screen->grabWindow(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    pixmap.toImage().save(&buffer, "JPG", 80);
    size = bytes.size();
  }
  state.SetLabel(std::to_string(screen->geometry().width()) + "x" +
                 std::to_string(screen->geometry().height()) + ", " + std::to_string(size / 1024) +
                 " KiB");
}

BENCHMARK(BM_FirstCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaptureGetImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scale)->Arg(96)->Arg(144)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encode)->Arg(96)->Arg(144)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Base64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HotKeyToMessage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QtGrabAndSave)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace qv

int main(int argc, char **argv) {
  QGuiApplication app(argc, argv);
  if (QGuiApplication::platformName() != "xcb") {
    std::fprintf(stderr, "needs an X display (QT_QPA_PLATFORM=xcb)\n");
    return 2;
  }
  auto loop = qv::QtLoop::installOnMainThread();
  auto screen = QGuiApplication::primaryScreen()->geometry();
  qv::showDesktopPicture(screen.width(), screen.height());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
