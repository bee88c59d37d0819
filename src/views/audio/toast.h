#pragma once
// A toast: a short notice in a small rounded box at the bottom of a screen,
// shown for a few seconds over the screen's content. Each toast is a widget
// of its own; closing it (its time ran out, or `dismiss`) emits `closed` once
// and removes it.

#include <QLabel>
#include <QTimer>

#include <chrono>

namespace qv {

class Toast : public QLabel {
  Q_OBJECT

public:
  // The usual display time of a short notice.
  static constexpr std::chrono::milliseconds defaultDuration{3000};

  // Shows `text` at the bottom of `screen` for `duration`.
  Toast(const QString &text, QWidget *screen, std::chrono::milliseconds duration = defaultDuration);

  // Closes the toast at once; does nothing once it has closed.
  void dismiss();
  bool isClosed() const { return closed_; }

signals:
  void closed();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void place();

  QTimer timer_;
  bool closed_ = false;
};

} // namespace qv
