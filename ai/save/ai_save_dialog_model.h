// The state and the work of one open bitmap save dialogue: the delivered format, the chosen target
// and compress switch (restored from the last choices), the folder, the delivered bytes, and the
// exact bytes a save would write for the current choice, computed on the compression pool once per
// choice and kept for the dialogue's life. A save writes those very bytes through the guarded
// writer, under the dialogue's time stamp and a free name. GUI thread only; the pool's work holds
// values only, never the model.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimeZone>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <variant>

#include "ai_image_client.h"
#include "ai_image_view_model.h"
#include "ai_save_folder.h"
#include "ai_save_payload.h"
#include "safe_writer.h"

namespace kelvane {

inline constexpr const char* kSaveFormatKey = "ai.kelvane.aiimage.saveFormat.v1";

// Why a save wrote nothing: the delivered bytes were not there yet (network "deliverable not
// loaded"), or the writer refused or failed.
using AISaveError = std::variant<AIClientError, KVSafeWriteError>;

struct AISaveDialogOptions {
  QDateTime stamp = QDateTime::currentDateTimeUtc();  // names the file
  QTimeZone zone = QTimeZone::systemTimeZone();
  AIFolderChooser chooseFolder{};            // none: the shared services'
  std::optional<KVWriteSteps> writeSteps{};  // none: the shared services'
  std::optional<AISaveEngine> engine{};      // none: the shared services'
};

class AISaveDialogModel : public QObject {
  Q_OBJECT
 public:
  using Options = AISaveDialogOptions;

  explicit AISaveDialogModel(AIImageInfo image, Options options = {}, QObject* parent = nullptr);

  // The folder of both save dialogues when none is stored: Downloads, else home.
  static QString defaultDirectory() { return aiSaveDefaultDirectory(); }

  const AIImageInfo& image() const { return image_; }
  AIDeliverableFormat source() const { return source_; }
  AISaveTarget target() const { return target_; }
  bool compress() const { return compress_; }
  const QString& directory() const { return directory_; }
  const std::optional<QByteArray>& original() const { return original_; }
  const std::optional<AISavePayload>& preview() const { return preview_; }
  bool saving() const { return saving_; }
  bool loadFailed() const { return loadFailed_; }
  const QDateTime& stamp() const { return stamp_; }
  // Computations started, and the payloads kept, so far.
  int computationsStarted() const { return computationsStarted_; }
  std::size_t cachedCount() const { return cache_.size(); }
  int computationsRunning() const { return inFlight_; }

  // "<target raw value>|true" or "|false".
  static QString choiceKey(AISaveTarget target, bool compress);

  // Loads the delivered bytes through the page, then computes the preview; a failure sets
  // loadFailed and is otherwise dropped.
  static QCoro::Task<> load(QPointer<AISaveDialogModel> self, QPointer<AIImageViewModel> page);
  // Brings the preview up to the current choice: from the kept payloads at once, else a new
  // computation (the one before it is cancelled: its payload is dropped when it comes back).
  void recompute();
  // A new target is stored as the next default and recomputed; the current one changes nothing.
  void setTarget(AISaveTarget target);
  // Stored and recomputed on every call.
  void setCompress(bool compress);
  // The name the file will get: the stamp in the zone, with the extension of the preview's format
  // (before it is there, of the plan's).
  QString fileName() const;
  // The folder chooser over `over`; a chosen folder is stored and becomes this dialogue's.
  void chooseDirectory(QWidget* over);
  // Writes the file: the preview's bytes (computed now when there is none yet) under fileName's
  // stem and the payload's extension, or the first free numbered sibling. saving is true meanwhile.
  static QCoro::Task<std::expected<AISaveOutcome, AISaveError>> save(QPointer<AISaveDialogModel> self);

 signals:
  void changed();

 private:
  static QCoro::Task<> compute(QPointer<AISaveDialogModel> self, std::shared_ptr<std::atomic_bool> cancelled,
                               QByteArray bytes, AIDeliverableFormat source, AISaveTarget target, bool compress,
                               QString key, AISaveEngine engine);
  void setDirectory(const QString& path);

  AIImageInfo image_;
  AIDeliverableFormat source_;
  AISaveTarget target_;
  bool compress_;
  QString directory_;
  std::optional<QByteArray> original_;
  std::optional<AISavePayload> preview_;
  bool saving_ = false;
  bool loadFailed_ = false;
  std::map<QString, AISavePayload> cache_;
  // The cancel mark of the computation started last; reset when it came back.
  std::shared_ptr<std::atomic_bool> computeTask_;
  QDateTime stamp_;
  QTimeZone zone_;
  AIFolderChooser chooseFolder_;
  KVWriteSteps writeSteps_;
  AISaveEngine engine_;
  int computationsStarted_ = 0;
  int inFlight_ = 0;
};

}  // namespace kelvane
