/*
 * Sets the application's shared look and builds its root widget. applyTheme installs a fixed light
 * palette, an ordered font family list and the default locale on the whole application. The
 * constructor takes ownership of the audio service and fills a zero-margin layout with either a
 * selectable failure text or the home page bound to that service.
 */
#include "app/app.h"

#include "service/audio/audio.h"
#include "views/home/home_page.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

namespace qv {

namespace {

// The light colour scheme that the seed colour blue (#2196F3) gives: tones of
// its hue for the accents, near-white surfaces.
QPalette seedPalette() {
  const QColor primary(0x00, 0x61, 0xA4);
  const QColor onPrimary(0xFF, 0xFF, 0xFF);
  const QColor primaryContainer(0xD1, 0xE4, 0xFF);
  const QColor onPrimaryContainer(0x00, 0x1D, 0x36);
  const QColor surface(0xFD, 0xFC, 0xFF);
  const QColor onSurface(0x1A, 0x1C, 0x1E);
  const QColor onSurfaceVariant(0x43, 0x47, 0x4E);
  const QColor outline(0x73, 0x77, 0x7F);

  // Roles not set here keep the default palette's colours; the disabled group overrides only three
  // text roles, all with the outline colour.
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(250, 250, 250));
  palette.setColor(QPalette::WindowText, onSurface);
  palette.setColor(QPalette::Base, surface);
  palette.setColor(QPalette::AlternateBase, primaryContainer);
  palette.setColor(QPalette::Text, onSurface);
  palette.setColor(QPalette::PlaceholderText, onSurfaceVariant);
  palette.setColor(QPalette::Button, primaryContainer);
  palette.setColor(QPalette::ButtonText, onPrimaryContainer);
  palette.setColor(QPalette::Highlight, primary);
  palette.setColor(QPalette::HighlightedText, onPrimary);
  palette.setColor(QPalette::Link, primary);
  // Tooltips invert the surface colours: a dark background with light text.
  palette.setColor(QPalette::ToolTipBase, onSurface);
  palette.setColor(QPalette::ToolTipText, surface);
  palette.setColor(QPalette::Mid, outline);
  palette.setColor(QPalette::Disabled, QPalette::Text, outline);
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, outline);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, outline);
  return palette;
}

} // namespace

void App::applyTheme(QApplication &application) {
  application.setPalette(seedPalette());
  // The families of the design, then the platform's own sans-serif (the design's
  // families exist on Windows only).
  QFont font = QApplication::font();
  // Qt tries these families in order, so the system's general font at the end is the fallback when
  // none of the earlier ones is installed.
  font.setFamilies({"Microsoft YaHei UI", "Microsoft YaHei", "DengXian", "MS Serif",
                    QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
  application.setFont(font);
  // This is the default for QLocale objects made afterwards, so number and date texts do not
  // follow the host's locale.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

App::App(std::unique_ptr<AudioService> audioService, std::optional<QString> startFailure,
         QWidget *parent)
    : QWidget(parent), audioService_(std::move(audioService)) {
  setObjectName("app");
  setWindowTitle(title);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // A missing service counts as a failure even without a text, and then the fixed fallback message
  // is shown. The home page is never built without a service, because it takes the service by
  // reference.
  if (startFailure || !audioService_) {
    auto *failure = new QLabel(startFailure.value_or("The audio service could not be made"), this);
    failure->setObjectName("startFailure");
    failure->setWordWrap(true);
    failure->setAlignment(Qt::AlignCenter);
    failure->setTextInteractionFlags(Qt::TextSelectableByMouse);
    failure->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(failure);
    return;
  }
  layout->addWidget(new HomePage(*audioService_, this));
}

App::~App() = default;

} // namespace qv
