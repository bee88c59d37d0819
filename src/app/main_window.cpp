#include "app/main_window.h"

#include "app/exit.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace qv {

MainWindow::MainWindow(QWidget *parent) : QWidget(parent) {
  setObjectName("mainWindow");
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

void MainWindow::prepareAndShow() {
  setWindowState(windowState() &
                 ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
  resize(initialSize);
  setMinimumSize(minimumSize);
  setMaximumSize(maximumSize);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, background);
  setPalette(colours);
  setAutoFillBackground(true);
  setWindowTitle(title);
  showActive();
  setFocus(Qt::ActiveWindowFocusReason);
}

void MainWindow::showActive() {
  if (isMinimized())
    setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void MainWindow::bringToFront() {
  showActive();
}

void MainWindow::setContent(QWidget *content) {
  auto *box = static_cast<QVBoxLayout *>(layout());
  while (auto *item = box->takeAt(0)) {
    if (auto *old = item->widget())
      old->deleteLater();
    delete item;
  }
  box->addWidget(content);
}

void MainWindow::closeEvent(QCloseEvent *event) {
  if (closeHandler_ && !closeHandler_()) {
    event->ignore();
    return;
  }
  event->accept();
  // The window's end is the application's end (the tray icon is no window).
  // It ends like "Exit": the log queue is written, then the process ends at
  // once. Returning from main instead would run the library clean-ups while
  // the server thread, captures or a key generation still run on others.
  exitProcess();
}

} // namespace qv
