// Compresses one file of a watched folder in place: temporary and non-image files are left alone,
// files handled before and unchanged since are skipped (the processed-file ledger), the run is put
// on record as pending, the original is backed up into the history's Originals folder, the file is
// compressed in smart mode, its write noted and the file replaced through the guarded writer, and
// the run is completed in the history (or removed when it changed nothing; a file that failed
// keeps no copy while it is still as it was). scanFolder() runs the same step over every image
// below a folder. Runs synchronously on the calling (processing) queue.
#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>
#include <expected>
#include <functional>

#include "clock.h"
#include "processed_ledger.h"
#include "safe_writer.h"
#include "task_archive.h"

namespace kelvane {

struct KVAutoProcessOutcome {
  enum class Kind { compressed, skipped, failed, ignored };
  Kind kind = Kind::ignored;
  std::uint64_t savedBytes = 0;  // compressed only
  QString reason;                // skipped and failed: the localised reason

  static KVAutoProcessOutcome compressed(std::uint64_t saved) { return {Kind::compressed, saved, {}}; }
  static KVAutoProcessOutcome skipped(QString why) { return {Kind::skipped, 0, std::move(why)}; }
  static KVAutoProcessOutcome failed(QString why) { return {Kind::failed, 0, std::move(why)}; }
  static KVAutoProcessOutcome ignored() { return {}; }
  bool operator==(const KVAutoProcessOutcome&) const = default;
};

struct KVScanCounts {
  int compressed = 0;
  int skipped = 0;
  int failed = 0;
  std::uint64_t savedBytes = 0;
  bool operator==(const KVScanCounts&) const = default;
};

class KVAutoCompressProcessor {
 public:
  // Files a scan collects at most.
  static constexpr int kScanLimit = 20'000;

  explicit KVAutoCompressProcessor(KVTaskArchive archive, KVSafeWriter writer = KVSafeWriter(),
                                   const Clock& clock = Clock::system())
      : archive_(std::move(archive)), writer_(std::move(writer)), clock_(clock) {}

  // An image by its extension that is not a temporary or hidden file (".x", "~$x", "~x", the
  // writer's and the restore's own temporary files, .tmp/.crdownload/.download/.part/.partial).
  static bool isCandidate(const QUrl& file);
  // Size and modification time, read without following a symbolic link.
  static std::expected<KVFingerprint, int> fingerprint(const QUrl& file);
  // True when the file's status changed after `since` (read without following a link). Copying or
  // moving a file into a folder sets that time even when the modification time is kept, so it
  // tells when a file arrived; false when the file cannot be read.
  static bool changedAfter(const QString& path, WallTime since);

  // "auto-yyyyMMdd-HHmmss-SSS-XXXX" (local time, four characters of a new UUID), drawn again while
  // the history or the Originals folder already knows it.
  QString makeRecordID() const;

  KVAutoProcessOutcome process(const QUrl& file, const QString& recordID, KVProcessedLedger& ledger) const;

  // Every candidate below the folder (hidden items, links and non-regular files passed over) that
  // `take` accepts when given, at most `limit`; `progress` hears (processed, total) after each file
  // that was not ignored.
  KVScanCounts scanFolder(const QUrl& folder, KVProcessedLedger& ledger,
                          const std::function<void(int processed, int total)>& progress = {}, int limit = kScanLimit,
                          const std::function<bool(const QString& path)>& take = {}) const;

 private:
  void record(const QString& recordID, const QString& sourcePath, std::optional<QString> backup,
              std::uint64_t inputSize, std::optional<std::uint64_t> outputSize, std::optional<QString> note) const;

  KVTaskArchive archive_;
  KVSafeWriter writer_;
  const Clock& clock_;
};

}  // namespace kelvane
