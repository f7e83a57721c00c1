// The guarded writer: every compressed output reaches the disk through it, so a file is never left
// half-written, an existing file is never overwritten by a new output, and an original is replaced
// only by an output that decodes (and, where asked, is not larger).
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <expected>
#include <optional>

#include "durable_file.h"

namespace kelvane {

struct KVGuardVerdict {
  enum class Kind { pass, rejectUndecodable, rejectSizeIncrease };
  Kind kind = Kind::pass;
  std::uint64_t outputSize = 0;  // rejectSizeIncrease only

  static KVGuardVerdict pass() { return {}; }
  static KVGuardVerdict rejectUndecodable() { return {Kind::rejectUndecodable, 0}; }
  static KVGuardVerdict rejectSizeIncrease(std::uint64_t bytes) { return {Kind::rejectSizeIncrease, bytes}; }

  // The user text of a refusal; none for `pass`.
  std::optional<QString> localizedMessage() const;
  bool operator==(const KVGuardVerdict& o) const {
    return kind == o.kind && (kind != Kind::rejectSizeIncrease || outputSize == o.outputSize);
  }
};

class KVSafeWriteError {
 public:
  enum class Case { guardBlocked, writeFailed };

  static KVSafeWriteError guardBlocked(KVGuardVerdict verdict) {
    return KVSafeWriteError(Case::guardBlocked, verdict, {});
  }
  static KVSafeWriteError writeFailed(const QString& message) {
    return KVSafeWriteError(Case::writeFailed, {}, message);
  }
  // `writeFailed` with the text of the stage where a durable write stopped and the system's error.
  static KVSafeWriteError durableWriteFailed(const durable_file::Failure& failure);

  Case kind() const { return case_; }
  const KVGuardVerdict& verdict() const { return verdict_; }
  // The readable text carried by `writeFailed`.
  const QString& message() const { return message_; }
  QString localizedMessage() const;

  bool operator==(const KVSafeWriteError& o) const {
    if (case_ != o.case_) return false;
    return case_ == Case::guardBlocked ? verdict_ == o.verdict_ : message_ == o.message_;
  }

 private:
  KVSafeWriteError(Case c, KVGuardVerdict v, QString m) : case_(c), verdict_(v), message_(std::move(m)) {}
  Case case_;
  KVGuardVerdict verdict_;
  QString message_;
};

template <class T>
using KVSafeWriteResult = std::expected<T, KVSafeWriteError>;

struct KVWriteOutcome {
  QUrl writtenURL;
  // Set only when the caller asked for the replaced original to go to the Trash.
  std::optional<QUrl> trashedOriginalURL;
  bool operator==(const KVWriteOutcome&) const = default;
};

// What happens to the original after a conversion has been written under another name.
enum class KVOriginalDisposal { remove, moveToTrash };

// The file-system steps of the writer's durable writes; tests make any of them fail.
using KVWriteSteps = durable_file::Steps;

class KVSafeWriter {
 public:
  KVSafeWriter() : steps_(KVWriteSteps::live()) {}
  explicit KVSafeWriter(KVWriteSteps steps) : steps_(std::move(steps)) {}

  // Writes an output under the wanted name, or under the first free numbered sibling when it is
  // taken. The name is claimed by the same step that creates the file, so two writes into one
  // folder at the same moment always end in two files. A `temporaryName` (one file name) is the
  // name the bytes are written under before they are moved into place; by default a fresh one.
  KVSafeWriteResult<KVWriteOutcome> writeNew(const QByteArray& data, const QUrl& wanted,
                                             const std::optional<QString>& temporaryName = std::nullopt) const;

  // Replaces an original in place (destination == original) or converts it (destination is a
  // sibling with another extension). The original is removed (or trashed) only after the new file
  // is durable on disk; refusals come before any change on disk.
  KVSafeWriteResult<KVWriteOutcome> writeGuarded(const QByteArray& data, const QUrl& original, const QUrl& destination,
                                                 bool checkSize,
                                                 KVOriginalDisposal disposal = KVOriginalDisposal::remove,
                                                 const std::optional<QString>& temporaryName = std::nullopt) const;

  // The output check (output_check.h) on the bytes; with `checkSize`, an output larger than the
  // original is refused too.
  static KVGuardVerdict verdict(const QByteArray& data, std::uint64_t originalSize, bool checkSize);

  // The wanted URL when nothing exists at its path, else the first free numbered sibling. Only a
  // hint: it reserves nothing (writeNew and atomicWriteUnique claim names safely).
  static QUrl uniqueURL(const QUrl& wanted);
  // Creates the folder that will hold the URL, with intermediate folders, when it is missing.
  static KVSafeWriteResult<void> ensureParentDirectory(const QUrl& url);

  // Writes bytes to the target through a temporary file beside it, replacing any file there; a
  // replaced file keeps its mode (and owner where permitted).
  KVSafeWriteResult<void> atomicWrite(const QByteArray& data, const QUrl& target) const;
  // Writes bytes through a temporary file and moves it to the wanted name or the first free
  // numbered sibling, never replacing anything; answers the URL written.
  KVSafeWriteResult<QUrl> atomicWriteUnique(const QByteArray& data, const QUrl& wanted,
                                            const std::optional<QString>& temporaryName = std::nullopt) const;

 private:
  KVWriteSteps steps_;
};

struct KVOutputPlanner {
  QUrl saveDirectory;

  // The user's Downloads folder, or the home folder's "Downloads" when the desktop names none.
  static QUrl defaultSaveDirectory();
  // A folder about to be offered for a save or written into (by the workspace and the viewer
  // alike): when it is the user's Downloads folder and missing, as on a fresh home, it is made with
  // its parents; any other folder is left as it is. Answers `folder`; one that cannot be made is
  // logged, and the save into it then says why.
  static QUrl readySaveDirectory(const QUrl& folder);
};

}  // namespace kelvane
