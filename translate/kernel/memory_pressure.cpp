/*
 * Decides from two /proc texts whether memory is short, and calls a handler when the answer turns
 * from no to yes. Watching is a chain of single timers: arm schedules one, its callback moves to
 * the queue, and poll reads the files there and arms the next. The queue is what guards the state
 * here, as no lock does, so calls that change the watch belong on it.
 */
#include "memory_pressure.h"

#include <QFile>
#include <QRegularExpression>

namespace kelvane {

namespace {

constexpr double kStallPercent = 10.0;
constexpr double kAvailableShare = 0.10;

std::optional<QByteArray> readProcFile(const QString& path) {
  QFile file(path);
  // Files under /proc report no size: read until the end.
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll();
}

std::optional<double> meminfoKiB(const QByteArray& text, const char* field) {
  // The anchors and the colon tie the name to a whole line, so "MemTotal:   16384 kB" gives 16384.
  const QRegularExpression line(QStringLiteral("^%1:\\s*(\\d+) kB$").arg(QLatin1String(field)),
                                QRegularExpression::MultilineOption);
  const QRegularExpressionMatch match = line.match(QString::fromLatin1(text));
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1).toDouble();
}

}  // namespace

bool memoryUnderPressure(const std::optional<QByteArray>& pressureText, const std::optional<QByteArray>& meminfoText) {
  if (pressureText) {
    static const QRegularExpression some(QStringLiteral("^some avg10=([0-9.]+) "), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = some.match(QString::fromLatin1(*pressureText));
    bool number = false;
    const double stall = match.hasMatch() ? match.captured(1).toDouble(&number) : 0.0;
    // Once this number parses it settles the answer alone: 10.00 is pressure, 9.99 is not, and the
    // meminfo text is not consulted.
    if (number) return stall >= kStallPercent;
  }
  if (meminfoText) {
    const auto total = meminfoKiB(*meminfoText, "MemTotal");
    const auto available = meminfoKiB(*meminfoText, "MemAvailable");
    if (total && available && *total > 0) return *available < *total * kAvailableShare;
  }
  return false;
}

MemoryPressureSource::MemoryPressureSource(SerialQueue& queue, Scheduler& scheduler, std::function<void()> onPressure,
                                           QString procRoot)
    : queue_(queue), scheduler_(scheduler), onPressure_(std::move(onPressure)), procRoot_(std::move(procRoot)) {}

MemoryPressureSource::~MemoryPressureSource() {
  if (pending_) scheduler_.cancel(*pending_);
}

void MemoryPressureSource::setWatching(bool watching) {
  if (watching == watching_) return;
  watching_ = watching;
  ++generation_;
  // A new watch starts from normal, so pressure already there at its first poll counts as a rise.
  pressured_ = false;
  if (pending_) scheduler_.cancel(*pending_);
  pending_.reset();
  if (watching_) arm();
}

void MemoryPressureSource::trigger() { onPressure_(); }

void MemoryPressureSource::arm() {
  // The timer thread only hands the poll to the queue; the files are read there.
  const std::uint64_t generation = generation_;
  pending_ = scheduler_.schedule(kPollInterval, [this, generation] {
    queue_.async([this, generation] {
      if (generation == generation_) poll();
    });
  });
}

void MemoryPressureSource::poll() {
  pending_.reset();
  const bool pressured = memoryUnderPressure(readProcFile(procRoot_ + QStringLiteral("/pressure/memory")),
                                             readProcFile(procRoot_ + QStringLiteral("/meminfo")));
  const bool rising = pressured && !pressured_;
  // Stored before the handler runs, because setWatching called from it resets this flag and a
  // later store would undo that.
  pressured_ = pressured;
  if (rising) onPressure_();
  // The handler may have stopped the watch (it freed every model).
  if (watching_ && !pending_) arm();
}

}  // namespace kelvane
