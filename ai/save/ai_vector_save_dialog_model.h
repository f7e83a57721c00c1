// The state and the work of one open vector save dialogue: the formats the result offers (svg, pdf,
// eps, ai), the chosen one (the result view's pick, else the stored preference when the result has
// it, else svg), the folder, and which files the page's cache holds. A save fetches the file
// through the page, checks its first bytes, and writes it into the folder under a free name,
// never replacing a file; an SVG is written in its sanitised form. The preference is stored only
// after a save succeeded. GUI thread only; the write runs off it on values only.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimeZone>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <expected>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "ai_image_view_model.h"
#include "ai_save_folder.h"
#include "ai_vector_format.h"
#include "safe_writer.h"

namespace kelvane {

struct AIVectorSaveResult {
  enum class Case { saved, broken, failed, writeFailed };
  Case kind = Case::failed;
  QUrl url;          // saved: the file written
  qint64 bytes = 0;  // saved: its size
  static AIVectorSaveResult saved(QUrl url, qint64 bytes) { return {Case::saved, std::move(url), bytes}; }
  static AIVectorSaveResult broken() { return {Case::broken, {}, 0}; }
  static AIVectorSaveResult failed() { return {Case::failed, {}, 0}; }
  static AIVectorSaveResult writeFailed() { return {Case::writeFailed, {}, 0}; }
  bool operator==(const AIVectorSaveResult&) const = default;
};

struct AIVectorSaveOptions {
  QTimeZone zone = QTimeZone::systemTimeZone();
  AIFolderChooser chooseFolder{};            // none: the shared services'
  std::optional<KVWriteSteps> writeSteps{};  // none: the shared services'
};

class AIVectorSaveDialogModel : public QObject {
  Q_OBJECT
 public:
  AIVectorSaveDialogModel(AIImageInfo image, std::optional<AIVectorFormat> preselected,
                          std::optional<QString> sourceName, AIVectorSaveOptions options = {},
                          QObject* parent = nullptr);
  // The model for the page's image: the result view's pick, taken once from the vectorisation
  // controller, and the remembered name of the turn's source.
  static AIVectorSaveDialogModel* make(const AIImageInfo& image, AIImageViewModel& page,
                                       const std::optional<QString>& turnKey, AIVectorSaveOptions options = {},
                                       QObject* parent = nullptr);

  const AIImageInfo& image() const { return image_; }
  const std::optional<QString>& sourceName() const { return sourceName_; }
  const std::vector<AIVectorFormat>& available() const { return available_; }
  AIVectorFormat format() const { return format_; }
  const QString& directory() const { return directory_; }
  bool saving() const { return saving_; }
  const std::set<AIVectorFormat>& cached() const { return cached_; }

  // The file of the chosen format; none without vector information or without that file.
  std::optional<AIVectorFile> selectedFile() const;
  // The name the file would get at `now`: the free one in the folder.
  QString previewFileName(const QDateTime& now) const;
  // Only a format the result has; nothing is stored.
  void select(AIVectorFormat format);
  // Offline, only a file in the cache can be fetched; the reason is a string-table key.
  std::pair<bool, std::optional<QString>> downloadCheck(bool offline) const;
  void chooseDirectory(QWidget* over);
  // Which available files the page's cache holds unexpired.
  void setCached(std::set<AIVectorFormat> cached);

  static QCoro::Task<AIVectorSaveResult> save(QPointer<AIVectorSaveDialogModel> self, QPointer<AIImageViewModel> page);
  // Makes the folder when it is gone, checks the bytes against the format, writes an SVG in its
  // sanitised form and the other formats as they are, under the name or its first free numbered
  // sibling; never replaces a file. The written URL, or the error's description.
  static std::expected<QUrl, QString> writeVectorFile(const QByteArray& bytes, AIVectorFormat format,
                                                      const QString& name, const QString& directory,
                                                      const KVWriteSteps& steps);

 signals:
  void changed();

 private:
  AIImageInfo image_;
  std::optional<QString> sourceName_;
  std::vector<AIVectorFormat> available_;
  AIVectorFormat format_ = AIVectorFormat::svg;
  QString directory_;
  bool saving_ = false;
  std::set<AIVectorFormat> cached_;
  QTimeZone zone_;
  AIFolderChooser chooseFolder_;
  KVWriteSteps writeSteps_;
};

}  // namespace kelvane
