/*
 * Fetches, decodes and shows images without blocking the GUI thread. A view starts loading when
 * first shown: it asks the loader's memory, and otherwise a coroutine awaits the bytes and a
 * decode on a worker thread, then hands the result to applyResult(). The loader keeps successful
 * images only, so a failed address is tried again on the next request. Since a view can be
 * destroyed or given another url during the wait, each load carries a generation number and a
 * shared alive flag, both checked before the view is touched.
 */
#include "ai_image_loader.h"

#include <QFile>
#include <QPainter>
#include <QRadialGradient>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "ai_image_cache.h"
#include "ai_kit_paint.h"
#include "ai_safe_svg.h"
#include "ai_screen_helpers.h"
#include "api_transport.h"
#include "capped_image.h"
#include "engine_bridge.h"
#include "log.h"
#include "symbols.h"
#include "theme.h"
#include "tokens.h"

namespace kelvane {

namespace {

constexpr int kMemoryEntries = 200;
constexpr int kFadeMilliseconds = 900;

// The address without its query and fragment, for log lines (a signed URL's query is a secret).
QString withoutQuery(const QString& url) {
  // User name and password are dropped as well, as they too can sit in an address.
  return QUrl(url).adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

// Until setDefaultSource() has run, the source's functions are empty and load() returns none for
// remote images that are not in memory.
AIImageSource& defaultSourceStorage() {
  static AIImageSource source;
  return source;
}

// The url is taken by value because the coroutine's frame must own it across the await.
QCoro::Task<std::optional<QByteArray>> loadFromCache(AIImageCache* cache, QString url) {
  auto loaded = co_await cache->load(url, std::nullopt, std::nullopt);
  if (!loaded) co_return std::nullopt;
  co_return std::move(loaded->data);
}

QImage readAndDecode(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return decodeAIImageBytes(file.readAll(), path);
}

}  // namespace

AIImageSource AIImageSource::over(AIImageCache& cache) {
  AIImageCache* c = &cache;
  // The lambda is no coroutine itself: it passes the pointer to loadFromCache(), whose frame keeps
  // it, so nothing depends on the closure after the call. The cache must outlive the source and
  // its running loads.
  return {.load = [c](QString url) { return loadFromCache(c, std::move(url)); },
          .remove = [c](QString url) { c->remove(url); }};
}

QImage decodeAIImageBytes(const QByteArray& bytes, const QString& what) {
  if (sniffsAsSvg(bytes)) {
    // The engine's optimiser makes the drawing smaller and takes scripts and handlers out; it keeps
    // outside references, so the sanitiser always runs (on the original when the engine refuses).
    const KVEngineResult<QByteArray> optimised = engineOptimizeSvg(bytes);
    auto cleaned = safeVectorSvg(optimised ? *optimised : bytes);
    if (!cleaned) {
      appLog(KVLogLevel::warn,
             QStringLiteral("AI 矢量预览被拒绝（%1）：%2").arg(describe(cleaned.error()), withoutQuery(what)),
             QStringLiteral("aiimage"));
      return {};
    }
    return renderSafeSvg(*cleaned);
  }
  return decodeImageDataCapped(bytes);
}

// ---- loader --------------------------------------------------------------------------------------

AIImageLoader& AIImageLoader::shared() {
  static AIImageLoader loader;
  return loader;
}

AIImageLoader::AIImageLoader() : memory_(kMemoryEntries) {}

bool AIImageLoader::acceptable(const QString& url, AILocalFiles local) {
  if (url.startsWith(QLatin1String("file://"))) {
    const QUrl parsed(url, QUrl::StrictMode);
    return local == AILocalFiles::allowed && parsed.isValid() && parsed.isLocalFile();
  }
  const QUrl parsed(url, QUrl::StrictMode);
  return parsed.isValid() && isPermittedRequestUrl(parsed);
}

std::optional<QImage> AIImageLoader::cached(const QString& url) const {
  // The pointer is valid only while the entry stays in the cache, so a QImage is returned by
  // value; it shares the pixels and costs little.
  if (const QImage* image = memory_.object(url)) return *image;
  return std::nullopt;
}

QCoro::Task<std::optional<QImage>> AIImageLoader::load(QString url, AIImageSource source, AILocalFiles local) {
  if (auto hit = cached(url)) co_return hit;
  if (!acceptable(url, local)) co_return std::nullopt;
  QImage image;
  if (url.startsWith(QLatin1String("file://"))) {
    const QString path = QUrl(url).toLocalFile();
    // The future is made before the await: a lambda temporary inside the awaited expression is
    // destroyed twice by GCC 12.
    QFuture<QImage> read = QtConcurrent::run(readAndDecode, path);
    image = co_await read;
  } else {
    if (!source.load) co_return std::nullopt;
    std::optional<QByteArray> bytes = co_await source.load(url);
    if (!bytes) co_return std::nullopt;
    const QByteArray data = std::move(*bytes);
    QFuture<QImage> decoded = QtConcurrent::run(decodeAIImageBytes, data, url);
    image = co_await decoded;
    // Bytes that are no picture (a login page under an image's name) are not served again.
    if (image.isNull() && source.remove) source.remove(url);
  }
  // A null image is the one sign of failure from either branch, and leaving here keeps it out of
  // memory.
  if (image.isNull()) co_return std::nullopt;
  // QCache takes ownership of the pointer. Each entry has the default cost of 1, so the limit
  // counts images and not bytes, and the least recently used ones go first. There is no lock; the
  // worker functions never touch memory_.
  memory_.insert(url, new QImage(image));
  co_return image;
}

// ---- placeholder ---------------------------------------------------------------------------------

AIImagePlaceholder::AIImagePlaceholder(QWidget* parent) : QWidget(parent) {
  // The placeholder covers the whole view, so mouse events must pass through it to the view below.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AIImagePlaceholder::setFailed(bool failed) {
  failed_ = failed;
  update();
}

void AIImagePlaceholder::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ui::ColorScheme s = ui::currentScheme();
  const QRectF r = rect();
  p.fillRect(r, aikit::hexIn(s, "#EFF3F9", "#212C3A"));
  const auto glow = [&](QPointF centre, const char* hex, double opacity) {
    // The radius is in pixels and does not grow with the widget, so in a large frame the glows
    // stay in their corners.
    QRadialGradient g(centre, 220);
    g.setColorAt(0, aikit::hexAt(hex, opacity));
    g.setColorAt(1, Qt::transparent);
    p.fillRect(r, g);
  };
  glow(r.topLeft(), "#4E9BF8", 0.28);
  glow(r.bottomRight(), "#26C0D2", 0.26);
  if (!failed_) return;
  QColor tint = aikit::tertiaryText(s);
  tint.setAlphaF(0.55f);
  ui::paintSymbol(p, QStringLiteral("photo"), QRectF(r.center() - QPointF(11, 11), QSizeF(22, 22)), tint);
}

// ---- view ----------------------------------------------------------------------------------------

void AIAsyncImage::setDefaultSource(AIImageSource source) { defaultSourceStorage() = std::move(source); }

AIImageSource AIAsyncImage::defaultSource() { return defaultSourceStorage(); }

AIAsyncImage::AIAsyncImage(Inputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), alive_(std::make_shared<bool>(true)) {
  placeholder_ = new AIImagePlaceholder(this);
  fade_.setStartValue(0.0);
  fade_.setEndValue(1.0);
  fade_.setDuration(kFadeMilliseconds);
  fade_.setEasingCurve(aiEaseCurve());
  connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    opacity_ = v.toDouble();
    update();
  });
  updatePlaceholder();
}

// A running coroutine holds its own reference to the flag, so it can still read it after the view
// is gone.
AIAsyncImage::~AIAsyncImage() { *alive_ = false; }

void AIAsyncImage::setUrl(std::optional<QString> url) {
  // Setting the same url again does nothing, so it does not retry a failed load. Before the first
  // show a new url is only stored.
  if (url == inputs_.url) return;
  inputs_.url = std::move(url);
  if (started_) start();
  updatePlaceholder();
}

void AIAsyncImage::showEvent(QShowEvent*) {
  if (started_) return;
  started_ = true;
  start();
}

void AIAsyncImage::start() {
  // Example: url A starts as generation 1 and url B as 2; when A's result arrives, 1 no longer
  // matches and it is dropped without settled().
  ++generation_;  // a load still running for an earlier url no longer counts
  loading_ = false;
  if (inputs_.local || !inputs_.url) {
    updatePlaceholder();
    return;
  }
  if (auto hit = AIImageLoader::shared().cached(*inputs_.url)) {
    // An image in memory appears at once and without a fade. Here settled() is emitted before
    // setUrl() or the show event returns, so listeners must be connected earlier.
    applyResult(std::move(hit), false);
    emit settled();
    return;
  }
  loading_ = true;
  updatePlaceholder();
  run(*inputs_.url, generation_);
}

QCoro::Task<> AIAsyncImage::run(QString url, quint64 generation) {
  const std::shared_ptr<bool> alive = alive_;
  std::optional<QImage> result = co_await AIImageLoader::shared().load(url, defaultSource(), inputs_.localFiles);
  // The alive flag must be tested first, as generation_ belongs to a view that may be gone.
  if (!*alive || generation != generation_) co_return;
  loading_ = false;
  applyResult(std::move(result), inputs_.fadeIn && !ui::ThemeWatcher::shared().reduceMotion());
  emit settled();
}

void AIAsyncImage::applyResult(std::optional<QImage> image, bool animate) {
  failed_ = !image;
  if (image) {
    image_ = std::move(image);
    fade_.stop();
    if (animate) {
      opacity_ = 0.0;
      fade_.start();
    } else {
      opacity_ = 1.0;
    }
  } else {
    // A failed load shows the failed placeholder in place of the earlier image.
    image_.reset();
  }
  updatePlaceholder();
  update();
}

void AIAsyncImage::updatePlaceholder() {
  const bool shown = !inputs_.local && !image_ && inputs_.showsPlaceholder;
  placeholder_->setVisible(shown);
  placeholder_->setGeometry(rect());
  // A view without a url shows the same symbol as a failed one.
  placeholder_->setFailed(failed_ || !inputs_.url);
}

void AIAsyncImage::paintEvent(QPaintEvent*) {
  // There is no resize handler, so the placeholder is fitted to the view here on each paint.
  placeholder_->setGeometry(rect());
  const QImage* shown = inputs_.local ? &*inputs_.local : (image_ ? &*image_ : nullptr);
  if (!shown || shown->isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setClipRect(rect());
  if (!inputs_.local) p.setOpacity(opacity_);
  const QSizeF frame = size();
  QSizeF drawn = QSizeF(shown->size())
                     .scaled(frame, inputs_.contentMode == AIContentMode::fit ? Qt::KeepAspectRatio
                                                                              : Qt::KeepAspectRatioByExpanding);
  // A 400 x 200 image in a 100 x 100 frame is drawn 200 x 100 from x = -50 with fill, its sides
  // clipped, and 100 x 50 from y = 25 with fit.
  const QRectF target(QPointF((frame.width() - drawn.width()) / 2, (frame.height() - drawn.height()) / 2), drawn);
  p.drawImage(target, *shown);
}

}  // namespace kelvane
