#pragma once
// HomePage: the window's home screen. It holds the permission gate, which
// leads to the main screen, and hands the process's audio service down.

#include <QWidget>

namespace qv {

class AudioService;

class HomePage : public QWidget {
  Q_OBJECT

public:
  HomePage(AudioService &audioService, QWidget *parent = nullptr);
};

} // namespace qv
