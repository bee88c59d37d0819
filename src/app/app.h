#pragma once
// App: the root of the window's content. It sets the look every screen shares
// (a colour scheme from the seed colour blue, the font families, English
// (United States) texts), makes the process's one audio service and shows the
// home screen, or, when a start-up step failed, that failure's text.

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QApplication;

namespace qv {

class AudioService;

class App : public QWidget {
  Q_OBJECT

public:
  static inline const QString title = "Quorvex AI";

  // With `startFailure`, shows the text instead of the home screen.
  App(std::unique_ptr<AudioService> audioService, std::optional<QString> startFailure,
      QWidget *parent = nullptr);
  ~App() override;

  // Palette, fonts and locale of the whole application.
  static void applyTheme(QApplication &application);

  AudioService *audioService() const { return audioService_.get(); }

private:
  std::unique_ptr<AudioService> audioService_;
};

} // namespace qv
