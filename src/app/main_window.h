#pragma once
// The application's one window: its geometry, title and background, how it
// is shown, brought to the front and closed.

#include <QColor>
#include <QSize>
#include <QWidget>

#include <functional>

namespace qv {

class MainWindow : public QWidget {
  Q_OBJECT

public:
  static constexpr QSize initialSize{500, 410};
  static constexpr QSize minimumSize{500, 410};
  static constexpr QSize maximumSize{600, 410};
  static inline const QColor background{250, 250, 250, 255};
  static inline const QString title = "Quorvex AI";

  explicit MainWindow(QWidget *parent = nullptr);

  // Returns the window to its normal state, sizes, colours and titles it,
  // then shows it active with the keyboard focus.
  void prepareAndShow();
  // Restores a minimised window, shows it and makes it the active window.
  void showActive();
  // What a later copy's start does: the window comes to the front.
  void bringToFront();

  // Sets the one widget the window shows.
  void setContent(QWidget *content);

  // Answers each close request; without one (or when it answers yes) the
  // window closes and the application ends.
  void setCloseHandler(std::function<bool()> handler) { closeHandler_ = std::move(handler); }

protected:
  void closeEvent(QCloseEvent *event) override;

private:
  std::function<bool()> closeHandler_;
};

} // namespace qv
