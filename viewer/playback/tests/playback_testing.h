// Helpers of the playback tests: clips and pictures made with the ffmpeg and ImageMagick programs
// into a temporary folder, and pointer moves that do not wait for a move to where it already is.
#pragma once

#include <QCursor>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "desktop_testing.h"

namespace kelvane::test {

// Runs a program to its end; true when it exited with 0.
inline bool runTool(const QString& program, const QStringList& arguments, int timeoutMs = 60000) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished();
    return false;
  }
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A clip of `seconds` of ffmpeg's test pattern `source` ("testsrc", "testsrc2", ...), H.264 in MP4,
// with a tone when `withSound`.
inline bool makeClip(const QString& path, const QString& source, double seconds, QSize size, bool withSound = false) {
  QStringList arguments = {
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      QString("%1=duration=%2:size=%3x%4:rate=25").arg(source).arg(seconds).arg(size.width()).arg(size.height())};
  if (withSound)
    arguments << "-f"
              << "lavfi"
              << "-i" << QString("sine=frequency=440:duration=%1").arg(seconds);
  arguments << "-c:v"
            << "libx264"
            << "-pix_fmt"
            << "yuv420p";
  if (withSound)
    arguments << "-c:a"
              << "aac"
              << "-shortest";
  arguments << path;
  return runTool("ffmpeg", arguments);
}

inline bool pointerTo(QWidget* widget, QPoint local) {
  const QPoint global = widget->mapToGlobal(local);
  if (QCursor::pos() == global) return true;
  return xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
}

inline bool clickOn(QWidget* widget, QPoint local) { return pointerTo(widget, local) && xdotool({"click", "1"}); }
inline bool clickOn(QWidget* widget) { return clickOn(widget, widget->rect().center()); }

}  // namespace kelvane::test
