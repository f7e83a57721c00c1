// What desktop tests do as a user would on the X display of scripts/x11-session: keys and the
// pointer through xdotool, and the whole screen saved as a PNG (ImageMagick's import).
#pragma once

#include <QCursor>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QTest>

#include "desktop_testing.h"

namespace kelvane::test {

// The root window as it is now, saved as build/screenshots/<topic>/<name>.png; null when it fails.
inline QImage dumpRoot(const QString& topic, const QString& name) {
  QTest::qWait(150);
  const QString path = screenshotPath(topic, name);
  if (QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}) != 0)
    return {};
  return QImage(path);
}

inline bool xdo(const QStringList& arguments) { return xdotool(arguments); }
inline bool key(const QString& keys) { return xdo({QStringLiteral("key"), keys}); }
// Moves the pointer and waits until this program sees it there.
inline bool pointerTo(QPoint to) {
  return xdo({QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())}) &&
         waitUntil([&] { return QCursor::pos() == to; }, 5000);
}
inline bool clickAt(QPoint at) { return pointerTo(at) && xdo({QStringLiteral("click"), QStringLiteral("1")}); }

}  // namespace kelvane::test
