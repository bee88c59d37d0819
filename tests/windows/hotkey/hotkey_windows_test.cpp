// The Windows hot-key facility under Wine: presses come from another Wine
// program through SendInput, as they would from the keyboard.
#include "service/hotkey/hotkey_windows.h"
#include "service/platform/version_resource.h"
#include "windows/support/wine.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace qv {
namespace {

HotKey controlShift(const std::string &identifier, HotKeyKey key) {
  return {identifier, key, {HotKeyModifier::control, HotKeyModifier::shift}, HotKeyScope::system};
}

// Presses each combination ("ctrl+shift+space") from a separate program.
void press(const std::vector<std::string> &combinations) {
  std::wstring line =
      test::quoteArgument((runningExecutable().parent_path() / "send_keys.exe").wstring());
  for (const auto &combination : combinations)
    line += L" " + test::quoteArgument(toWide(combination));
  ASSERT_EQ(test::runProgram(line), 0u);
}

class WindowsHotKeysTest : public testing::Test {
protected:
  void TearDown() override { hotKeys.unregisterAll(); }

  WindowsHotKeys hotKeys;
  std::vector<HotKey> pressed;
  WindowsHotKeys::Handler record = [this](const HotKey &hotKey) { pressed.push_back(hotKey); };
};

TEST_F(WindowsHotKeysTest, PressFromAnotherProgramCallsTheHandlerWithTheRecord) {
  auto space = controlShift("6f1c1f0e-3c5b-4a57-9d0e-2f4b8a7c9e11", HotKeyKey::space);
  hotKeys.registerHotKey(space, record);
  auto threadBefore = GetCurrentThreadId();
  DWORD handlerThread = 0;
  hotKeys.registerHotKey(controlShift("enter", HotKeyKey::enter), [&](const HotKey &hotKey) {
    handlerThread = GetCurrentThreadId();
    pressed.push_back(hotKey);
  });

  // Combinations that are not registered come first and must not count;
  // the registered ones arrive after them, in order, once per press.
  press({"ctrl+shift+left", "shift+space", "ctrl+space", "ctrl+shift+space", "ctrl+shift+enter"});
  ASSERT_TRUE(test::dispatchMessagesUntil([&] { return pressed.size() >= 2; }))
      << "no WM_HOTKEY arrived";
  EXPECT_EQ(pressed[0], space);
  EXPECT_EQ(pressed[1].identifier, "enter");
  EXPECT_EQ(handlerThread, threadBefore) << "handlers run on the registering thread";

  // A second press is a second call.
  press({"ctrl+shift+space"});
  ASSERT_TRUE(test::dispatchMessagesUntil([&] { return pressed.size() >= 3; }));
  EXPECT_EQ(pressed.size(), 3u);
  EXPECT_EQ(pressed[2], space);
}

TEST_F(WindowsHotKeysTest, SecondRegistrationOfACombinationIsRefusedAndReported) {
  hotKeys.registerHotKey(controlShift("first", HotKeyKey::space), record);
  try {
    hotKeys.registerHotKey(controlShift("second", HotKeyKey::space), record);
    FAIL() << "the same combination twice must be refused";
  } catch (const std::runtime_error &error) {
    EXPECT_EQ(std::string(error.what()), "cannot register the hot key " +
                                             describe(controlShift("second", HotKeyKey::space)) +
                                             " (error 1409)");
  }
  // The first registration keeps working.
  press({"ctrl+shift+space"});
  ASSERT_TRUE(test::dispatchMessagesUntil([&] { return !pressed.empty(); }));
  EXPECT_EQ(pressed[0].identifier, "first");
}

TEST_F(WindowsHotKeysTest, CombinationHeldElsewhereIsRefusedUntilReleased) {
  ASSERT_TRUE(RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, VK_DOWN));
  EXPECT_THROW(hotKeys.registerHotKey(controlShift("down", HotKeyKey::down), record),
               std::runtime_error);
  UnregisterHotKey(nullptr, 1);
  EXPECT_NO_THROW(hotKeys.registerHotKey(controlShift("down", HotKeyKey::down), record));
}

TEST_F(WindowsHotKeysTest, UnregisterAllLeavesNothingRegistered) {
  const std::pair<HotKeyKey, UINT> keys[] = {{HotKeyKey::space, VK_SPACE},
                                             {HotKeyKey::enter, VK_RETURN},
                                             {HotKeyKey::backspace, VK_BACK},
                                             {HotKeyKey::up, VK_UP},
                                             {HotKeyKey::down, VK_DOWN}};
  for (auto [key, virtualKey] : keys)
    hotKeys.registerHotKey(controlShift(toString(key), key), record);
  hotKeys.unregisterAll();

  // Every combination is free again for anybody...
  int id = 100;
  for (auto [key, virtualKey] : keys) {
    EXPECT_TRUE(RegisterHotKey(nullptr, id, MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, virtualKey))
        << toString(key) << " is still registered (error " << GetLastError() << ")";
    UnregisterHotKey(nullptr, id++);
  }
  // ...and a press reaches nobody: the marker registered afterwards is the
  // only handler called.
  WindowsHotKeys marker;
  std::vector<HotKey> markerPressed;
  marker.registerHotKey(controlShift("marker", HotKeyKey::right),
                        [&](const HotKey &hotKey) { markerPressed.push_back(hotKey); });
  press({"ctrl+shift+space", "ctrl+shift+enter", "ctrl+shift+right"});
  ASSERT_TRUE(test::dispatchMessagesUntil([&] { return !markerPressed.empty(); }));
  EXPECT_TRUE(pressed.empty());
  marker.unregisterAll();
}

// Windows ties hot keys to the thread of their window: another thread's
// registration is refused, and a facility destroyed on another thread frees
// its hot keys on its own thread, which stops calling the gone facility.
TEST(WindowsHotKeysThreadTest, OtherThreadsCannotRegisterAndDestroyingThereFreesOnTheOwner) {
  auto hotKeys = std::make_unique<WindowsHotKeys>();
  std::vector<HotKey> pressed;
  hotKeys->registerHotKey(controlShift("up", HotKeyKey::up),
                          [&](const HotKey &hotKey) { pressed.push_back(hotKey); });

  std::string refusedRegister, refusedUnregister;
  std::thread([&] {
    try {
      hotKeys->registerHotKey(controlShift("down", HotKeyKey::down), [](const HotKey &) {});
    } catch (const std::logic_error &error) {
      refusedRegister = error.what();
    }
    try {
      hotKeys->unregisterAll();
    } catch (const std::logic_error &error) {
      refusedUnregister = error.what();
    }
  }).join();
  EXPECT_EQ(refusedRegister,
            "cannot register hot keys on another thread than the one that created the facility");
  EXPECT_EQ(refusedUnregister,
            "cannot unregister hot keys on another thread than the one that created the facility");
  EXPECT_FALSE(RegisterHotKey(nullptr, 7, MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, VK_UP))
      << "the owner's registration still holds";

  std::thread([&] { hotKeys.reset(); }).join();
  // The owner thread frees the combination once it dispatches its messages.
  ASSERT_TRUE(test::dispatchMessagesUntil([] {
    if (!RegisterHotKey(nullptr, 7, MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, VK_UP))
      return false;
    UnregisterHotKey(nullptr, 7);
    return true;
  })) << "the combination stayed registered";
  // A press reaches nobody: the marker registered afterwards is the only one called.
  WindowsHotKeys marker;
  std::vector<HotKey> markerPressed;
  marker.registerHotKey(controlShift("marker", HotKeyKey::right),
                        [&](const HotKey &hotKey) { markerPressed.push_back(hotKey); });
  press({"ctrl+shift+up", "ctrl+shift+right"});
  ASSERT_TRUE(test::dispatchMessagesUntil([&] { return !markerPressed.empty(); }));
  EXPECT_TRUE(pressed.empty());
  marker.unregisterAll();
}

} // namespace
} // namespace qv
