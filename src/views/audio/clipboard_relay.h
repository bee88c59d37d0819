#pragma once
// The clipboard relay: every text copied on the computer goes to the clients
// as a "clipboard-text-event"; the main screen's own copies confirm with a toast.

#include "service/logger.h"
#include "views/audio/wire_sender.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QClipboard;
class QObject;

namespace qv {

// Reading and writing the system clipboard's text (the clipboard, not the X11
// primary selection).
struct ClipboardAccess {
  // The clipboard's plain text; none when it holds no text, or when it holds
  // files (even if they are offered as text too). Fails with a text.
  std::function<std::optional<QString>()> readText;
  // Puts `text` on the clipboard; true once the clipboard holds it.
  std::function<bool(const QString &)> writeText;
  // Calls `changed` on the main thread after each change of the clipboard
  // until `context` is destroyed.
  std::function<void(QObject *context, std::function<void()> changed)> watch;

  // Qt's clipboard: `clipboard`, or the application's when null.
  static ClipboardAccess qt(QClipboard *clipboard = nullptr);
};

class ClipboardRelay {
public:
  using ToastShower = std::function<void(const QString &)>;

  ClipboardRelay(Logger &logger, WireSender send, ToastShower showToast,
                 ClipboardAccess access = ClipboardAccess::qt());
  ~ClipboardRelay();
  ClipboardRelay(const ClipboardRelay &) = delete;
  ClipboardRelay &operator=(const ClipboardRelay &) = delete;

  // Starts watching: from now on each clipboard change runs onClipboardChanged.
  void listenClipboard();
  // Stops watching (the controller's tear-down).
  void stopListening();

  // Reads the clipboard's text and sends it; nothing when there is none.
  void onClipboardChanged();

  // Puts `text` on the clipboard and, once it is there, shows `tips` (or
  // "Text has been copied to the clipboard") as a toast.
  void copyText(const QString &text, std::optional<QString> tips = std::nullopt);

private:
  Logger &logger_;
  WireSender send_;
  ToastShower showToast_;
  ClipboardAccess access_;
  std::unique_ptr<QObject> listening_;
};

// The length of `text` in characters (Unicode code points).
qsizetype characterCount(const QString &text);

} // namespace qv
