// One compression job per dropped or opened file, and the intake that turns dropped URLs into jobs.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

#include "engine_bridge.h"
#include "target_verdict.h"

namespace kelvane {

enum class KVInputFormat { png, jpeg, webp, heic, gif, bmp, tiff, avif, svg };

// "PNG", "JPEG", "WebP", "HEIC", "GIF", "BMP", "TIFF", "AVIF", "SVG".
QString rawValue(KVInputFormat format);
// Exactly one of the nine raw values (case-sensitive).
std::optional<KVInputFormat> inputFormatFromRawValue(const QString& raw);
// By the URL's path extension, lower-cased; none for any other extension.
std::optional<KVInputFormat> inputFormatFromUrl(const QUrl& url);

enum class KVTaskStatus { queued, compressing, done, failed, rejected, guardBlocked };

struct KVRejectReason {
  QString extension;  // upper case, e.g. "PSD"
  QString localizedMessage() const;
  bool operator==(const KVRejectReason&) const = default;
};

struct KVTaskResult {
  std::uint64_t inputSize = 0;
  std::uint64_t outputSize = 0;
  double ratio = 0.0;
  KVConcreteFormat outputFormat = KVConcreteFormat::png;
  std::optional<std::uint8_t> qualityUsed;
  std::optional<double> perceptualScore;  // 0..100
  std::optional<QUrl> writtenURL;
  std::optional<QUrl> trashedOriginalURL;
  bool outputIsHeicPassthrough = false;
  bool operator==(const KVTaskResult&) const = default;
};

// The note a finished card shows when the output container differs from the input's; none when equal.
std::optional<QString> conversionNote(KVConcreteFormat output, KVInputFormat input);

// The lower-case extensions of the raster formats: what file-manager requests and watched folders
// compress in place.
const QSet<QString>& rasterExtensions();
// Every lower-case extension the engine compresses (the raster ones and SVG): what the workspace's
// intake accepts.
const QSet<QString>& imageExtensions();

class KVFileTask : public QObject {
  Q_OBJECT
 public:
  KVFileTask(const QUrl& sourceURL, const QString& displayPath, std::uint64_t inputSize, QObject* parent = nullptr);

  const QUuid id;
  const QUrl sourceURL;
  const QString displayPath;
  const std::optional<KVInputFormat> format;
  const std::uint64_t inputSize;

  KVTaskStatus status() const { return status_; }
  const std::optional<KVTaskResult>& result() const { return result_; }
  const std::optional<KVEngineError>& error() const { return error_; }
  const std::optional<KVRejectReason>& rejection() const { return rejection_; }
  const std::optional<QString>& guardReason() const { return guardReason_; }

  void setStatus(KVTaskStatus s);
  void setResult(std::optional<KVTaskResult> r);
  void setError(std::optional<KVEngineError> e);
  void setGuardReason(std::optional<QString> reason);

  // How the result measured up to its size target (target_verdict.h); computed on each call.
  std::optional<KVTargetVerdict> targetVerdict() const;

  // Output bytes kept in memory until saved, and the options that produced them.
  std::optional<QByteArray> compressedData;
  std::optional<KVCompressOptions> appliedOptions;

 signals:
  void changed();

 private:
  KVTaskStatus status_ = KVTaskStatus::queued;
  std::optional<KVTaskResult> result_;
  std::optional<KVEngineError> error_;
  std::optional<KVRejectReason> rejection_;
  std::optional<QString> guardReason_;
};

// The file-system questions intake asks; `live()` answers them from the real disk.
struct KVFileManager {
  struct Item {
    bool exists = false;
    bool isDirectory = false;
  };
  struct Entry {
    QString path;
    bool readable = true;  // false when the item's regular-file flag cannot be read
    bool isRegularFile = false;
  };
  std::function<Item(const QString& path)> itemAt;
  // Recursive listing without hidden items; none when the folder cannot be enumerated.
  std::function<std::optional<std::vector<Entry>>(const QString& folder)> enumerate;
  std::function<std::optional<std::uint64_t>(const QString& path)> sizeOf;

  static KVFileManager live();
};

struct KVFolderImage {
  QUrl url;
  QUrl folder;
  QString displayPath;
};

struct KVFolderWalk {
  std::vector<KVFolderImage> images;
  int unsupportedCount = 0;
};

struct KVIntake {
  std::vector<KVFileTask*> tasks;  // owned by the caller (no parent)
  int unsupportedCount = 0;
  std::vector<QUrl> sourceFolders;
};

KVIntake collectFileTasks(const std::vector<QUrl>& urls, const KVFileManager& fileManager);
KVFolderWalk collectFolderImages(const QUrl& folder, const KVFileManager& fileManager);
std::optional<QString> relativeDisplayPath(const QUrl& file, const QUrl& root);
std::optional<std::uint64_t> fileSize(const QUrl& url, const KVFileManager& fileManager);

}  // namespace kelvane
