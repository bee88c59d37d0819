#pragma once
// The update check: the latest version that the vendor web site publishes in
// "<vendor URL>/version.json", and CheckVersion, the logic of the footer's
// update control (its states, texts and actions; the main screen draws it).

// moc cannot read the standard library's concepts: it skips these headers.
#ifndef Q_MOC_RUN
#include "core/task.h"
#include "service/installation_settings.h"
#include "service/version.h"
#endif

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace qv {

class Logger;

// The manifest request fails like a network error when it takes longer.
inline constexpr std::chrono::milliseconds manifestRequestLimit = std::chrono::seconds(30);

// "<vendorUrl>/version.json".
QUrl manifestUrl(const std::string &vendorUrl);

// The text of a body, decoded with the character set named in `contentType`,
// or as ISO-8859-1 when none is named or the named one has no decoder.
QString decodeBody(const QByteArray &body, const QString &contentType);

// The latest published version; none when the manifest answers another status
// than 200. Fails when the request fails or takes longer than `limit`, and
// when the manifest is not JSON or lacks a complete "latest" object.
Task<std::optional<Version>> fromRemote(QNetworkAccessManager &network, QUrl url, Logger &logger,
                                        std::chrono::milliseconds limit = manifestRequestLimit);

// The look of the version texts in the footer: size 9, grey 400.
struct VersionTextStyle {
  static constexpr int fontSize = 9;
  static constexpr unsigned greyArgb = 0xFFBDBDBD;
};

class CheckVersion : public QObject {
  Q_OBJECT

public:
  struct Options {
    std::string vendorUrl = InstallationSettings::defaultVendorUrl;
    std::chrono::milliseconds autoCheckDelay = std::chrono::seconds(5);
    std::chrono::milliseconds requestLimit = manifestRequestLimit;
    // Opens a web address in the default browser (QDesktopServices by default).
    std::function<void(const QUrl &)> openUrl;
    // The logger of the component (the thread's logger when none is given).
    Logger *logger = nullptr;

    static Options from(const InstallationSettings &settings);
  };

  enum class Tone { grey, red };
  enum class Action { none, checkUpdate, updateVersion };
  // What the control shows and what a click does.
  struct Display {
    QString text;
    Tone tone;
    bool underlined;
    Action action;
    bool operator==(const Display &) const = default;
  };

  // Starts the automatic check after `options.autoCheckDelay`.
  CheckVersion(std::optional<Version> version, Options options, QObject *parent = nullptr);
  ~CheckVersion() override;

  const std::optional<Version> &version() const { return version_; }
  void setVersion(std::optional<Version> version);
  bool checking() const { return checking_; }
  bool newVersionAvailable() const { return newVersionAvailable_; }

  Display display() const;
  // Runs the click action of the present display, if any.
  void activate();

  // One update check; does nothing without a version or while one runs.
  Task<void> checkUpdate();
  // Shows the download hint, then opens the download page.
  void updateVersion();
  void showToast();

signals:
  void changed();
  void toastRequested(const QString &text);

private:
  void setChecking(bool checking);
  void setNewVersionAvailable(bool available);

  Logger &logger_;
  Options options_;
  std::optional<Version> version_;
  bool checking_ = false;
  bool newVersionAvailable_ = false;
  QNetworkAccessManager *network_;
  QTimer autoCheck_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace qv
