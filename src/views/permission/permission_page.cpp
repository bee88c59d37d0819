#include "views/permission/permission_page.h"

#include "service/app_folder.h"
#include "service/asset.h"
#include "service/installation_settings.h"
#include "views/audio/audio_page.h"
#include "views/icons.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QUrl>
#include <QVBoxLayout>

namespace qv {

namespace {

const QColor accent(0x00, 0x61, 0xA4);
const QColor grey(0x75, 0x75, 0x75);
const QColor green(0x2E, 0x7D, 0x32);

// The vendor web site's documentation, from the installation settings.
QString helpUrl() {
  auto place = AssetPlace::running();
  auto folder = appFolderPath(place.localAppData, place.package, place.executable);
  auto settings = InstallationSettings::load(folder / InstallationSettings::fileName);
  return QString::fromStdString(settings.vendorUrl) + "/docs";
}

} // namespace

LoadingIndicator::LoadingIndicator(const PermissionPageState &state, QWidget *parent)
    : QWidget(parent), state_(state) {
  setFixedSize(sizeHint());
}

void LoadingIndicator::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF ring = QRectF(rect()).adjusted(6, 6, -6, -6);
  painter.setPen(QPen(accent, 4, Qt::SolidLine, Qt::RoundCap));
  int start = int(-state_.loadingAngle() * 16);
  painter.drawArc(ring, start, 270 * 16);
}

PermissionList::PermissionList(PermissionPageState &state, QString helpUrl, QWidget *parent)
    : QWidget(parent), state_(state) {
  setObjectName("permissionList");
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  auto *shield = new QLabel(this);
  shield->setPixmap(icons::shieldQuestion(120, accent));
  shield->setAlignment(Qt::AlignCenter);
  layout->addWidget(shield);

  auto *grid = new QGridLayout;
  grid->setColumnStretch(1, 1);
  mic_ = addRow(grid, 0, icons::microphone(28, accent), "Grant Microphone Permission",
                "This permission is needed to capture your voice", "Go to Grant");
  system_ = addRow(grid, 1, icons::soundWave(28, accent), "Grant system audio permission",
                   "This permission is needed to capture the other party's sound", "Go to grant");
  layout->addLayout(grid);

  auto *help = new QPushButton("I need help", this);
  help->setObjectName("help");
  connect(help, &QPushButton::clicked, this,
          [helpUrl] { QDesktopServices::openUrl(QUrl(helpUrl)); });
  layout->addWidget(help, 0, Qt::AlignCenter);
  layout->addStretch();
  refresh();
}

PermissionList::Row PermissionList::addRow(QGridLayout *grid, int line, const QPixmap &icon,
                                           const QString &title, const QString &subtitle,
                                           const QString &grantLabel) {
  auto *image = new QLabel(this);
  image->setPixmap(icon);
  grid->addWidget(image, line, 0);
  auto *text = new QLabel("<b>" + title.toHtmlEscaped() + "</b><br><span style='color:#757575'>" +
                              subtitle.toHtmlEscaped() + "</span>",
                          this);
  text->setWordWrap(true);
  grid->addWidget(text, line, 1);

  Row row;
  row.checking = new QLabel("Checking", this);
  row.checking->setStyleSheet("color: #757575");
  row.grant = new QPushButton(grantLabel, this);
  row.grant->setObjectName(grantLabel);
  connect(row.grant, &QPushButton::clicked, this, [this] { state_.requestPermission(); });
  row.granted = new QLabel(this);
  row.granted->setObjectName("granted");
  row.granted->setPixmap(icons::checkMark(24, green));
  auto *right = new QHBoxLayout;
  right->addWidget(row.checking);
  right->addWidget(row.grant);
  right->addWidget(row.granted);
  grid->addLayout(right, line, 2, Qt::AlignRight);
  return row;
}

void PermissionList::refresh() {
  auto show = [this](const Row &row, bool granted) {
    bool checking = state_.checking();
    row.checking->setVisible(checking);
    row.grant->setVisible(!checking && !granted);
    row.granted->setVisible(!checking && granted);
  };
  show(mic_, state_.permission().micGranted);
  show(system_, state_.permission().systemGranted);
}

PermissionPage::PermissionPage(AudioService &audioService, Options options, QWidget *parent)
    : QWidget(parent), state_(audioService, options.state),
      mainScreen_(std::move(options.mainScreen)) {
  if (!mainScreen_)
    mainScreen_ = [](AudioService &audio, QWidget *parent) { return new AudioPage(audio, parent); };
  setObjectName("permissionPage");
  stack_ = new QStackedLayout(this);
  loadingView_ = new QWidget(this);
  auto *centre = new QVBoxLayout(loadingView_);
  indicator_ = new LoadingIndicator(state_, loadingView_);
  centre->addWidget(indicator_, 0, Qt::AlignCenter);
  stack_->addWidget(loadingView_);
  list_ = new PermissionList(state_, helpUrl(), this);
  stack_->addWidget(list_);

  connect(&state_, &PermissionPageState::changed, this, &PermissionPage::choose);
  connect(&state_, &PermissionPageState::loadingTick, indicator_, qOverload<>(&QWidget::update));
  state_.start();
  choose();
}

void PermissionPage::choose() {
  if (state_.granted()) {
    if (!audioPage_) {
      audioPage_ = mainScreen_(state_.audioService(), this);
      stack_->addWidget(audioPage_);
    }
    stack_->setCurrentWidget(audioPage_);
  } else if (state_.checking() && state_.loading()) {
    stack_->setCurrentWidget(loadingView_);
  } else {
    list_->refresh();
    stack_->setCurrentWidget(list_);
  }
}

QString PermissionPage::content() const {
  if (stack_->currentWidget() == audioPage_ && audioPage_)
    return "audio";
  return stack_->currentWidget() == loadingView_ ? "loading" : "permissions";
}

} // namespace qv
