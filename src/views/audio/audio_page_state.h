#pragma once
// AudioPageState: the controller of the main screen, and the hub of the
// companion. It owns the one server service, starts, restarts and stops it,
// and ties every source to it: audio blocks and audio failures from the audio
// service, the clipboard, screenshots and hot keys each become a wire event
// posted to the server thread, which sends it to every connected client.
// Client commands come back here. It also holds what the main screen shows,
// shows its toasts and listens to the tray.
//
// Starts are serialised: a start asked for while one is under way runs after
// it, so no earlier server is left holding its ports without an owner.

// moc cannot read the standard library's concepts: it skips these headers.
#ifndef Q_MOC_RUN
#include "core/feed.h"
#include "core/task.h"
#include "service/asset.h"
#include "service/audio/audio.h"
#include "service/server/local_ips.h"
#include "service/server/server_service.h"
#include "service/tray.h"
#include "service/version.h"
#include "views/audio/clipboard_relay.h"
#include "views/audio/hot_keys.h"
#include "views/audio/screen_capture.h"
#endif

#include "views/audio/toast.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QClipboard;
class QWidget;

namespace qv {

class Logger;

class AudioPageState : public QObject, public TrayListener {
  Q_OBJECT

public:
  struct Options {
    // The process logger when none is given.
    Logger *logger = nullptr;
    // The local addresses (getLocalIps by default).
    std::function<Task<std::vector<DisplayIp>>()> localIps;
    // Where the assets are deployed; the running program's by default.
    std::optional<AssetPlace> assetPlace;
    // Ports and time-outs of the server; the origins come from the
    // installation settings at each start.
    ServerService::Options server;
    // How long a toast stays on screen.
    std::chrono::milliseconds toastDuration{3000};
    // The tray; the process's by default (none in tests without one).
    Tray *tray = nullptr;
    bool useProcessTray = true;
    // The clipboard (the application's by default).
    QClipboard *clipboard = nullptr;
    // The screen capture, run on its own thread (the platform's by default),
    // and the folder of "last-screen.jpg" (the log folder by default).
    ScreenCapture::Capturer capture;
    std::function<std::filesystem::path()> logFolder;
    // Ends the process at once with code 0 (the "Exit" action).
    std::function<void()> exit;
  };

  AudioPageState(AudioService &audioService, Options options, QObject *parent = nullptr);
  explicit AudioPageState(AudioService &audioService, QObject *parent = nullptr);
  ~AudioPageState() override; // tear-down

  // Start-up, once, when the main screen is first shown.
  void start();

  // What the main screen shows.
  const std::shared_ptr<ServerService> &server() const { return server_; }
  const std::vector<DisplayIp> &ips() const { return ips_; }
  const std::optional<Version> &version() const { return version_; }
  bool ready() const { return ready_; }
  Logger &logger() const { return logger_; }
  AudioService &audioService() const { return audioService_; }
  bool isServerRunning() const { return server_ && server_->isRunning(); }

  // (Re)starts the server service; runs after a start under way.
  Task<void> startServer();
  // Stops the server service if it runs; `server` keeps the stopped service.
  Task<void> stopServer();
  // Deploys the assets, then the configured or generated certificate (made
  // off the main thread), or none.
  Task<std::optional<Certificate>> getCertificate();
  void setupServerCommand(const std::shared_ptr<ServerService> &service);

  // Sends `event` to every client of the server (running or stopped); drops
  // it while no server exists. The one way sources reach clients.
  void send(AnyWireEvent event);

  // Shows `text` at the bottom of the main screen while ready; closes the toast
  // shown before. The new toast, or null when nothing was shown.
  QPointer<Toast> showToast(const QString &text);
  QPointer<Toast> lastToast() const { return lastToast_; }
  // The widget toasts appear on (the main screen).
  void setToastScreen(QWidget *screen) { toastScreen_ = screen; }

  // Sources; each is a small unit of its own (views/audio/screen_capture,
  // clipboard_relay, hot_keys) that this controller owns.
  Task<void> captureScreen();
  Task<void> onClipboardChanged();
  void listenClipboard();
  void copyText(const QString &text, std::optional<QString> tips = std::nullopt);
  Task<void> setupHotKey();

  // The "Exit" action: ends the process at once with code 0.
  void exitApplication();
  // The "Hide" action: the background notification when due, then the
  // window hides (failures are logged).
  void hideWindow();
  void showWindow();

  // Tray events.
  void onTrayIconMouseDown() override;
  void onTrayIconRightMouseDown() override;
  void onTrayMenuItemClick(const TrayMenuItem &item) override;

signals:
  // ips, server, version or the server's running state changed.
  void changed();
  // A toast was shown with this text.
  void toastShown(const QString &text);

private:
  Task<void> runStart(Task<void> previous);
  void relay(const AudioStreamEvent &event);
  Tray *tray() const;

  // Fields in the order of the controller's description.
  std::shared_ptr<ServerService> server_;
  std::vector<DisplayIp> ips_;
  std::optional<Version> version_;
  Logger &logger_;
  QPointer<Toast> lastToast_;
  bool ready_ = false;
  Subscription audioSubscription_;
  AssetService assetService_;

  AudioService &audioService_;
  Options options_;
  Subscription commandSubscription_;
  Task<void> lastStart_;
  QPointer<QWidget> toastScreen_;
  std::unique_ptr<ScreenCapture> screenCapture_;
  std::unique_ptr<ClipboardRelay> clipboardRelay_;
  std::unique_ptr<HotKeys> hotKeys_;
  bool started_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace qv
