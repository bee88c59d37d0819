/*
 * Shows CheckVersion's display state as a label, restyling font, colour, text and cursor on each
 * changed signal; a left click on the label calls activate.
 */
#include "components/check_version.h"

#include "service/updater.h"

#include <QMouseEvent>

namespace qv {

CheckVersionView::CheckVersionView(CheckVersion &logic, QWidget *parent)
    : QLabel(parent), logic_(logic) {
  connect(&logic_, &CheckVersion::changed, this, [this] { showState(); });
  showState();
}

void CheckVersionView::showState() {
  const auto display = logic_.display();
  QFont look = font();
  look.setPixelSize(VersionTextStyle::fontSize);
  look.setUnderline(display.underlined);
  setFont(look);
  // Only the red tone is red; every other tone is drawn grey.
  const QRgb tone =
      display.tone == CheckVersion::Tone::red ? redArgb : QRgb(VersionTextStyle::greyArgb);
  setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(tone).name()));
  setText(display.text);
  setCursor(display.action == CheckVersion::Action::none ? Qt::ArrowCursor
                                                         : Qt::PointingHandCursor);
}

void CheckVersionView::mouseReleaseEvent(QMouseEvent *event) {
  QLabel::mouseReleaseEvent(event);
  // The release must land inside the label, so pressing and dragging out cancels the click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    logic_.activate();
}

} // namespace qv
