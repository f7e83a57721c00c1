// The local engine's state in one translate overlay, and the thirteen actions its controls call.
// TranslateLocalSession is what the target chip, the language menu, the result hint and the
// language-pack bar read; the overlay's controller writes it (the menu controller resets the two
// menu flags). Every published field has its own signal, and changed() follows any of them, after
// the new value is in place; a write of the value already held announces nothing. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

namespace kelvane {

class TranslateLangPacks;

struct TranslateLocalMenuNotice {
  // A download of `code` waits for the user's word on a metered network; `bytes` is its size.
  struct Metered {
    QString code;
    int64_t bytes = 0;
    bool operator==(const Metered&) const = default;
  };
  // Offline mode refused a download of `code`.
  struct Offline {
    QString code;
    bool operator==(const Offline&) const = default;
  };
  // A download of `code` does not fit; `needed` bytes are required.
  struct DiskFull {
    QString code;
    int64_t needed = 0;
    bool operator==(const DiskFull&) const = default;
  };
  std::variant<Metered, Offline, DiskFull> value;

  // The language whose menu row shows the notice.
  QString code() const;
  bool operator==(const TranslateLocalMenuNotice&) const = default;
};

enum class TranslateLocalDownloadPurpose { switchTarget, fillMissing };

struct TranslateLocalMissingStage {
  enum class Kind { meteredConfirm, diskFull, prompt, offline, downloading };
  Kind kind = Kind::prompt;
  int64_t bytes = 0;  // meteredConfirm: the download size; diskFull: the bytes needed
  bool operator==(const TranslateLocalMissingStage&) const = default;

  static TranslateLocalMissingStage meteredConfirm(int64_t bytes) { return {Kind::meteredConfirm, bytes}; }
  static TranslateLocalMissingStage diskFull(int64_t needed) { return {Kind::diskFull, needed}; }
  static TranslateLocalMissingStage prompt() { return {Kind::prompt, 0}; }
  static TranslateLocalMissingStage offline() { return {Kind::offline, 0}; }
  static TranslateLocalMissingStage downloading() { return {Kind::downloading, 0}; }
};

class TranslateLocalSession : public QObject {
  Q_OBJECT
 public:
  using MenuNotice = TranslateLocalMenuNotice;
  using DownloadPurpose = TranslateLocalDownloadPurpose;
  using MissingStage = TranslateLocalMissingStage;

  explicit TranslateLocalSession(QObject* parent = nullptr) : QObject(parent) {}

  const std::optional<QString>& target() const { return target_; }
  const std::optional<QString>& soleSource() const { return soleSource_; }
  bool menuOpen() const { return menuOpen_; }
  const std::optional<MenuNotice>& menuNotice() const { return menuNotice_; }
  const std::optional<QString>& downloading() const { return downloading_; }
  DownloadPurpose downloadPurpose() const { return downloadPurpose_; }
  const QStringList& missing() const { return missing_; }
  const MissingStage& missingStage() const { return missingStage_; }
  const QStringList& partialMissing() const { return partialMissing_; }

  void setTarget(std::optional<QString> value);
  void setSoleSource(std::optional<QString> value);
  void setMenuOpen(bool value);
  void setMenuNotice(std::optional<MenuNotice> value);
  void setDownloading(std::optional<QString> value);
  void setDownloadPurpose(DownloadPurpose value);
  void setMissing(QStringList value);
  void setMissingStage(MissingStage value);
  void setPartialMissing(QStringList value);

  // Plain fields: they announce nothing.
  // The user picked a language from the menu while a switchTarget download ran.
  bool userPickedDuringDownload = false;
  // The number of the latest translation run; older runs' results are dropped.
  int generation = 0;
  // The overlay has once re-targeted English because the capture was already in the target.
  bool autoSwitchedToEnglish = false;

 signals:
  void targetChanged();
  void soleSourceChanged();
  void menuOpenChanged();
  void menuNoticeChanged();
  void downloadingChanged();
  void downloadPurposeChanged();
  void missingChanged();
  void missingStageChanged();
  void partialMissingChanged();
  // After any published field changed.
  void changed();

 private:
  std::optional<QString> target_;
  std::optional<QString> soleSource_;
  bool menuOpen_ = false;
  std::optional<MenuNotice> menuNotice_;
  std::optional<QString> downloading_;
  DownloadPurpose downloadPurpose_ = DownloadPurpose::switchTarget;
  QStringList missing_;
  MissingStage missingStage_;
  QStringList partialMissing_;
};

// The overlay's thirteen closures, in the order the controls know them. A default record does
// nothing at all.
struct TranslateLocalActions {
  std::function<void()> toggleMenu = [] {};
  std::function<void(const QString& code)> pick = [](const QString&) {};
  std::function<void(const QString& code)> download = [](const QString&) {};
  std::function<void(const QString& code)> confirmMetered = [](const QString&) {};
  std::function<void()> dismissNotice = [] {};
  std::function<void(const QString& code)> cancelDownload = [](const QString&) {};
  std::function<void(const QString& code)> retry = [](const QString&) {};
  std::function<void()> manage = [] {};
  std::function<void()> openGeneral = [] {};
  std::function<void()> downloadMissing = [] {};
  std::function<void()> missingDownload = [] {};
  std::function<void()> missingConfirmMetered = [] {};
  std::function<void()> missingCancel = [] {};
};

// The compact download status of one language that the chip, the menu, the hint and the bar show.
struct TranslateLocalDownloadPhase {
  enum class Kind { progress, queued, interrupted, verifying, none };
  Kind kind = Kind::none;
  int64_t received = 0;
  int64_t total = 0;
  bool corrupt = false;
  bool operator==(const TranslateLocalDownloadPhase&) const = default;

  static TranslateLocalDownloadPhase progress(int64_t received, int64_t total) {
    return {Kind::progress, received, total, false};
  }
  static TranslateLocalDownloadPhase queued(int64_t received, int64_t total) {
    return {Kind::queued, received, total, false};
  }
  static TranslateLocalDownloadPhase interrupted(int64_t received, int64_t total, bool corrupt) {
    return {Kind::interrupted, received, total, corrupt};
  }
  static TranslateLocalDownloadPhase verifying() { return {Kind::verifying, 0, 0, false}; }
  static TranslateLocalDownloadPhase none() { return {}; }
};

// The phase of `code` from its published pack state; none without a code. A download waiting for
// its start is none, so the chip stays idle until it is queued or runs.
TranslateLocalDownloadPhase downloadPhase(const std::optional<QString>& code, const TranslateLangPacks& packs);

}  // namespace kelvane
