// The global hot keys under Xvfb: xdotool presses the keys as a keyboard
// would (XTEST), Qt reads the events, the sources send to a real client.
#include "app/hot_keys.h"
#include "desktop_fixture.h"
#include "service/screenshot/platform_capture.h"
#include "views/audio/hot_keys.h"
#include "views/audio/screen_capture.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <regex>

namespace qv {
namespace {

void press(const std::string &keys) {
  ASSERT_EQ(std::system(("xdotool key " + keys).c_str()), 0) << keys;
}

// Another X client holding Ctrl+Shift+BackSpace, as another program would.
class OtherGrab {
public:
  OtherGrab() : c_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    auto *symbols = xcb_key_symbols_alloc(c_);
    code_ = *std::unique_ptr<xcb_keycode_t, decltype(&std::free)>(
        xcb_key_symbols_get_keycode(symbols, 0xff08), &std::free);
    xcb_key_symbols_free(symbols);
    std::free(xcb_request_check(
        c_, xcb_grab_key_checked(c_, 1, root_, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, code_,
                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
  }
  ~OtherGrab() { xcb_disconnect(c_); }

private:
  xcb_connection_t *c_;
  xcb_window_t root_;
  xcb_keycode_t code_;
};

class HotKeysTest : public test::DesktopTest {
protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped())
      return;
    startServer();
  }
  void TearDown() override {
    if (keys)
      keys->unregisterAll();
    DesktopTest::TearDown();
  }

  void setUp(std::function<void()> captureScreen = {}) {
    keys = std::make_unique<HotKeys>(log.logger(), processHotKeys(), sender(),
                                     std::move(captureScreen));
    keys->setupHotKey();
  }

  std::string keyEventType(const boost::json::object &message) {
    EXPECT_EQ(message.at("wsEventType"), "keydown-event");
    return test::payloadText(message);
  }

  std::unique_ptr<HotKeys> keys;
};

TEST_F(HotKeysTest, EachKeySendsItsKeydownEventAndLogsItsRecord) {
  auto reader = connectReader(4);
  setUp();
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"register hot key", "hot key registered"}));
  press("ctrl+shift+Return");
  press("ctrl+shift+BackSpace");
  press("ctrl+shift+Up");
  press("ctrl+shift+Down");
  ASSERT_TRUE(reader->waitFor(4));
  EXPECT_EQ(keyEventType(reader->message(0)), R"({"keyEventType":"primary"})");
  EXPECT_EQ(keyEventType(reader->message(1)), R"({"keyEventType":"secondary"})");
  EXPECT_EQ(keyEventType(reader->message(2)), R"({"keyEventType":"up"})");
  EXPECT_EQ(keyEventType(reader->message(3)), R"({"keyEventType":"down"})");

  auto lines = log.messages();
  ASSERT_EQ(lines.size(), 6u);
  const std::string uuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
  const char *expected[] = {
      "primary capture key: ", "secondary capture key: ", "up key: ", "down key: "};
  const char *names[] = {"enter", "backspace", "up", "down"};
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(std::regex_match(lines[2 + i],
                                 std::regex(std::string(expected[i]) +
                                            "HotKey\\(identifier: " + uuid + ", key: " + names[i] +
                                            ", modifiers: \\[control, shift\\], scope: system\\)")))
        << lines[2 + i];
}

TEST_F(HotKeysTest, OtherCombinationsSendNothingAndLocksDoNotMatter) {
  auto reader = connectReader(3);
  setUp();
  press("ctrl+shift+Left");
  press("ctrl+shift+Right");
  press("ctrl+Return");       // without Shift
  press("ctrl+shift+alt+Up"); // with Alt as well
  press("ctrl+shift+Return");
  ASSERT_TRUE(reader->waitFor(1));
  EXPECT_EQ(keyEventType(reader->message(0)), R"({"keyEventType":"primary"})")
      << "the first message is the hot key pressed after the others";

  press("Num_Lock");
  press("ctrl+shift+Down");
  press("Num_Lock");
  press("Caps_Lock");
  press("ctrl+shift+Up");
  press("Caps_Lock");
  ASSERT_TRUE(reader->waitFor(3));
  EXPECT_EQ(keyEventType(reader->message(1)), R"({"keyEventType":"down"})") << "with Num Lock on";
  EXPECT_EQ(keyEventType(reader->message(2)), R"({"keyEventType":"up"})") << "with Caps Lock on";
}

TEST_F(HotKeysTest, ACombinationHeldByAnotherProgramIsRefusedAndTheOthersWork) {
  OtherGrab other;
  auto reader = connectReader(4);
  setUp();
  EXPECT_EQ(log.lines(),
            (std::vector<test::LogLine>{
                {'I', "register hot key"},
                {'E', "Failed to register hot key: Ctrl+Shift+Backspace: the X server refused the "
                      "key grab (BadAccess): another program holds the combination"}}));
  press("ctrl+shift+BackSpace"); // goes to the other program
  press("ctrl+shift+Return");
  press("ctrl+shift+Up");
  press("ctrl+shift+Down");
  ASSERT_TRUE(reader->waitFor(3));
  EXPECT_EQ(keyEventType(reader->message(0)), R"({"keyEventType":"primary"})");
  EXPECT_EQ(keyEventType(reader->message(1)), R"({"keyEventType":"up"})");
  EXPECT_EQ(keyEventType(reader->message(2)), R"({"keyEventType":"down"})");

  ScreenCapture capture(log.logger(), sender(),
                        {platformScreenCapturer(), [this] { return logDir.path(); }, {}});
  keys->unregisterAll();
  keys = std::make_unique<HotKeys>(log.logger(), processHotKeys(), sender(),
                                   [&] { capture.captureScreen(); });
  keys->setupHotKey();
  press("ctrl+shift+space");
  ASSERT_TRUE(reader->waitFor(4)) << "the screenshot key, registered before the refused one";
  EXPECT_EQ(reader->message(3).at("wsEventType"), "clipboard-image-event");
}

TEST_F(HotKeysTest, TheScreenshotKeyTwiceSendsTwoScreenshots) {
  auto reader = connectReader(2);
  ScreenCapture capture(log.logger(), sender(),
                        {platformScreenCapturer(), [this] { return logDir.path(); }, {}});
  setUp([&] { capture.captureScreen(); });
  press("ctrl+shift+space");
  press("ctrl+shift+space");
  ASSERT_TRUE(reader->waitFor(2));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(reader->message(i).at("wsEventType"), "clipboard-image-event");
  EXPECT_NE(reader->message(0).at("id"), reader->message(1).at("id"));
  auto lines = log.messages();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](auto &l) { return l.starts_with("screen capture key: HotKey("); }),
            2);
}

TEST_F(HotKeysTest, APressWithoutAServerIsLoggedAndSendsNothing) {
  auto reader = connectReader(1);
  auto running = service;
  service.reset(); // the sender drops while no service is set
  setUp();
  press("ctrl+shift+Return");
  ASSERT_TRUE(test::pumpUntil([&] { return log.messages().size() == 3; }));
  EXPECT_EQ(log.messages()[2].rfind("primary capture key: ", 0), 0u);
  service = running;
  press("ctrl+shift+Down");
  ASSERT_TRUE(reader->waitFor(1));
  EXPECT_EQ(keyEventType(reader->message(0)), R"({"keyEventType":"down"})");
}

} // namespace
} // namespace qv
