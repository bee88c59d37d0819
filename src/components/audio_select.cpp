/*
 * Lays out a SoundMeter beside a two-page box, one page the "No audio device found" row with
 * Refresh and the other the device drop-down. refreshDevices asks the service asynchronously for
 * the endpoints, stores them in devices_ and redraws the drop-down through showDevices. A choice
 * from the user or from auto-selection goes through setDevice, which hands the record to
 * CaptureChoice and resubscribes to the service feed so onBlock drives the meter. alive_ lets a
 * refresh that resumes after destruction notice it and stop.
 */
#include "components/audio_select.h"

#include "components/sound_meter.h"
#include "service/logger.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>

#include <algorithm>
#include <exception>

namespace qv {

namespace {

// These indices must match the order of the insertWidget calls in the constructor.
constexpr int emptyPage = 0;
constexpr int listPage = 1;
constexpr int buttonFontSize = 12;
constexpr int entryFontSize = 13;

QFont pixelFont(const QFont &base, int pixels) {
  QFont font(base);
  font.setPixelSize(pixels);
  return font;
}

} // namespace

// opening is emitted before the list opens, so a refresh starts first; its result arrives later
// and showDevices keeps the open list in place.
void DeviceComboBox::showPopup() {
  emit opening();
  QComboBox::showPopup();
}

// logger_ is declared before choice_, so it is already bound when choice_ receives its address.
AudioSelect::AudioSelect(AudioService &service, AudioDeviceType type, QWidget *parent,
                         Logger *logger)
    : QWidget(parent), service_(service), type_(type), logger_(logger ? *logger : threadLogger()),
      choice_(service, &logger_), meter_(new SoundMeter(this)), box_(new QStackedWidget(this)),
      empty_(new QLabel(this)), refresh_(new QPushButton(this)), combo_(new DeviceComboBox(this)) {
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(meter_);
  layout->addSpacing(gap);
  layout->addWidget(box_);
  box_->setFixedWidth(boxWidth);

  auto *emptyRow = new QWidget(box_);
  auto *emptyLayout = new QHBoxLayout(emptyRow);
  emptyLayout->setContentsMargins(0, 0, 0, 0);
  emptyLayout->setSpacing(4);
  empty_->setText(QStringLiteral("No audio device found"));
  empty_->setFont(pixelFont(font(), buttonFontSize));
  empty_->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
  refresh_->setText(QStringLiteral("Refresh"));
  refresh_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  refresh_->setFont(pixelFont(font(), buttonFontSize));
  refresh_->setIconSize(QSize(12, 12));
  emptyLayout->addWidget(empty_);
  emptyLayout->addStretch(1);
  emptyLayout->addWidget(refresh_);
  box_->insertWidget(emptyPage, emptyRow);

  combo_->setFont(pixelFont(font(), entryFontSize));
  combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo_->setMinimumContentsLength(1);
  box_->insertWidget(listPage, combo_);
  box_->setCurrentIndex(emptyPage);

  // Refresh picks the default endpoint again, while opening the drop-down keeps the current
  // choice.
  connect(refresh_, &QPushButton::clicked, this, [this] { refreshDevices(true); });
  connect(combo_, &DeviceComboBox::opening, this, [this] { refreshDevices(false); });
  // activated fires only on user interaction, not on setCurrentIndex, so programmatic changes do
  // not loop back into onChange.
  connect(combo_, &QComboBox::activated, this,
          [this](int index) { onChange(combo_->itemData(index).toString()); });
}

AudioSelect::~AudioSelect() {
  // Expires the weak copies held by pending refreshes, so one that resumes later returns without
  // touching this object.
  alive_.reset();
}

bool AudioSelect::showsEmptyRow() const {
  return box_->currentIndex() == emptyPage;
}

void AudioSelect::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // exchange returns the old flag, so only the first show lists and auto-selects.
  if (std::exchange(shownBefore_, true))
    return;
  refreshDevices(true);
}

Task<void> AudioSelect::refreshDevices(bool autoSelect) {
  // Taken before the await, since this object may be destroyed while the listing is in progress.
  std::weak_ptr<bool> alive = alive_;
  std::vector<AudioDevicePtr> listed;
  try {
    listed = co_await service_.getDevices(type_);
  } catch (const std::exception &) {
    // The service has reported the failure; nothing changes here.
    if (!alive.expired())
      emit devicesRefreshed();
    co_return;
  }
  if (alive.expired())
    co_return;
  // An empty listing leaves devices_, selected_ and the shown page as they were, but
  // devicesRefreshed is still emitted.
  if (!listed.empty()) {
    devices_ = std::move(listed);
    if (autoSelect) {
      auto chosen = std::find_if(devices_.begin(), devices_.end(),
                                 [](const AudioDevicePtr &device) { return device->isDefault; });
      selected_ = chosen != devices_.end() ? *chosen : devices_.front();
    }
    showDevices();
    // Runs after showDevices so the drop-down already holds the entry that setDevice selects.
    if (autoSelect)
      setDevice(selected_);
  }
  emit devicesRefreshed();
}

void AudioSelect::showDevices() {
  // Blocks the drop-down's signals while its entries are rebuilt and its index moves.
  const QSignalBlocker blocker(combo_);
  const QFontMetrics metrics(combo_->font());
  // The entries change only when the listing differs, so an open list keeps
  // its place.
  bool same = combo_->count() == static_cast<int>(devices_.size());
  // The full name is compared through the tooltip role because the shown text may be elided.
  for (int i = 0; same && i < combo_->count(); ++i)
    same = combo_->itemData(i).toString().toStdString() == devices_[i]->id &&
           combo_->itemData(i, Qt::ToolTipRole).toString().toStdString() == devices_[i]->name;
  if (!same) {
    combo_->clear();
    for (const auto &device : devices_) {
      const auto name = QString::fromStdString(device->name);
      combo_->addItem(metrics.elidedText(name, Qt::ElideRight, entryWidth),
                      QString::fromStdString(device->id));
      combo_->setItemData(combo_->count() - 1, name, Qt::ToolTipRole);
    }
  }
  // findData gives -1 for an id no longer listed, which leaves the drop-down with no current
  // entry.
  combo_->setCurrentIndex(selected_ ? combo_->findData(QString::fromStdString(selected_->id)) : -1);
  box_->setCurrentIndex(devices_.empty() ? emptyPage : listPage);
}

void AudioSelect::onChange(const QString &id) {
  auto found = std::find_if(devices_.begin(), devices_.end(), [&](const AudioDevicePtr &device) {
    return QString::fromStdString(device->id) == id;
  });
  if (found == devices_.end())
    return;
  const auto &running = choice_.controller();
  // Re-choosing the current endpoint goes ahead when its capture is not running, so it retries a
  // start that failed.
  if (selected_ && selected_->id == (*found)->id && running && running->isRunning)
    return;
  selected_ = *found;
  setDevice(selected_);
}

void AudioSelect::setDevice(AudioDevicePtr device) {
  if (!device)
    return;
  {
    const QSignalBlocker blocker(combo_);
    combo_->setCurrentIndex(combo_->findData(QString::fromStdString(device->id)));
  }
  choice_.choose(device);
  // One subscription per selector, replaced on each choice.
  blocks_ = service_.events.subscribe([this, id = device->id](const AudioStreamEvent &event) {
    const auto *block = std::get_if<AudioStreamDataEvent>(&event);
    if (block && block->device.id == id)
      onBlock(*block);
  });
}

void AudioSelect::onBlock(const AudioStreamDataEvent &block) {
  // Shifts the block's decibel level up by 100, e.g. -40 dB shows as 60 on the meter.
  level_ = 100.0 + AudioService::getDbOf(block.data);
  meter_->setValue(level_);
  emit levelChanged(level_);
}

} // namespace qv
