#pragma once
// A layout whose items flow left to right and wrap onto the next line, with
// the same spacing between items and between lines.

#include <QLayout>
#include <QList>

namespace qv {

class FlowLayout : public QLayout {
public:
  explicit FlowLayout(QWidget *parent = nullptr, int spacing = 4);
  ~FlowLayout() override;

  void addItem(QLayoutItem *item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem *itemAt(int index) const override { return items_.value(index); }
  QLayoutItem *takeAt(int index) override;
  int horizontalSpacing() const { return spacing_; }

  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override { return minimumSize(); }
  QSize minimumSize() const override;
  void setGeometry(const QRect &rect) override;

  // Removes and deletes every item and its widget.
  void clear();

private:
  int arrange(const QRect &rect, bool apply) const;

  QList<QLayoutItem *> items_;
  int spacing_;
};

} // namespace qv
