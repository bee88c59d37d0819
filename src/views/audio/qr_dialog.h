#pragma once
// The QR code dialog: "QR code for connecting", the code of the service
// addresses in a 210 x 210 square, and "Close".

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;

namespace qv {

class QrDialog : public QDialog {
  Q_OBJECT

public:
  static constexpr int area = 210;     // the square holding the code
  static constexpr int codeEdge = 200; // the code's picture, quiet zone included
  static constexpr int quietZone = 10;
  static constexpr int inset = 4;

  // `text` gives the addresses when the dialog is drawn. While it is empty
  // (no server has been started) the square says "Service not started".
  QrDialog(std::function<QString()> text, QWidget *parent = nullptr);

  // The text the shown code holds.
  const QString &codeText() const { return codeText_; }
  QLabel *codeLabel() const { return code_; }

protected:
  void showEvent(QShowEvent *event) override;

private:
  void drawCode();

  std::function<QString()> text_;
  QString codeText_;
  QLabel *code_;
};

// Opens the dialog (modal to `parent`'s window) and returns at once.
QrDialog *showQrDialog(std::function<QString()> text, QWidget *parent);

} // namespace qv
