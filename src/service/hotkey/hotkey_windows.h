#pragma once
// The global hot-key facility on Windows: RegisterHotKey on a message-only
// window of its own, created on the thread that creates the facility, its
// owner thread. The handlers run in that thread's window procedure, so the
// thread must dispatch Windows messages (Qt's loop does on the main thread).
// Windows ties a window and its hot keys to the window's thread, so
// registering or unregistering from another thread is refused, and a
// facility destroyed on another thread has its window destroyed, and its hot
// keys freed, on the owner thread. Windows only.

#include "service/hotkey/hotkey.h"

#include <map>
#include <memory>

namespace qv {

class WindowsHotKeys : public HotKeyFacility {
public:
  WindowsHotKeys();
  ~WindowsHotKeys() override;
  WindowsHotKeys(const WindowsHotKeys &) = delete;
  WindowsHotKeys &operator=(const WindowsHotKeys &) = delete;

  // Registers with MOD_NOREPEAT, so holding the keys down reports one press.
  // Both fail with std::logic_error on another thread than the owner.
  void registerHotKey(const HotKey &hotKey, Handler handler) override;
  void unregisterAll() override;

  // Called by the window procedure for each WM_HOTKEY.
  void onHotKey(int id);

private:
  struct Registration {
    HotKey hotKey;
    Handler handler;
  };

  void requireOwnerThread(const char *what) const;

  class Window;
  unsigned long ownerThread_;
  std::unique_ptr<Window> window_;
  std::map<int, Registration> registrations_;
  int nextId_ = 1;
};

} // namespace qv
