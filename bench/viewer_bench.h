// What the viewer's benchmarks share: two cores, a photo-like 50 MP picture, resident memory.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>

#include <functional>

#include <sched.h>

namespace kelvane::bench {

// The first two processors this process may use; everything it starts inherits them.
inline void useTwoCores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  cpu_set_t two;
  CPU_ZERO(&two);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  sched_setaffinity(0, sizeof two, &two);
}

// A photo-like 50 MP picture: smooth gradients with fine texture, so the codecs work for real.
inline QImage photo() {
  QImage image(8660, 5774, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int noise = int((x * 2654435761u + y * 40503u) >> 27);
      row[x] = qRgb((x / 34 + noise) & 255, (y / 23 + noise) & 255, ((x + y) / 57) & 255);
    }
  }
  return image;
}

// Runs the event loop until `condition` holds; false when `timeoutMs` passes first.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 120000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

inline long residentKiB(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
  return -1;
}

}  // namespace kelvane::bench
