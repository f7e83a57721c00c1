// What the colour picker's desktop tests read back from the X server as another program would:
// a program's output while this one keeps serving the clipboard, the pointer's position, and the
// clipboard's text.
#pragma once

#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "desktop_testing.h"

namespace kelvane::test {

// Runs a program while this one's event loop keeps turning (xclip asks this program for the
// clipboard); its standard output, trimmed.
inline QString runServing(const QString& program, const QStringList& arguments) {
  QProcess p;
  p.start(program, arguments);
  waitUntil([&] { return p.state() == QProcess::NotRunning; }, 20000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The pointer in the desktop's device pixels, as xdotool reads it: "x:12 y:34 screen:0 window:..".
inline QPoint pointerLocation() {
  const QStringList parts =
      runServing(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation")}).split(QLatin1Char(' '));
  return parts.size() < 2 ? QPoint(-1, -1) : QPoint(parts[0].mid(2).toInt(), parts[1].mid(2).toInt());
}

inline QString clipboardText() {
  return runServing(QStringLiteral("xclip"),
                    {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
}

}  // namespace kelvane::test
