#pragma once
// PermissionPage: the gate in front of the main screen. It shows a turning
// indicator until the first permission check answers, the permission list
// while the microphone or the computer's sound may not be recorded, and the
// main screen (made once) as soon as both may.

#include "views/permission/permission_page_state.h"

#include <QWidget>

#include <functional>

class QGridLayout;
class QLabel;
class QPushButton;
class QStackedLayout;

namespace qv {

// A circular progress indicator drawn at the state's angle.
class LoadingIndicator : public QWidget {
  Q_OBJECT

public:
  explicit LoadingIndicator(const PermissionPageState &state, QWidget *parent = nullptr);
  QSize sizeHint() const override { return {48, 48}; }

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  const PermissionPageState &state_;
};

// The list with the microphone and system audio rows and "I need help".
class PermissionList : public QWidget {
  Q_OBJECT

public:
  PermissionList(PermissionPageState &state, QString helpUrl, QWidget *parent = nullptr);
  void refresh();

private:
  struct Row {
    QLabel *checking;
    QPushButton *grant;
    QLabel *granted;
  };
  Row addRow(QGridLayout *grid, int line, const QPixmap &icon, const QString &title,
             const QString &subtitle, const QString &grantLabel);

  PermissionPageState &state_;
  Row mic_{};
  Row system_{};
};

class PermissionPage : public QWidget {
  Q_OBJECT

public:
  struct Options {
    PermissionPageState::Options state;
    // Makes the main screen (an AudioPage by default).
    std::function<QWidget *(AudioService &, QWidget *parent)> mainScreen;
  };

  PermissionPage(AudioService &audioService, Options options, QWidget *parent = nullptr);

  PermissionPageState &state() { return state_; }
  QWidget *audioPage() const { return audioPage_; }
  // What the page shows: "loading", "permissions" or "audio".
  QString content() const;

private:
  void choose();

  PermissionPageState state_;
  QStackedLayout *stack_;
  QWidget *loadingView_;
  LoadingIndicator *indicator_;
  PermissionList *list_;
  std::function<QWidget *(AudioService &, QWidget *)> mainScreen_;
  QWidget *audioPage_ = nullptr;
};

} // namespace qv
