#include "views/audio/address_area.h"

#include "views/audio/flow_layout.h"
#include "views/audio/ip_text.h"
#include "views/audio/link_label.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

namespace {
constexpr int textSize = 12;
constexpr QRgb linkArgb = 0xFF1565C0;
} // namespace

AddressArea::AddressArea(QWidget *parent)
    : QScrollArea(parent), flow_(nullptr), chipBox_(new QWidget), stopped_(new QLabel),
      noAddressBox_(new QWidget), noAddress_(new QLabel),
      fixLink_(new LinkLabel(QStringLiteral("How to fix this"), textSize, linkArgb)) {
  setObjectName(QStringLiteral("addressArea"));
  setFixedHeight(areaHeight);
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

  auto *content = new QWidget;
  auto *column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);

  flow_ = new FlowLayout(chipBox_, spacing);
  stopped_->setText(QStringLiteral("Service not started"));
  stopped_->setObjectName(QStringLiteral("serviceNotStarted"));
  column->addWidget(stopped_);
  column->addWidget(chipBox_);

  auto *noAddressColumn = new QVBoxLayout(noAddressBox_);
  noAddressColumn->setContentsMargins(0, 0, 0, 0);
  noAddressColumn->setSpacing(spacing);
  noAddress_->setObjectName(QStringLiteral("noAddress"));
  noAddress_->setWordWrap(true);
  noAddress_->setText(QStringLiteral("No valid address detected. For use within company or school "
                                     "network, please refer to the tutorial below."));
  fixLink_->setObjectName(QStringLiteral("howToFix"));
  noAddressColumn->addWidget(noAddress_);
  noAddressColumn->addWidget(fixLink_, 0, Qt::AlignLeft);
  column->addWidget(noAddressBox_);
  column->addStretch(1);

  for (auto *label : {stopped_, noAddress_}) {
    QFont look = label->font();
    look.setPixelSize(textSize);
    label->setFont(look);
  }
  stopped_->hide();
  chipBox_->hide();
  noAddressBox_->hide();
  setWidget(content);

  connect(fixLink_, &LinkLabel::clicked, this, &AddressArea::fixLinkClicked);
}

void AddressArea::present(bool running, const std::vector<DisplayIp> &ips, int port) {
  const Mode mode = !running ? Mode::stopped : ips.empty() ? Mode::noAddress : Mode::chips;
  QStringList chips;
  if (mode == Mode::chips)
    for (const auto &ip : ips)
      chips << addressText(ip, port);
  if (mode == mode_ && chips == chips_)
    return;
  mode_ = mode;
  chips_ = chips;

  flow_->clear();
  for (const auto &text : chips_) {
    auto *chip = new QPushButton(text, chipBox_);
    chip->setObjectName(QStringLiteral("addressChip"));
    chip->setCursor(Qt::PointingHandCursor);
    chip->setStyleSheet(QStringLiteral(
        "QPushButton { background: #E3F2FD; color: #0D47A1; border: 1px solid #90CAF9;"
        " border-radius: 10px; padding: 2px 10px; font-size: 12px; }"
        "QPushButton:hover { background: #BBDEFB; }"));
    connect(chip, &QPushButton::clicked, this, [this, text] { emit chipClicked(text); });
    flow_->addWidget(chip);
  }
  stopped_->setVisible(mode_ == Mode::stopped);
  chipBox_->setVisible(mode_ == Mode::chips);
  noAddressBox_->setVisible(mode_ == Mode::noAddress);
}

} // namespace qv
