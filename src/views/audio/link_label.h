#pragma once
// A text that acts as a link: underlined, a pointing hand, `clicked` on a
// left click.

#include <QLabel>

namespace qv {

class LinkLabel : public QLabel {
  Q_OBJECT

public:
  LinkLabel(const QString &text, int pixelSize, QRgb colour, QWidget *parent = nullptr);

signals:
  void clicked();

protected:
  void mouseReleaseEvent(QMouseEvent *event) override;
};

} // namespace qv
