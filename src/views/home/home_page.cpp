#include "views/home/home_page.h"

#include "views/permission/permission_page.h"

#include <QVBoxLayout>

namespace qv {

HomePage::HomePage(AudioService &audioService, QWidget *parent) : QWidget(parent) {
  setObjectName("homePage");
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new PermissionPage(audioService, {}, this));
}

} // namespace qv
