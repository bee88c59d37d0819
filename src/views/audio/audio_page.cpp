#include "views/audio/audio_page.h"

#include "components/audio_select.h"
#include "components/check_version.h"
#include "service/app_folder.h"
#include "service/asset.h"
#include "service/fireware.h"
#include "service/logger.h"
#include "service/updater.h"
#include "views/audio/address_area.h"
#include "views/audio/ip_text.h"
#include "views/audio/link_label.h"
#include "views/audio/page_icons.h"
#include "views/audio/qr_dialog.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace qv {

namespace {

constexpr QRgb subtitleGrey = 0xFF757575;
constexpr QRgb linkGrey = VersionTextStyle::greyArgb;

QString colourRule(QRgb colour) {
  return QStringLiteral("color: %1;").arg(QColor::fromRgba(colour).name());
}

QLabel *textLabel(const QString &text, int pixelSize, bool bold, QRgb colour, QWidget *parent) {
  auto *label = new QLabel(text, parent);
  QFont look = label->font();
  look.setPixelSize(pixelSize);
  look.setBold(bold);
  label->setFont(look);
  if (colour)
    label->setStyleSheet(colourRule(colour));
  return label;
}

QPushButton *button(const QString &text, const QString &name, QWidget *parent,
                    const QIcon &icon = {}) {
  auto *b = new QPushButton(icon, text, parent);
  b->setObjectName(name);
  return b;
}

// The settings of the installation this program runs from.
InstallationSettings installationSettings(const AudioPageState::Options &options) {
  auto place = options.assetPlace.value_or(AssetPlace::running());
  auto folder = appFolderPath(place.localAppData, place.package, place.executable);
  return InstallationSettings::load(folder / InstallationSettings::fileName);
}

AudioPage::ViewOptions withDefaults(AudioPage::ViewOptions view,
                                    const AudioPageState::Options &options) {
  if (!view.settings)
    view.settings = installationSettings(options);
  if (!view.openUrl)
    view.openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
  if (!view.fixFirewall) {
    FirewallRepairOptions repair;
    repair.logger = options.logger;
    repair.place = options.assetPlace;
    view.fixFirewall = [repair] { return fixFireware(repair); };
  }
  if (!view.logFolder)
    view.logFolder = &FileLoggerOutput::getLogFolder;
  return view;
}

} // namespace

AudioPage::AudioPage(AudioService &audioService, QWidget *parent)
    : AudioPage(audioService, AudioPageState::Options{}, parent) {}

AudioPage::AudioPage(AudioService &audioService, AudioPageState::Options options, QWidget *parent)
    : AudioPage(audioService, std::move(options), ViewOptions{}, parent) {}

AudioPage::AudioPage(AudioService &audioService, AudioPageState::Options options, ViewOptions view,
                     QWidget *parent)
    : QWidget(parent), audioService_(audioService), view_(withDefaults(std::move(view), options)),
      state_(audioService, std::move(options)), settings_(*view_.settings) {
  setObjectName(QStringLiteral("audioPage"));
  build();
  connect(&state_, &AudioPageState::changed, this, &AudioPage::refresh);
  state_.setToastScreen(this);
  refresh();
  state_.start();
}

AudioPage::~AudioPage() {
  alive_.reset();
}

void AudioPage::build() {
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("pageScroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll_);

  auto *content = new QWidget;
  content->setObjectName(QStringLiteral("pageContent"));
  // Compact buttons, so the page fits the window's smallest width.
  content->setStyleSheet(QStringLiteral("QPushButton { padding: 3px 9px; }"));
  auto *column = new QVBoxLayout(content);
  column->setContentsMargins(margin, margin, margin, margin);
  column->setSpacing(0);
  column->addWidget(buildPanel());
  column->addSpacing(gap);
  column->addWidget(buildBottomRow());
  column->addStretch(1);
  scroll_->setWidget(content);
}

QWidget *AudioPage::buildPanel() {
  auto *panel = new QFrame;
  panel->setObjectName(QStringLiteral("panel"));
  panel->setStyleSheet(QStringLiteral(
      "QFrame#panel { border: 1px solid #E0E0E0; border-radius: 8px; background: #FFFFFF; }"));
  auto *rows = new QVBoxLayout(panel);
  rows->setContentsMargins(10, 10, 10, 0);
  rows->setSpacing(0);

  // A row: title and subtitle at the left, controls at the right, then the gap.
  auto addRow = [&](QLabel *title, QWidget *subtitle, QWidget *controls) {
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    if (controls)
      row->addWidget(controls, 0, Qt::AlignRight | Qt::AlignVCenter);
    rows->addLayout(row);
    rows->addSpacing(gap);
  };
  auto title = [&](const QString &text) { return textLabel(text, titleSize, true, 0, panel); };
  auto subtitle = [&](const QString &text) {
    return textLabel(text, subtitleSize, false, subtitleGrey, panel);
  };

  input_ = new AudioSelect(audioService_, AudioDeviceType::input, panel, &state_.logger());
  input_->setObjectName(QStringLiteral("inputSelect"));
  input_->setFixedWidth(selectorWidth);
  addRow(title(QStringLiteral("Audio Input Device")),
         subtitle(QStringLiteral("Used to record my voice")), input_);
  output_ = new AudioSelect(audioService_, AudioDeviceType::output, panel, &state_.logger());
  output_->setObjectName(QStringLiteral("outputSelect"));
  output_->setFixedWidth(selectorWidth);
  addRow(title(QStringLiteral("Audio Output Device")),
         subtitle(QStringLiteral("Used to record system voice")), output_);

  // The service row.
  serviceTitle_ = title({});
  serviceTitle_->setObjectName(QStringLiteral("serviceTitle"));
  serviceSubtitle_ = subtitle({});
  serviceSubtitle_->setObjectName(QStringLiteral("serviceSubtitle"));
  auto *controls = new QWidget(panel);
  controls->setFixedWidth(serviceControlsWidth);
  auto *buttons = new QHBoxLayout(controls);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(6);
  buttons->addStretch(1);
  auto *fix = button(QStringLiteral("Fix"), QStringLiteral("fix"), controls);
  auto *restart = button(QStringLiteral("Restart"), QStringLiteral("restart"), controls);
  startStop_ = button({}, QStringLiteral("startStop"), controls);
  buttons->addWidget(fix);
  buttons->addWidget(restart);
  buttons->addWidget(startStop_);
  addRow(serviceTitle_, serviceSubtitle_, controls);

  // The address row: its title line carries the two buttons.
  auto *addressTitle = new QWidget(panel);
  auto *titleLine = new QHBoxLayout(addressTitle);
  titleLine->setContentsMargins(0, 0, 0, 0);
  titleLine->setSpacing(6);
  titleLine->addWidget(title(QStringLiteral("Service Addresses")));
  titleLine->addStretch(1);
  auto *qr = button(QStringLiteral("QR Code"), QStringLiteral("qrCode"), addressTitle,
                    pageIcons::qrCode());
  auto *copyAllButton = button(QStringLiteral("Copy All"), QStringLiteral("copyAll"), addressTitle,
                               pageIcons::copy());
  titleLine->addWidget(qr);
  titleLine->addWidget(copyAllButton);
  addresses_ = new AddressArea(panel);
  auto *addressRow = new QVBoxLayout;
  addressRow->setSpacing(4);
  addressRow->addWidget(addressTitle);
  addressRow->addWidget(addresses_);
  rows->addLayout(addressRow);
  rows->addSpacing(gap);

  connect(fix, &QPushButton::clicked, this, [this] { fixFirewall(); });
  connect(restart, &QPushButton::clicked, this, [this] { state_.startServer(); });
  connect(startStop_, &QPushButton::clicked, this, [this] {
    if (state_.isServerRunning())
      state_.stopServer();
    else
      state_.startServer();
  });
  connect(qr, &QPushButton::clicked, this, [this] { showQrDialog(); });
  connect(copyAllButton, &QPushButton::clicked, this, [this] { copyAll(); });
  connect(addresses_, &AddressArea::chipClicked, this,
          [this](const QString &text) { state_.copyText(text); });
  connect(addresses_, &AddressArea::fixLinkClicked, this, [this] { open("/docs/app#net"); });
  return panel;
}

QWidget *AudioPage::buildBottomRow() {
  auto *bottom = new QWidget;
  auto *row = new QHBoxLayout(bottom);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);

  auto *left = new QVBoxLayout;
  left->setSpacing(2);
  auto *line = new QHBoxLayout;
  line->setSpacing(6);
  versionText_ =
      textLabel(QStringLiteral("unknown"), VersionTextStyle::fontSize, false, linkGrey, bottom);
  versionText_->setObjectName(QStringLiteral("versionText"));
  CheckVersion::Options checkOptions = CheckVersion::Options::from(settings_);
  checkOptions.autoCheckDelay = view_.autoCheckDelay;
  checkOptions.openUrl = view_.openUrl;
  checkOptions.logger = &state_.logger();
  checkVersion_ = new CheckVersion(state_.version(), checkOptions, this);
  auto *checkView = new CheckVersionView(*checkVersion_, bottom);
  checkView->setObjectName(QStringLiteral("checkVersion"));
  auto *viewLogs =
      new LinkLabel(QStringLiteral("View Logs"), VersionTextStyle::fontSize, linkGrey, bottom);
  viewLogs->setObjectName(QStringLiteral("viewLogs"));
  line->addWidget(versionText_);
  line->addWidget(checkView);
  line->addWidget(viewLogs);
  line->addStretch(1);
  left->addLayout(line);
  auto *footer = textLabel(QString::fromStdString(settings_.vendorNotice),
                           VersionTextStyle::fontSize, false, linkGrey, bottom);
  footer->setObjectName(QStringLiteral("footer"));
  footer->setWordWrap(true);
  left->addWidget(footer);
  row->addLayout(left, 1);

  auto *docs = button(QStringLiteral("Docs"), QStringLiteral("docs"), bottom);
  auto *exit = button(QStringLiteral("Exit"), QStringLiteral("exit"), bottom);
  auto *hide = button(QStringLiteral("Hide"), QStringLiteral("hide"), bottom);
  auto *home = button(QStringLiteral("Home"), QStringLiteral("home"), bottom);
  for (auto *b : {docs, exit, hide, home})
    row->addWidget(b, 0, Qt::AlignVCenter);

  connect(checkVersion_, &CheckVersion::toastRequested, this,
          [this](const QString &text) { state_.showToast(text); });
  connect(viewLogs, &LinkLabel::clicked, this, [this] { openLogFolder(); });
  connect(docs, &QPushButton::clicked, this, [this] { open("/docs/app"); });
  connect(exit, &QPushButton::clicked, this, [this] { state_.exitApplication(); });
  connect(hide, &QPushButton::clicked, this, [this] { state_.hideWindow(); });
  connect(home, &QPushButton::clicked, this, [this] { open(""); });
  return bottom;
}

void AudioPage::refresh() {
  const bool running = state_.isServerRunning();
  const auto &server = state_.server();
  if (shownRunning_ != running) {
    shownRunning_ = running;
    serviceTitle_->setText(QStringLiteral("Service ") +
                           (running ? QStringLiteral("Enabled") : QStringLiteral("Stopped")));
    startStop_->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
    startStop_->setIcon(
        style()->standardIcon(running ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
  }
  serviceSubtitle_->setText(running
                                ? QStringLiteral("Port Number: ") + QString::number(server->port())
                                : QStringLiteral("Streaming audio data"));
  addresses_->present(running, state_.ips(), server ? server->port() : 0);
  const auto &version = state_.version();
  versionText_->setText(version ? QString::fromStdString(version->toText())
                                : QStringLiteral("unknown"));
  if (checkVersion_->version() != version)
    checkVersion_->setVersion(version);
}

QString AudioPage::getIpText() const {
  const auto &server = state_.server();
  return qv::getIpText(state_.ips(), server ? std::optional<int>(server->port()) : std::nullopt);
}

void AudioPage::showQrDialog() {
  qv::showQrDialog([this] { return getIpText(); }, this);
}

void AudioPage::copyAll() {
  // Before the first start no port is known: nothing to copy yet.
  if (!state_.server()) {
    state_.showToast(QStringLiteral("Service not started"));
    return;
  }
  state_.copyText(getIpText(),
                  QStringLiteral("Copied successfully, please return to the web page for "
                                 "connectivity testing"));
}

Task<void> AudioPage::openLogFolder() {
  auto folder = view_.logFolder();
  state_.logger().info("open log folder: " + folder.generic_string());
  view_.openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
  co_return;
}

Task<void> AudioPage::fixFirewall() {
  std::weak_ptr<bool> alive = alive_;
  bool repaired = false;
  try {
    repaired = co_await view_.fixFirewall();
  } catch (const std::exception &failure) {
    if (alive.expired())
      co_return;
    state_.logger().error(std::string("Failed to repair firewall: ") + failure.what());
  }
  if (alive.expired())
    co_return;
  state_.showToast(repaired ? QStringLiteral("Firewall repair successful, please try reconnecting")
                            : QStringLiteral("Firewall repair failed, please try manual repair"));
}

void AudioPage::open(const std::string &path) {
  view_.openUrl(QUrl(QString::fromStdString(settings_.vendorUrl + path)));
}

} // namespace qv
