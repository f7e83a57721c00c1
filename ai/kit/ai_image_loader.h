// The images of the cloud image screens. AIImageLoader keeps decoded images in memory (200 URLs)
// and gets the rest: the application's own files from disk, remote images through the disk cache
// of delivered images. AIAsyncImage shows an image in memory or at a URL, with a placeholder while
// none is there and after a failure, and fades a fresh image in.
//
// Outside addresses are taken with care: https only (plain http only to the loopback, for tests),
// file:// only where the caller says the image is one the application made (never for an address
// that came in a record); anything else gives the placeholder without any read. Bytes that do not
// decode are not kept, and their disk copy is dropped so that the next view fetches them again. An
// SVG goes through safeVectorSvg() before it is drawn.
#pragma once

#include <QCache>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kelvane {

class AIImageCache;

// Where remote bytes come from: the disk cache of delivered images in the program, a fake in tests.
struct AIImageSource {
  // The bytes at the URL (from disk, else downloaded and kept); none on any failure.
  std::function<QCoro::Task<std::optional<QByteArray>>(QString url)> load;
  // Drops the disk copy of the URL.
  std::function<void(QString url)> remove;

  // Over `cache` (load without expiry or conversation).
  static AIImageSource over(AIImageCache& cache);
};

// Whether a file:// address may be read: only for images the application made itself.
enum class AILocalFiles { refused, allowed };

class AIImageLoader {
 public:
  // The program's loader, created on first use.
  static AIImageLoader& shared();
  AIImageLoader();

  // The decoded image of `url`, or none when any step fails (nothing is kept then). GUI thread.
  QCoro::Task<std::optional<QImage>> load(QString url, AIImageSource source, AILocalFiles local);

  // The image in memory for `url`, if any.
  std::optional<QImage> cached(const QString& url) const;
  int cachedCount() const { return memory_.count(); }
  void clearMemory() { memory_.clear(); }

  // Whether an address may be loaded at all under the rules above.
  static bool acceptable(const QString& url, AILocalFiles local);

 private:
  QCache<QString, QImage> memory_;
};

// Decodes bytes as the loader does (off the GUI thread): SVG through the sanitiser, everything else
// through the capped decoder. Null when they do not decode. `what` names the image in the log line
// of a refused SVG (without its query).
QImage decodeAIImageBytes(const QByteArray& bytes, const QString& what);

enum class AIContentMode { fit, fill };

// The frame shown while no image is there: a soft fill with two brand glows, and the "photo" symbol
// after a failure.
class AIImagePlaceholder : public QWidget {
  Q_OBJECT
 public:
  explicit AIImagePlaceholder(QWidget* parent = nullptr);
  bool failed() const { return failed_; }
  void setFailed(bool failed);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool failed_ = false;
};

class AIAsyncImage : public QWidget {
  Q_OBJECT
 public:
  struct Inputs {
    std::optional<QString> url{};
    std::optional<QImage> local{};  // shown at once; the url is not loaded then
    AIContentMode contentMode = AIContentMode::fill;
    bool fadeIn = true;
    bool showsPlaceholder = true;
    AILocalFiles localFiles = AILocalFiles::refused;
  };
  explicit AIAsyncImage(Inputs inputs, QWidget* parent = nullptr);
  ~AIAsyncImage() override;

  // Where every image view gets remote bytes; the program sets the shared cache's at start.
  static void setDefaultSource(AIImageSource source);
  static AIImageSource defaultSource();

  const Inputs& inputs() const { return inputs_; }
  // A new url loads again; the current image stays until the new one is there.
  void setUrl(std::optional<QString> url);

  const std::optional<QImage>& image() const { return image_; }
  bool failed() const { return failed_; }
  bool loading() const { return loading_; }
  // The opacity the image is drawn at now (below 1 while it fades in).
  double imageOpacity() const { return opacity_; }
  bool fading() const { return fade_.state() == QAbstractAnimation::Running; }
  AIImagePlaceholder* placeholder() const { return placeholder_; }

 signals:
  // A load ended (with an image or not).
  void settled();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void start();
  QCoro::Task<> run(QString url, quint64 generation);
  void applyResult(std::optional<QImage> image, bool animate);
  void updatePlaceholder();

  Inputs inputs_;
  std::optional<QImage> image_;
  bool failed_ = false;
  bool loading_ = false;
  bool started_ = false;
  quint64 generation_ = 0;
  double opacity_ = 1.0;
  QVariantAnimation fade_;
  AIImagePlaceholder* placeholder_ = nullptr;
  std::shared_ptr<bool> alive_;
};

}  // namespace kelvane
