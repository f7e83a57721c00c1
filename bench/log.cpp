// Logger benchmark: what appLog costs the calling thread (journal entry plus queueing the file
// line), and how many lines per second reach the day's file, from one thread and from eight.
// The journal sink is the real one; the first line of output says whether a journal listens
// (without one, sending fails at once and the figures show the logger's own cost). The same runs
// without any sink show what the journal adds.
//
//   kelvane-log [calls]   (default 200000 for the throughput runs, a tenth of it for the latency runs)
#include <sys/stat.h>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "log.h"

namespace {

using Clock = std::chrono::steady_clock;
using kelvane::KVLogLevel;
using kelvane::Logger;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

qint64 linesIn(const QString& folder) {
  qint64 lines = 0;
  for (const QString& name : QDir(folder).entryList({QStringLiteral("kelvane-*.log")}, QDir::Files)) {
    QFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly)) continue;
    lines += file.readAll().count('\n');
  }
  return lines;
}

// A message of the usual length: Chinese prose with a key=value tail.
QString message(int i) {
  return QStringLiteral("压缩完成 file=/home/user/图片/IMG_%1.jpg in=2481034 out=731220 ms=184").arg(i);
}

void callerLatency(int calls, bool journal) {
  QTemporaryDir dir;
  Logger logger([&] { return dir.path(); }, journal ? kelvane::journalLogSink() : nullptr);
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(calls));
  const QString category = QStringLiteral("engine");
  // Made beforehand, so that only the logging call is timed.
  std::vector<QString> messages;
  messages.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) messages.push_back(message(i));
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    logger.log(KVLogLevel::info, messages[static_cast<std::size_t>(i)], category);
    samples.push_back(micros(Clock::now() - start));
    // Spread out as a busy program logs, about 2,000 lines a second, so that neither the queue nor
    // the journal piles up.
    if (i % 4 == 3) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  logger.waitForQueuedLines();
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * (samples.size() - 1))]; };
  std::printf("appLog on the calling thread, %s (%d calls): median %.2f us, p90 %.2f us, p99 %.2f us, max %.1f us\n",
              journal ? "journal sink on" : "no sink", calls, at(0.5), at(0.9), at(0.99), samples.back());
  std::printf("  lines in the file: %lld of %d\n", static_cast<long long>(linesIn(dir.path())), calls);
}

void throughput(int calls, int threads, bool journal) {
  QTemporaryDir dir;
  Logger logger([&] { return dir.path(); }, journal ? kelvane::journalLogSink() : nullptr);
  const QString category = QStringLiteral("engine");
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = t; i < calls; i += threads) logger.log(KVLogLevel::info, message(i), category);
    });
  }
  for (auto& w : workers) w.join();
  const auto queued = Clock::now();
  logger.waitForQueuedLines();
  const auto written = Clock::now();
  const qint64 lines = linesIn(dir.path());
  std::printf(
      "%s, %d thread%s, %d lines as fast as they come: queued in %.0f ms, all in the file after %.0f ms: %.0f "
      "lines/s\n",
      journal ? "journal sink on" : "no sink", threads, threads == 1 ? "" : "s", calls, micros(queued - start) / 1000,
      micros(written - start) / 1000, lines / (micros(written - start) / 1e6));
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 200000;
  // libsystemd reports success when no journal listens, so look for its socket.
  struct stat socket {};
  if (::stat("/run/systemd/journal/socket", &socket) == 0 && S_ISSOCK(socket.st_mode)) {
    std::printf("journal: listening\n");
  } else {
    std::printf("journal: none listens here; the sink's sends fail at once\n");
  }
  for (const bool journal : {true, false}) {
    callerLatency(calls / 10, journal);
    throughput(calls, 1, journal);
    throughput(calls, 8, journal);
  }
  return 0;
}
