#pragma once
// AudioPage: the main screen. It makes its controller once and shows what the
// controller holds: the service state with Start, Stop and Restart, the
// service addresses, the version, and the Exit and Hide buttons. Toasts
// appear at its bottom.

#include "views/audio/audio_page_state.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace qv {

class AudioPage : public QWidget {
  Q_OBJECT

public:
  AudioPage(AudioService &audioService, QWidget *parent = nullptr);
  AudioPage(AudioService &audioService, AudioPageState::Options options, QWidget *parent = nullptr);

  AudioPageState &state() { return state_; }
  AudioService &audioService() const { return audioService_; }

private:
  void refresh();

  AudioService &audioService_;
  AudioPageState state_;
  QLabel *serviceTitle_;
  QLabel *serviceSubtitle_;
  QPushButton *restart_;
  QPushButton *startStop_;
  QLabel *addresses_;
  QLabel *version_;
};

} // namespace qv
