#pragma once
// CheckVersionView: the footer's update control drawn over the CheckVersion
// logic (service/updater.h): "-", "Checking", "New version available" (red,
// underlined, opens the download page) or "Check for updates" (grey,
// underlined, checks). It redraws when the logic reports a change.

#include <QLabel>

namespace qv {

class CheckVersion;

class CheckVersionView : public QLabel {
  Q_OBJECT

public:
  static constexpr QRgb redArgb = 0xFFE53935;

  explicit CheckVersionView(CheckVersion &logic, QWidget *parent = nullptr);

  CheckVersion &logic() const { return logic_; }

protected:
  void mouseReleaseEvent(QMouseEvent *event) override;

private:
  void showState();

  CheckVersion &logic_;
};

} // namespace qv
