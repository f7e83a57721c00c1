/*
 * Runs compression work on a process-wide thread pool and decides how many files one run handles
 * at a time. The count comes from a probe of physical cores, online processors and memory, which
 * computeWorkerCount turns into a number without touching the system itself.
 */
#include "compress_queue.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <thread>

namespace kelvane {

QThreadPool& compressQueue() {
  // The pool is held by pointer and not deleted, so no static destructor waits for its threads at
  // exit; finishPoolWork does the bounded wait instead.
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool();
    p->setObjectName(QStringLiteral("ai.kelvane.compress"));
    // Engine calls block their thread for the whole compression; let the pool grow with the
    // callers' semaphores rather than capping it at the processor count.
    p->setMaxThreadCount(std::max(QThread::idealThreadCount(), 64));
    p->setThreadPriority(QThread::HighPriority);
    return p;
  }();
  return *pool;
}

bool finishPoolWork(QThreadPool& pool, std::chrono::milliseconds wait) {
  // Cleared before waiting, or queued work would keep starting during the wait. A coroutine whose
  // work is dropped here is not resumed.
  pool.clear();
  return pool.waitForDone(
      static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait.count(), std::numeric_limits<int>::max())));
}

namespace {

// Distinct (package, core) pairs of the online processors.
std::optional<int> physicalCoresFromSysfs() {
  QSet<QString> cores;
  const QDir cpus(QStringLiteral("/sys/devices/system/cpu"));
  for (const QString& name : cpus.entryList({QStringLiteral("cpu[0-9]*")}, QDir::Dirs)) {
    QFile core(cpus.filePath(name + QStringLiteral("/topology/core_id")));
    QFile package(cpus.filePath(name + QStringLiteral("/topology/physical_package_id")));
    if (!core.open(QIODevice::ReadOnly) || !package.open(QIODevice::ReadOnly)) continue;
    // Hardware threads of one core give the same pair, so cpu0 and cpu4 both reading "0:0" count
    // once.
    cores.insert(QString::fromLatin1(package.readAll().trimmed()) + QLatin1Char(':') +
                 QString::fromLatin1(core.readAll().trimmed()));
  }
  if (cores.isEmpty()) return std::nullopt;
  return static_cast<int>(cores.size());
}

}  // namespace

MachineProbe MachineProbe::live() {
  MachineProbe p;
  p.physicalCores = physicalCoresFromSysfs();
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  p.activeProcessors = online > 0 ? static_cast<int>(online) : 1;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0)
    p.memoryBytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
  return p;
}

int computeWorkerCount(const MachineProbe& probe) {
  int cores = probe.physicalCores.value_or(0);
  if (cores <= 0) cores = probe.activeProcessors;
  const int reserve = cores < 8 ? 1 : 2;
  // With 8 cores and 16 GiB, memory allows 16 / 2 = 8 and the cores 8 - 2 = 6, so 6 workers run.
  const std::uint64_t memCap64 = probe.memoryBytes <= (4ull << 30) ? 2 : (probe.memoryBytes >> 31);
  const std::int64_t memCap = static_cast<std::int64_t>(std::min<std::uint64_t>(memCap64, 1u << 20));
  const std::int64_t n = std::min<std::int64_t>(memCap, cores - reserve);
  return n >= 2 ? static_cast<int>(n) : 1;
}

int compressWorkerCount() {
  static const int count = computeWorkerCount(MachineProbe::live());
  return count;
}

}  // namespace kelvane
