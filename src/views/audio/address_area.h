#pragma once
// The service addresses on the main screen: a 54-pixel-high box that scrolls
// vertically, whose items flow and wrap with 4 pixels between them. It shows
// "Service not started" while the service is stopped, one chip per address
// ("<ip>:<port>", a tap copies it) while it runs, or, when no address was
// found, the no-address text with its "How to fix this" link.

// moc cannot read the standard library's concepts: it skips these headers.
#ifndef Q_MOC_RUN
#include "service/server/local_ips.h"
#endif

#include <QScrollArea>
#include <QStringList>

#include <optional>
#include <vector>

class QLabel;

namespace qv {

class FlowLayout;
class LinkLabel;

class AddressArea : public QScrollArea {
  Q_OBJECT

public:
  static constexpr int areaHeight = 54;
  static constexpr int spacing = 4;

  explicit AddressArea(QWidget *parent = nullptr);

  // Shows the service's state; rebuilds only when what is shown changes.
  void present(bool running, const std::vector<DisplayIp> &ips, int port);

  // The texts of the chips now shown.
  QStringList chipTexts() const { return chips_; }
  QLabel *stoppedLabel() const { return stopped_; }
  QLabel *noAddressLabel() const { return noAddress_; }
  LinkLabel *fixLink() const { return fixLink_; }

signals:
  void chipClicked(const QString &text);
  void fixLinkClicked();

private:
  enum class Mode { none, stopped, chips, noAddress };

  Mode mode_ = Mode::none;
  QStringList chips_;
  FlowLayout *flow_;
  QWidget *chipBox_;
  QLabel *stopped_;
  QWidget *noAddressBox_;
  QLabel *noAddress_;
  LinkLabel *fixLink_;
};

} // namespace qv
