#pragma once
// AudioPage: the main screen. It makes its controller once and shows what the
// controller holds, redrawing a part only when it changes: the two device
// selectors, the service row with "Fix", "Restart" and "Start"/"Stop", the
// service addresses with "QR Code" and "Copy All", and the bottom row with the
// version, the update control, "View Logs", the vendor's notice and the
// "Docs", "Exit", "Hide" and "Home" buttons. The page scrolls vertically when
// the window is shorter than its content; toasts appear at its bottom.

#include "views/audio/audio_page_state.h"

#ifndef Q_MOC_RUN
#include "service/installation_settings.h"
#endif

#include <QUrl>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace qv {

class AddressArea;
class AudioSelect;
class CheckVersion;
class CheckVersionView;
class LinkLabel;

class AudioPage : public QWidget {
  Q_OBJECT

public:
  // What the view takes from the installation and the desktop.
  struct ViewOptions {
    // The vendor web site and notice; the installation's settings by default.
    std::optional<InstallationSettings> settings;
    // Opens a web address or folder (QDesktopServices by default); not waited for.
    std::function<void(const QUrl &)> openUrl;
    // The firewall repair (fixFireware by default); true on success.
    std::function<Task<bool>()> fixFirewall;
    // The log folder (the logger's by default).
    std::function<std::filesystem::path()> logFolder;
    // The update control's automatic check.
    std::chrono::milliseconds autoCheckDelay = std::chrono::seconds(5);
  };

  static constexpr int margin = 10;
  static constexpr int gap = 10;
  static constexpr int selectorWidth = 220;
  static constexpr int serviceControlsWidth = 260;
  static constexpr int titleSize = 14;
  static constexpr int subtitleSize = 12;

  explicit AudioPage(AudioService &audioService, QWidget *parent = nullptr);
  AudioPage(AudioService &audioService, AudioPageState::Options options, QWidget *parent = nullptr);
  AudioPage(AudioService &audioService, AudioPageState::Options options, ViewOptions view,
            QWidget *parent = nullptr);
  ~AudioPage() override;

  AudioPageState &state() { return state_; }
  AudioService &audioService() const { return audioService_; }

  // The addresses as one text ("<ip>:<port>" joined by ";"), with the port of
  // the last started server; empty before any server was started.
  QString getIpText() const;
  // Opens the QR code dialog and returns at once.
  void showQrDialog();
  // Logs "open log folder: <folder>" and opens the folder in the file manager.
  Task<void> openLogFolder();
  // "Fix": runs the firewall repair and tells how it went.
  Task<void> fixFirewall();
  // "Copy All".
  void copyAll();

  AudioSelect *inputSelect() const { return input_; }
  AudioSelect *outputSelect() const { return output_; }
  AddressArea *addressArea() const { return addresses_; }
  CheckVersion &checkVersion() const { return *checkVersion_; }
  QScrollArea *scrollArea() const { return scroll_; }

private:
  void build();
  QWidget *buildPanel();
  QWidget *buildBottomRow();
  void refresh();
  void open(const std::string &path);

  AudioService &audioService_;
  ViewOptions view_;
  AudioPageState state_;
  InstallationSettings settings_;
  CheckVersion *checkVersion_ = nullptr;

  QScrollArea *scroll_ = nullptr;
  AudioSelect *input_ = nullptr;
  AudioSelect *output_ = nullptr;
  QLabel *serviceTitle_ = nullptr;
  QLabel *serviceSubtitle_ = nullptr;
  QPushButton *startStop_ = nullptr;
  AddressArea *addresses_ = nullptr;
  QLabel *versionText_ = nullptr;
  std::optional<bool> shownRunning_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace qv
