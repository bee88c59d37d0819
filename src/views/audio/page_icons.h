#pragma once
// The main screen's small icons that Qt's standard set lacks, drawn here.

#include <QIcon>

namespace qv::pageIcons {

QIcon qrCode(int size = 16);
QIcon copy(int size = 16);

} // namespace qv::pageIcons
