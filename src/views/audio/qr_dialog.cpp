#include "views/audio/qr_dialog.h"

#include "components/qr_code.h"
#include "service/logger.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

QrDialog::QrDialog(std::function<QString()> text, QWidget *parent)
    : QDialog(parent), text_(std::move(text)), code_(new QLabel(this)) {
  setWindowTitle(QStringLiteral("QR code for connecting"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(inset, inset, inset, inset);
  layout->addStretch(1);
  auto *title = new QLabel(QStringLiteral("QR code for connecting"), this);
  title->setObjectName(QStringLiteral("qrTitle"));
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  code_->setObjectName(QStringLiteral("qrCode"));
  code_->setFixedSize(area, area);
  code_->setAlignment(Qt::AlignCenter);
  code_->setWordWrap(true);
  layout->addWidget(code_, 0, Qt::AlignHCenter);
  auto *close = new QPushButton(QStringLiteral("Close"), this);
  close->setObjectName(QStringLiteral("qrClose"));
  layout->addWidget(close, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

void QrDialog::showEvent(QShowEvent *event) {
  drawCode();
  QDialog::showEvent(event);
}

void QrDialog::drawCode() {
  codeText_ = text_();
  if (codeText_.isEmpty()) {
    code_->setPixmap({});
    code_->setText(QStringLiteral("Service not started"));
    return;
  }
  try {
    code_->setPixmap(QPixmap::fromImage(drawQr(encodeQr(codeText_.toUtf8()), codeEdge, quietZone)));
  } catch (const std::exception &failure) {
    threadLogger().error(std::string("Failed to draw QR code: ") + failure.what());
    code_->setText(QString::fromStdString(failure.what()));
  }
}

QrDialog *showQrDialog(std::function<QString()> text, QWidget *parent) {
  auto *dialog = new QrDialog(std::move(text), parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  return dialog;
}

} // namespace qv
