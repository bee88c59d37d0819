#pragma once
// AudioSelect: the control with which the user chooses the endpoint of one
// kind that the system captures, with a SoundMeter of its level beside it.
//
// First shown, it lists the endpoints and chooses the default one (or the
// first). A listing that comes back empty keeps the earlier list; while no
// listing has ever returned an endpoint it shows "No audio device found" with
// a "Refresh" button. Opening the drop-down lists again without changing the
// choice. The meter follows the blocks of the chosen endpoint only, through one
// subscription to the service's feed that each choice replaces.

// moc cannot read the standard library's concepts: it skips these headers.
#ifndef Q_MOC_RUN
#include "components/capture_choice.h"
#include "service/audio/audio.h"
#endif

#include <QComboBox>
#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace qv {

class Logger;
class SoundMeter;

// A drop-down that says when it is about to open.
class DeviceComboBox : public QComboBox {
  Q_OBJECT

public:
  using QComboBox::QComboBox;
  void showPopup() override;

signals:
  void opening();
};

class AudioSelect : public QWidget {
  Q_OBJECT

public:
  static constexpr int boxWidth = 200;   // the box beside the meter
  static constexpr int entryWidth = 150; // an entry's label, elided past it
  static constexpr int gap = 10;         // between the meter and the box

  AudioSelect(AudioService &service, AudioDeviceType type, QWidget *parent = nullptr,
              Logger *logger = nullptr);
  ~AudioSelect() override;

  // Lists the endpoints of this selector's kind; with `autoSelect`, chooses
  // the default one (or the first) and switches the capture to it.
  Task<void> refreshDevices(bool autoSelect = false);
  // Switches the capture to `device`.
  void setDevice(AudioDevicePtr device);
  // Chooses the listed endpoint with this identifier. Choosing the endpoint
  // whose capture already runs changes nothing.
  void onChange(const QString &id);

  AudioDeviceType type() const { return type_; }
  const std::vector<AudioDevicePtr> &devices() const { return devices_; }
  const AudioDevicePtr &selected() const { return selected_; }
  const AudioDeviceControllerPtr &controller() const { return choice_.controller(); }
  double level() const { return level_; }

  SoundMeter *meter() const { return meter_; }
  QComboBox *comboBox() const { return combo_; }
  QPushButton *refreshButton() const { return refresh_; }
  QLabel *emptyLabel() const { return empty_; }
  // True while the "No audio device found" row is shown.
  bool showsEmptyRow() const;

signals:
  // After each listing has been taken in (or found empty or failed).
  void devicesRefreshed();
  void levelChanged(double level);

protected:
  void showEvent(QShowEvent *event) override;

private:
  void showDevices();
  void onBlock(const AudioStreamDataEvent &block);

  AudioService &service_;
  AudioDeviceType type_;
  Logger &logger_;
  std::vector<AudioDevicePtr> devices_;
  AudioDevicePtr selected_;
  double level_ = 0.0;
  CaptureChoice choice_;
  Subscription blocks_;
  bool shownBefore_ = false;

  SoundMeter *meter_;
  QStackedWidget *box_;
  QLabel *empty_;
  QPushButton *refresh_;
  DeviceComboBox *combo_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace qv
