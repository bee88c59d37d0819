/*
 * Implements global hot keys on Windows with RegisterHotKey bound to a message-only window. The
 * window gets the facility pointer through its creation parameter and keeps it in GWLP_USERDATA,
 * so each WM_HOTKEY reaches onHotKey, which finds the handler by identifier in registrations_.
 * Identifiers are handed out from 1 upward and never reused, so nextId_ bounds every identifier
 * ever registered; a destructor on a foreign thread posts that bound to the window, which
 * unregisters them on its own thread.
 */
#include "service/hotkey/hotkey_windows.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace qv {

namespace {

const wchar_t *const windowClassName = L"QuorvexAiHotKeyWindow";
// Registration refuses identifiers above this; since identifiers are never reused, it caps
// registrations over the facility's whole life, unregisterAll included.
constexpr int lastApplicationHotKeyId = 0xBFFF;
// Posted by a facility destroyed on another thread: the window frees the hot
// keys with identifiers 1 to wParam - 1 and destroys itself on its own thread.
constexpr UINT releaseMessage = WM_APP + 1;

UINT virtualKey(HotKeyKey key) {
  switch (key) {
  case HotKeyKey::space: return VK_SPACE;
  case HotKeyKey::enter: return VK_RETURN;
  case HotKeyKey::backspace: return VK_BACK;
  case HotKeyKey::up: return VK_UP;
  case HotKeyKey::down: return VK_DOWN;
  case HotKeyKey::left: return VK_LEFT;
  case HotKeyKey::right: return VK_RIGHT;
  }
  throw std::invalid_argument("unknown hot key");
}

UINT modifierFlags(const std::vector<HotKeyModifier> &modifiers) {
  // MOD_NOREPEAT is always set, and a repeated modifier ORs in the same bit: {control, shift}
  // gives MOD_NOREPEAT | MOD_CONTROL | MOD_SHIFT.
  UINT flags = MOD_NOREPEAT;
  for (auto modifier : modifiers) {
    switch (modifier) {
    case HotKeyModifier::control: flags |= MOD_CONTROL; break;
    case HotKeyModifier::shift: flags |= MOD_SHIFT; break;
    case HotKeyModifier::alt: flags |= MOD_ALT; break;
    case HotKeyModifier::meta: flags |= MOD_WIN; break;
    }
  }
  return flags;
}

LRESULT CALLBACK hotKeyWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Stores the owner passed to CreateWindowExW, then falls through to DefWindowProcW so creation
  // goes on.
  if (message == WM_NCCREATE) {
    auto *create = reinterpret_cast<CREATESTRUCTW *>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (message == WM_HOTKEY) {
    // A cleared pointer, as ~Window and releaseOnOwnerThread leave it, drops the message.
    if (auto *owner = reinterpret_cast<WindowsHotKeys *>(GetWindowLongPtrW(window, GWLP_USERDATA)))
      owner->onHotKey(static_cast<int>(wParam));
    return 0;
  } else if (message == releaseMessage) {
    // Identifiers no longer registered are tried too; the results are ignored.
    for (int id = 1; id < static_cast<int>(wParam); ++id)
      UnregisterHotKey(window, id);
    DestroyWindow(window);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

std::runtime_error windowsError(const std::string &what, DWORD code) {
  return std::runtime_error(what + " (error " + std::to_string(code) + ")");
}

} // namespace

// The message-only window that receives WM_HOTKEY.
class WindowsHotKeys::Window {
public:
  // owner becomes the creation parameter that the procedure stores at WM_NCCREATE.
  explicit Window(WindowsHotKeys *owner) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = hotKeyWindowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = windowClassName;
    // The class is registered once per process; a later facility finds it already there and reuses
    // it.
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      throw windowsError("cannot register the hot-key window class", GetLastError());
    // HWND_MESSAGE makes a window that only receives messages.
    handle_ = CreateWindowExW(0, windowClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              instance, owner);
    if (!handle_)
      throw windowsError("cannot create the hot-key window", GetLastError());
  }
  ~Window() {
    if (!handle_)
      return;
    // The procedure must not reach the facility once it is going.
    SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
    DestroyWindow(handle_);
  }
  // From another thread: hands the window over to its own thread to go.
  void releaseOnOwnerThread(int nextId) {
    SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
    PostMessageW(handle_, releaseMessage, static_cast<WPARAM>(nextId), 0);
    // A null handle makes ~Window skip DestroyWindow, which cannot destroy a window of another
    // thread.
    handle_ = nullptr;
  }
  Window(const Window &) = delete;
  Window &operator=(const Window &) = delete;

  HWND handle() const { return handle_; }

private:
  HWND handle_ = nullptr;
};

// ownerThread_ is declared before window_, so it is set first; the creating thread becomes the
// owner.
WindowsHotKeys::WindowsHotKeys()
    : ownerThread_(GetCurrentThreadId()), window_(std::make_unique<Window>(this)) {}

WindowsHotKeys::~WindowsHotKeys() {
  // On a foreign thread nothing is unregistered here; the posted message does it, and window_ is
  // then destroyed holding a null handle.
  if (GetCurrentThreadId() != ownerThread_) {
    window_->releaseOnOwnerThread(nextId_);
    return;
  }
  // On the owner thread the hot keys are freed before the members go, so ~Window destroys a window
  // with none left.
  unregisterAll();
}

void WindowsHotKeys::requireOwnerThread(const char *what) const {
  if (GetCurrentThreadId() != ownerThread_)
    throw std::logic_error(std::string("cannot ") + what +
                           " hot keys on another thread than the one that created the facility");
}

void WindowsHotKeys::registerHotKey(const HotKey &hotKey, Handler handler) {
  requireOwnerThread("register");
  // Checked before RegisterHotKey, and nextId_ moves only on success, so a refused combination
  // uses no identifier.
  if (nextId_ > lastApplicationHotKeyId)
    throw std::runtime_error("no hot-key identifier left for " + describe(hotKey));
  int id = nextId_;
  // virtualKey throws for an unknown key before the call is made.
  if (!RegisterHotKey(window_->handle(), id, modifierFlags(hotKey.modifiers),
                      virtualKey(hotKey.key)))
    throw windowsError("cannot register the hot key " + describe(hotKey), GetLastError());
  ++nextId_;
  registrations_[id] = Registration{hotKey, std::move(handler)};
}

void WindowsHotKeys::unregisterAll() {
  requireOwnerThread("unregister");
  for (const auto &[id, registration] : registrations_)
    UnregisterHotKey(window_->handle(), id);
  registrations_.clear();
}

void WindowsHotKeys::onHotKey(int id) {
  // An identifier not in the map is ignored.
  auto it = registrations_.find(id);
  if (it == registrations_.end())
    return;
  auto registration = it->second; // the handler may unregister everything
  registration.handler(registration.hotKey);
}

} // namespace qv
