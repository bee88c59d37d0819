#include "views/audio/audio_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

AudioPage::AudioPage(AudioService &audioService, QWidget *parent)
    : AudioPage(audioService, AudioPageState::Options{}, parent) {}

AudioPage::AudioPage(AudioService &audioService, AudioPageState::Options options, QWidget *parent)
    : QWidget(parent), audioService_(audioService), state_(audioService, std::move(options)) {
  setObjectName("audioPage");
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);

  auto *service = new QGridLayout;
  serviceTitle_ = new QLabel(this);
  serviceTitle_->setObjectName("serviceTitle");
  serviceTitle_->setStyleSheet("font-weight: bold; font-size: 14px");
  serviceSubtitle_ = new QLabel(this);
  serviceSubtitle_->setObjectName("serviceSubtitle");
  serviceSubtitle_->setStyleSheet("color: #757575; font-size: 12px");
  restart_ = new QPushButton("Restart", this);
  startStop_ = new QPushButton(this);
  startStop_->setObjectName("startStop");
  service->addWidget(serviceTitle_, 0, 0);
  service->addWidget(serviceSubtitle_, 1, 0);
  auto *controls = new QHBoxLayout;
  controls->addWidget(restart_);
  controls->addWidget(startStop_);
  service->addLayout(controls, 0, 1, 2, 1, Qt::AlignRight);
  layout->addLayout(service);

  auto *addressTitle = new QLabel("Service Addresses", this);
  addressTitle->setStyleSheet("font-weight: bold; font-size: 14px");
  layout->addWidget(addressTitle);
  addresses_ = new QLabel(this);
  addresses_->setObjectName("addresses");
  addresses_->setWordWrap(true);
  addresses_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(addresses_);
  layout->addStretch();

  auto *bottom = new QHBoxLayout;
  version_ = new QLabel(this);
  version_->setObjectName("version");
  version_->setStyleSheet("color: #bdbdbd; font-size: 9pt");
  bottom->addWidget(version_);
  bottom->addStretch();
  auto *exit = new QPushButton("Exit", this);
  auto *hide = new QPushButton("Hide", this);
  bottom->addWidget(exit);
  bottom->addWidget(hide);
  layout->addLayout(bottom);

  connect(restart_, &QPushButton::clicked, this, [this] { state_.startServer(); });
  connect(startStop_, &QPushButton::clicked, this, [this] {
    if (state_.isServerRunning())
      state_.stopServer();
    else
      state_.startServer();
  });
  connect(exit, &QPushButton::clicked, this, [this] { state_.exitApplication(); });
  connect(hide, &QPushButton::clicked, this, [this] { state_.hideWindow(); });
  connect(&state_, &AudioPageState::changed, this, &AudioPage::refresh);

  state_.setToastScreen(this);
  refresh();
  state_.start();
}

void AudioPage::refresh() {
  bool running = state_.isServerRunning();
  serviceTitle_->setText(QString("Service ") + (running ? "Enabled" : "Stopped"));
  serviceSubtitle_->setText(running ? "Port Number: " + QString::number(state_.server()->port())
                                    : "Streaming audio data");
  startStop_->setText(running ? "Stop" : "Start");
  if (!running) {
    addresses_->setText("Service not started");
  } else if (state_.ips().empty()) {
    addresses_->setText("No valid address detected. For use within company or school network, "
                        "please refer to the tutorial below.");
  } else {
    QStringList list;
    for (const auto &ip : state_.ips())
      list << QString::fromStdString(ip.ip) + ":" + QString::number(state_.server()->port());
    addresses_->setText(list.join("   "));
  }
  version_->setText(state_.version() ? QString::fromStdString(state_.version()->toText())
                                     : QString("unknown"));
}

} // namespace qv
