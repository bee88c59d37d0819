#include "views/audio/toast.h"

#include <QEvent>

namespace qv {

namespace {
constexpr int bottomGap = 24;
constexpr int sideGap = 20;
} // namespace

Toast::Toast(const QString &text, QWidget *screen, std::chrono::milliseconds duration)
    : QLabel(text, screen) {
  setObjectName("toast");
  setAlignment(Qt::AlignCenter);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setStyleSheet("QLabel#toast { background: rgba(50, 50, 50, 225); color: white; "
                "border-radius: 14px; padding: 6px 14px; font-size: 13px; }");
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &Toast::dismiss);
  timer_.start(duration);
  if (screen)
    screen->installEventFilter(this);
  place();
  if (screen) {
    show();
    raise();
  }
}

void Toast::dismiss() {
  if (closed_)
    return;
  closed_ = true;
  timer_.stop();
  hide();
  emit closed();
  deleteLater();
}

bool Toast::eventFilter(QObject *watched, QEvent *event) {
  if (watched == parent() && event->type() == QEvent::Resize)
    place();
  return QLabel::eventFilter(watched, event);
}

void Toast::place() {
  auto *screen = parentWidget();
  if (!screen)
    return;
  // One line when it fits, else wrapped at the screen's width.
  int maxWidth = std::max(80, screen->width() - 2 * sideGap);
  int margins = contentsMargins().left() + contentsMargins().right() + 2 * margin() + 30;
  bool fits = fontMetrics().horizontalAdvance(text()) + margins <= maxWidth;
  setWordWrap(!fits);
  setFixedWidth(fits ? fontMetrics().horizontalAdvance(text()) + margins : maxWidth);
  adjustSize();
  move((screen->width() - width()) / 2, screen->height() - height() - bottomGap);
}

} // namespace qv
