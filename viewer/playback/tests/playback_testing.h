// Helpers of the playback tests: clips and pictures made with the ffmpeg and ImageMagick programs
// into a temporary folder, a wait for a window to stand where the X server has it, and pointer
// moves that do not wait for a move to where it already is.
#pragma once

#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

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

// Where the X server has the top-level `window` now: its area on the root window, empty when the
// server cannot be asked.
inline QRect serverGeometry(const QWidget* window) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  const auto id = static_cast<xcb_window_t>(window->internalWinId());
  if (c == nullptr || id == 0) return {};
  const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> size(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr), &std::free);
  if (!size) return {};
  const std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> origin(
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, size->root, 0, 0), nullptr), &std::free);
  if (!origin) return {};
  return {origin->dst_x, origin->dst_y, size->width, size->height};
}

// Waits until `window` is `size` on the X server and Qt has it where the server does. A window
// resized once shown (a viewer fits itself to the document it loads) gets its new frame from the
// window manager some time later: until then the server still has the old frame, and the notice of
// where the window was first put can reach Qt after the resize was asked for and take Qt's geometry
// back to that frame. A pointer aimed from Qt's geometry before this holds may land off the window.
inline bool waitForWindowPlaced(const QWidget* window, QSize size, int timeoutMs = 10000) {
  return waitUntil([&] { return window->size() == size && window->geometry() == serverGeometry(window); }, timeoutMs);
}

inline bool pointerTo(QWidget* widget, QPoint local) {
  const QPoint global = widget->mapToGlobal(local);
  if (QCursor::pos() == global) return true;
  return xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
}

inline bool clickOn(QWidget* widget, QPoint local) { return pointerTo(widget, local) && xdotool({"click", "1"}); }
inline bool clickOn(QWidget* widget) { return clickOn(widget, widget->rect().center()); }

}  // namespace kelvane::test
