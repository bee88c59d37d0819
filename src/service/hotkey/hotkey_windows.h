#pragma once
// The global hot-key facility on Windows: RegisterHotKey on a message-only
// window of its own, created on the registering thread. The handlers run in
// that thread's window procedure, so the thread must dispatch Windows
// messages (Qt's loop does on the main thread). Windows only.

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
  void registerHotKey(const HotKey &hotKey, Handler handler) override;
  void unregisterAll() override;

  // Called by the window procedure for each WM_HOTKEY.
  void onHotKey(int id);

private:
  struct Registration {
    HotKey hotKey;
    Handler handler;
  };

  class Window;
  std::unique_ptr<Window> window_;
  std::map<int, Registration> registrations_;
  int nextId_ = 1;
};

} // namespace qv
