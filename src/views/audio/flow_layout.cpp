#include "views/audio/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace qv {

FlowLayout::FlowLayout(QWidget *parent, int spacing) : QLayout(parent), spacing_(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (auto *item = takeAt(0))
    delete item;
}

void FlowLayout::addItem(QLayoutItem *item) {
  items_.append(item);
}

QLayoutItem *FlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size())
    return nullptr;
  return items_.takeAt(index);
}

void FlowLayout::clear() {
  while (auto *item = takeAt(0)) {
    if (auto *widget = item->widget())
      widget->deleteLater();
    delete item;
  }
}

int FlowLayout::heightForWidth(int width) const {
  return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const {
  QSize size;
  for (auto *item : items_)
    size = size.expandedTo(item->minimumSize());
  const auto margins = contentsMargins();
  return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect &rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowLayout::arrange(const QRect &rect, bool apply) const {
  const auto area = rect.marginsRemoved(contentsMargins());
  int x = area.x();
  int y = area.y();
  int lineHeight = 0;
  for (auto *item : items_) {
    if (item->isEmpty())
      continue;
    const QSize hint = item->sizeHint();
    if (x > area.x() && x + hint.width() > area.right() + 1) {
      x = area.x();
      y += lineHeight + spacing_;
      lineHeight = 0;
    }
    if (apply)
      item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + spacing_;
    lineHeight = std::max(lineHeight, hint.height());
  }
  return y + lineHeight - rect.y() + contentsMargins().bottom();
}

} // namespace qv
