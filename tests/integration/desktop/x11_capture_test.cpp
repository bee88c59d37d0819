// The X11 capture against the private Xvfb display: a known picture on the
// root window comes back pixel for pixel, through shared memory and without.
#include "service/screenshot/capture_x11.h"
#include "x11_display.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstring>

namespace qv {
namespace {

class X11CaptureTest : public testing::Test {
protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY"))
      GTEST_SKIP() << "needs the private X display";
    std::tie(width, height) = test::xScreenSize();
    test::showKnownPicture(temp.path(), width, height);
  }

  // Share of the pixels that show the known picture; the rest lie under the
  // few small windows of the desktop (the tray).
  double showingThePicture(const X11ScreenShot &shot) {
    std::size_t same = 0;
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x) {
        const auto *bgrx = &shot.bytes[(static_cast<std::size_t>(y) * shot.width + x) * 4];
        auto known = test::knownPixel(x, y);
        same += bgrx[0] == known.b && bgrx[1] == known.g && bgrx[2] == known.r;
      }
    return double(same) / (double(shot.width) * shot.height);
  }

  test::TempDir temp;
  int width = 0, height = 0;
};

TEST_F(X11CaptureTest, SharedMemoryAndGetImageReadTheKnownPicture) {
  X11ScreenCapturer shm;
  auto a = shm.capture();
  EXPECT_EQ(shm.lastMethod(), "shm");
  X11ScreenCapturer plain({.display = {}, .sharedMemory = false});
  auto b = plain.capture();
  EXPECT_EQ(plain.lastMethod(), "get-image");

  for (const auto *shot : {&a, &b}) {
    EXPECT_EQ(shot->width, width);
    EXPECT_EQ(shot->height, height);
    ASSERT_EQ(shot->bytes.size(), static_cast<std::size_t>(width) * height * 4);
    EXPECT_GE(showingThePicture(*shot), 0.95);
    // Top left and the middle: never under a window here.
    EXPECT_EQ(shot->bytes[0], test::knownPixel(0, 0).b);
    auto middle = (static_cast<std::size_t>(height / 2) * width + width / 2) * 4;
    EXPECT_EQ(shot->bytes[middle + 2], test::knownPixel(width / 2, height / 2).r);
  }
  EXPECT_EQ(a.bytes, b.bytes) << "both ways read the same pixels";

  // The same connection serves the next capture.
  auto again = shm.capture();
  EXPECT_EQ(again.bytes, a.bytes);
}

// A round trip: every request before it has been handled.
void sync(xcb_connection_t *c) {
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

TEST_F(X11CaptureTest, DpiComesFromXftDpiElse96) {
  xcb_connection_t *c = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  auto root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto setResources = [&](const std::string &text) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING,
                        8, static_cast<std::uint32_t>(text.size()), text.data());
    sync(c);
  };
  X11ScreenCapturer capturer;
  setResources("Xft.antialias:\t1\nXft.dpi:\t144\nXcursor.size:\t24\n");
  EXPECT_EQ(capturer.capture().dpi, 144);
  setResources("Xcursor.size:\t24\n");
  EXPECT_EQ(capturer.capture().dpi, 96);
  xcb_delete_property(c, root, XCB_ATOM_RESOURCE_MANAGER);
  sync(c);
  EXPECT_EQ(capturer.capture().dpi, 96);
  xcb_disconnect(c);
}

TEST(X11CaptureFailureTest, AnUnreachableDisplayFailsWithItsName) {
  X11ScreenCapturer capturer({.display = ":4711", .sharedMemory = true});
  try {
    capturer.capture();
    FAIL() << "no such display";
  } catch (const std::runtime_error &error) {
    EXPECT_STREQ(error.what(), "cannot connect to the X display \":4711\"");
  }
}

TEST(XftDpiTest, ReadsTheResourceLine) {
  struct Case {
    const char *resources;
    std::optional<int> dpi;
  };
  const Case cases[] = {
      {"Xft.dpi:\t96\n", 96},
      {"Xft.antialias:\t1\nXft.dpi:\t192\n", 192},
      {"Xft.dpi: 120.4", 120},
      {"Xft.dpi:\t143.5\n", 144},
      {"Xft.dpi:\t0\n", std::nullopt},
      {"Xft.dpi:\tlarge\n", std::nullopt},
      {"Xft.dpix:\t144\n", std::nullopt},
      {"Other.Xft.dpi:\t144\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(xftDpi(c.resources), c.dpi) << c.resources;
}

} // namespace
} // namespace qv
