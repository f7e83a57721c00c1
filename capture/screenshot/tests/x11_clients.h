// Programs of the X test session and what the usual X tools say about their windows, for the
// capture tests that run under scripts/x11-session.
#pragma once

#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <vector>

#include "desktop_testing.h"

namespace kelvane::x11_clients {

// Standard output of a tool; empty when it fails.
inline QString output(const QString& program, const QStringList& arguments) {
  QProcess p;
  p.start(program, arguments);
  if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
  return QString::fromUtf8(p.readAllStandardOutput());
}

// wmctrl -lpG: window id to (pid, width, height).
struct WmctrlEntry {
  std::int64_t pid = 0;
  int width = 0;
  int height = 0;
};
inline std::map<std::uint32_t, WmctrlEntry> wmctrlWindows() {
  std::map<std::uint32_t, WmctrlEntry> result;
  for (const QString& line : output(QStringLiteral("wmctrl"), {QStringLiteral("-lpG")}).split(QLatin1Char('\n'))) {
    const QStringList f = line.simplified().split(QLatin1Char(' '));
    if (f.size() < 7) continue;
    result[f[0].toUInt(nullptr, 16)] = {f[2].toLongLong(), f[5].toInt(), f[6].toInt()};
  }
  return result;
}

// The top-left corner of a window's client area on the root window, from xwininfo.
inline QPoint clientOrigin(std::uint32_t id) {
  const QString info = output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(id)});
  const auto value = [&](const QString& key) {
    const qsizetype at = info.indexOf(key);
    return at < 0 ? -1 : info.mid(at + key.size()).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
  };
  return {value(QStringLiteral("Absolute upper-left X:")), value(QStringLiteral("Absolute upper-left Y:"))};
}

// _NET_FRAME_EXTENTS as xprop prints it: left, right, top, bottom.
inline std::vector<int> frameExtents(std::uint32_t id) {
  const QString text = output(QStringLiteral("xprop"),
                              {QStringLiteral("-id"), QString::number(id), QStringLiteral("_NET_FRAME_EXTENTS")});
  std::vector<int> values;
  for (const QString& v : text.section(QLatin1Char('='), 1).split(QLatin1Char(',')))
    values.push_back(v.trimmed().toInt());
  return values.size() == 4 ? values : std::vector<int>{0, 0, 0, 0};
}

// Asks the window manager to minimise a window and waits until it has: xdotool's --sync does not
// wait for a minimise, so the window may still be shown when xdotool returns.
inline bool minimize(std::uint32_t id) {
  const QString window = QString::number(id);
  if (!test::xdotool({QStringLiteral("windowminimize"), window})) return false;
  return test::waitUntil([&] {
    const QString state = output(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("WM_STATE"),
                                                           QStringLiteral("_NET_WM_STATE")});
    return state.contains(QStringLiteral("Iconic")) && state.contains(QStringLiteral("_NET_WM_STATE_HIDDEN"));
  });
}

// A program of the session, stopped with the test.
class Client {
 public:
  // `className` is the WM_CLASS class of its window, for programs that do not name their process.
  Client(const QString& program, const QString& className, const QStringList& arguments = {}) : className_(className) {
    process_.start(program, arguments);
    process_.waitForStarted();
  }
  ~Client() {
    process_.terminate();
    if (!process_.waitForFinished(3000)) process_.kill();
    process_.waitForFinished(3000);
  }
  std::int64_t pid() const { return process_.processId(); }
  // The client's managed window, once the window manager lists it.
  std::uint32_t window() {
    std::uint32_t found = 0;
    test::waitUntil([&] {
      for (const auto& [id, entry] : wmctrlWindows())
        if (entry.pid == pid() || (entry.pid <= 0 && classOf(id) == className_)) found = id;
      return found != 0;
    });
    // Listed is not yet settled: wait until the window manager has framed and mapped it.
    if (found != 0)
      test::waitUntil([&] {
        return output(QStringLiteral("xprop"),
                      {QStringLiteral("-id"), QString::number(found), QStringLiteral("_NET_FRAME_EXTENTS")})
                   .contains(QLatin1Char('=')) &&
               output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(found)})
                   .contains(QStringLiteral("IsViewable"));
      });
    return found;
  }

  static QString classOf(std::uint32_t id) {
    const QString text =
        output(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(id), QStringLiteral("WM_CLASS")});
    const QStringList parts = text.section(QLatin1Char('='), 1).split(QLatin1Char(','));
    return parts.size() == 2 ? parts[1].trimmed().remove(QLatin1Char('"')) : QString();
  }

 private:
  QProcess process_;
  QString className_;
};

}  // namespace kelvane::x11_clients
