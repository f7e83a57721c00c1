// Packing log files for feedback: writes N days of log files of M MB each (default 7 x 20 MB) into
// a temporary folder, packs them into one gzip stream and prints the time, the sizes and the
// process's peak resident memory during the packing (VmHWM, reset just before).
//   kelvane-log-pack [days] [megabytes-per-day]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <string>

#include "diagnostics.h"

namespace {

// The peak resident set in KiB, from /proc/self/status.
long peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Lets the peak start again from the current resident set.
void resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

bool writeLogDay(const QString& path, qint64 bytes, int day) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const char* categories[] = {"boot", "queue", "engine", "finder", "diag", "hotkey"};
  QByteArray block;
  qint64 written = 0;
  for (unsigned i = 0; written < bytes; ++i) {
    block.clear();
    for (int j = 0; j < 1000; ++j, ++i) {
      const unsigned ms = i * 37u % 86400000u;
      block += QByteArray("2026-03-0") + QByteArray::number(day + 1) + ' ' +
               QByteArray::number(ms / 3600000 + 100).mid(1) + ':' + QByteArray::number(ms / 60000 % 60 + 100).mid(1) +
               ':' + QByteArray::number(ms / 1000 % 60 + 100).mid(1) + '.' +
               QByteArray::number(ms % 1000 + 1000).mid(1) + " [INFO] [" + categories[i % 6] +
               "] 压缩完成 file=/home/ana/图片/IMG_" + QByteArray::number(i * 7919u % 100000) +
               ".png in=" + QByteArray::number(i * 2654435761u % 9000000) +
               " out=" + QByteArray::number(i * 40503u % 3000000) + " ms=" + QByteArray::number(i % 997) + '\n';
    }
    if (file.write(block) != block.size()) return false;
    written += block.size();
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int days = argc > 1 ? std::atoi(argv[1]) : 7;
  const int megabytes = argc > 2 ? std::atoi(argv[2]) : 20;
  QTemporaryDir folder;
  QStringList files;
  qint64 input = 0;
  for (int d = 0; d < days; ++d) {
    const QString path = folder.filePath(QStringLiteral("kelvane-2026-03-0%1.log").arg(d + 1));
    if (!writeLogDay(path, qint64(megabytes) * 1024 * 1024, d)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
    input += QFile(path).size();
    files << path;
  }
  const long before = residentKiB();
  resetPeak();
  QElapsedTimer clock;
  clock.start();
  const auto packed = kelvane::diagnostics::packLogs(files);
  const double seconds = clock.nsecsElapsed() / 1e9;
  const long peak = peakResidentKiB();
  if (!packed) {
    std::fprintf(stderr, "packing failed\n");
    return 1;
  }
  std::printf("days %d, input %.1f MB, package %.2f MB (%.1f%%)\n", days, input / 1048576.0, packed->size() / 1048576.0,
              100.0 * packed->size() / input);
  std::printf("time %.2f s, %.1f MB/s\n", seconds, input / 1048576.0 / seconds);
  std::printf("resident before %.1f MB, peak while packing %.1f MB (+%.1f MB; input %.1f MB)\n", before / 1024.0,
              peak / 1024.0, (peak - before) / 1024.0, input / 1048576.0);
  return 0;
}
