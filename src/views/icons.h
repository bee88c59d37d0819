#pragma once
// Small icons drawn with painter paths, so no image files need shipping.

#include <QColor>
#include <QPixmap>

namespace qv::icons {

QPixmap shieldQuestion(int size, QColor colour);
QPixmap microphone(int size, QColor colour);
QPixmap soundWave(int size, QColor colour);
QPixmap checkMark(int size, QColor colour);

} // namespace qv::icons
