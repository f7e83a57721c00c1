/*
 * Makes small previews of local image files on a thread pool and keeps the recent ones in memory.
 * A request is answered from the store if it can be; otherwise a pool job tries the row-by-row PNG
 * reader, then libheif, then QImageReader, and the result is queued to the application object's
 * thread. A generation counter, raised by each clear, keeps results asked for earlier out of the
 * store. Where both locks are needed, the generation lock is taken before the store's own, and new
 * code has to keep that order.
 */
#include "thumbnail_cache.h"

#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QThread>

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include "capped_image.h"
#include "heif_library.h"

namespace kelvane {

// --- store ---

std::optional<QImage> KVThumbnailStore::object(const QUrl& url) {
  std::lock_guard guard(lock_);
  auto it = index_.find(url.toString());
  if (it == index_.end()) return std::nullopt;
  // Splicing moves the list node without copying it, so the iterator kept in index_ stays valid.
  // Since a look-up changes the order, it needs the lock just as a write does.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->image;
}

void KVThumbnailStore::setObject(const QUrl& url, const QImage& image) {
  std::lock_guard guard(lock_);
  const QString key = url.toString();
  // Replacing an image leaves the count as it was, so this path returns without trimming.
  if (auto it = index_.find(key); it != index_.end()) {
    it->second->image = image;
    order_.splice(order_.begin(), order_, it->second);
    return;
  }
  order_.push_front({url, image});
  index_[key] = order_.begin();
  while (order_.size() > limit_) {
    // The index entry goes first, because its key is read from the list node that pop_back
    // destroys. With a limit of 400, storing a 401st URL drops the one at the back.
    index_.erase(order_.back().url.toString());
    order_.pop_back();
  }
}

bool KVThumbnailStore::contains(const QUrl& url) const {
  std::lock_guard guard(lock_);
  return index_.count(url.toString()) > 0;
}

std::size_t KVThumbnailStore::count() const {
  std::lock_guard guard(lock_);
  return order_.size();
}

std::size_t KVThumbnailStore::bytes() const {
  std::lock_guard guard(lock_);
  std::size_t total = 0;
  for (const Entry& e : order_) total += static_cast<std::size_t>(e.image.sizeInBytes());
  return total;
}

void KVThumbnailStore::removeAll() {
  std::lock_guard guard(lock_);
  order_.clear();
  index_.clear();
}

// --- making one thumbnail ---

namespace {

// Tests the signs before the casts, since a negative side would turn into a huge unsigned number.
// The product is taken in 64 bits, where two sides of up to 0x7fffffff cannot overflow.
bool withinCap(qint64 width, qint64 height) {
  return width > 0 && height > 0 &&
         static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= kMaxDecodedPixels;
}

// The size of a `width` x `height` picture scaled to fit `maxPixelSize` on its longer side (never
// enlarged, never below one pixel).
QSize fittedSize(int width, int height, int maxPixelSize) {
  if (std::max(width, height) <= maxPixelSize) return {width, height};
  // With a limit of 80, 4000 x 3000 has a scale of 0.02 and becomes 80 x 60. For 10000 x 20 the
  // short side comes to 0.16, rounds to 0 and is raised to 1.
  const double scale = static_cast<double>(maxPixelSize) / std::max(width, height);
  return {std::max(1, static_cast<int>(width * scale + 0.5)), std::max(1, static_cast<int>(height * scale + 0.5))};
}

// libpng reports errors by jumping back to the reader's setjmp; everything the reader owns lives in
// this record, made before the jump point, so nothing is lost on the way back.
struct PngReadState {
  FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<png_byte> row;
  std::vector<std::uint32_t> sums;    // premultiplied B, G, R, A per target pixel of one target row
  std::vector<std::uint32_t> counts;  // source pixels summed per target column
  std::vector<std::size_t> column;    // target column of each source column
  QImage out;
  ~PngReadState() {
    // libpng's structures go before the file they read from. The info pointer is passed only if it
    // was created, as an early return can leave it null.
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (file) std::fclose(file);
  }
};

// libpng's messages stay quiet: a file that gives no thumbnail only shows the placeholder.
void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// Only notPng lets the other decoders try the file; failed ends the attempt with a null image. An
// interlaced PNG also counts as notPng, so it is left to QImageReader.
enum class PngOutcome { made, notPng, failed };

// A non-interlaced PNG is read one row at a time and box-averaged into the thumbnail, so a very
// wide or tall picture never exists in memory at full size.
PngOutcome streamPngThumbnail(const QString& path, int maxPixelSize, QImage& result) {
  PngReadState s;
  s.file = std::fopen(QFile::encodeName(path).constData(), "rb");
  if (!s.file) return PngOutcome::failed;
  png_byte signature[8];
  if (std::fread(signature, 1, 8, s.file) != 8 || png_sig_cmp(signature, 0, 8) != 0) return PngOutcome::notPng;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  if (!s.png) return PngOutcome::failed;
  s.info = png_create_info_struct(s.png);
  if (!s.info) return PngOutcome::failed;
  // An error in any libpng call below comes back here, and the return then releases everything in
  // s. `result` is assigned only after the last row, so a failure leaves it untouched.
  if (setjmp(png_jmpbuf(s.png))) return PngOutcome::failed;
  png_init_io(s.png, s.file);
  // The signature check has already consumed these 8 bytes, so libpng must not look for them
  // again.
  png_set_sig_bytes(s.png, 8);
  // libpng refuses sides above one million by default. Raising this to the largest int leaves the
  // decision to withinCap, which looks at the area, and still lets both sides be cast to int.
  png_set_user_limits(s.png, 0x7fffffff, 0x7fffffff);
  png_read_info(s.png, s.info);
  const png_uint_32 width = png_get_image_width(s.png, s.info);
  const png_uint_32 height = png_get_image_height(s.png, s.info);
  if (!withinCap(width, height)) return PngOutcome::failed;
  if (png_get_interlace_type(s.png, s.info) != PNG_INTERLACE_NONE) return PngOutcome::notPng;
  // These four steps turn every colour type into 8-bit R, G, B, A: palettes, low bit depths and
  // transparency entries are expanded, 16-bit samples cut to 8, grey spread over three channels,
  // and an opaque alpha added where there is none.
  png_set_expand(s.png);
  png_set_strip_16(s.png);
  png_set_gray_to_rgb(s.png);
  png_set_add_alpha(s.png, 0xff, PNG_FILLER_AFTER);
  png_read_update_info(s.png, s.info);
  // The loops below step four bytes per pixel, so any other row size has to be refused here.
  if (png_get_rowbytes(s.png, s.info) != static_cast<png_size_t>(width) * 4) return PngOutcome::failed;

  const QSize target = fittedSize(static_cast<int>(width), static_cast<int>(height), maxPixelSize);
  const auto tw = static_cast<std::size_t>(target.width());
  const auto th = static_cast<std::uint64_t>(target.height());
  s.row.resize(static_cast<std::size_t>(width) * 4);
  s.sums.assign(tw * 4, 0);
  s.counts.assign(tw, 0);
  s.out = QImage(target, QImage::Format_ARGB32_Premultiplied);
  if (s.out.isNull()) return PngOutcome::failed;
  s.column.resize(width);
  // Going from 200 columns to 80, sources 0 to 2 fall in target 0, 3 and 4 in target 1, and 5 in
  // target 2. The target is never wider than the source, so each target column receives at least
  // one.
  for (png_uint_32 x = 0; x < width; ++x) s.column[x] = static_cast<std::size_t>(std::uint64_t(x) * tw / width);

  int currentRow = 0;
  // Writes the averages of one finished target row and zeroes the sums and counts for the next.
  // The sums are in the order red, green, blue, alpha and already premultiplied, so they fit the
  // image format without another conversion.
  auto flush = [&s, tw](int y) {
    auto* line = reinterpret_cast<QRgb*>(s.out.scanLine(y));
    for (std::size_t x = 0; x < tw; ++x) {
      const std::uint32_t n = std::max<std::uint32_t>(1, s.counts[x]);
      const std::uint32_t* v = &s.sums[x * 4];
      line[x] = qRgba(int(v[0] / n), int(v[1] / n), int(v[2] / n), int(v[3] / n));
    }
    std::fill(s.sums.begin(), s.sums.end(), 0);
    std::fill(s.counts.begin(), s.counts.end(), 0);
  };
  for (png_uint_32 y = 0; y < height; ++y) {
    png_read_row(s.png, s.row.data(), nullptr);
    // The target has no more rows than the source, so ty grows by at most one per source row and
    // no target row is skipped.
    const int ty = static_cast<int>(std::uint64_t(y) * th / height);
    if (ty != currentRow) {
      flush(currentRow);
      currentRow = ty;
    }
    const png_byte* px = s.row.data();
    for (png_uint_32 x = 0; x < width; ++x, px += 4) {
      const std::uint32_t a = px[3];
      std::uint32_t* v = &s.sums[s.column[x] * 4];
      // Weights the colour by its alpha, rounding to nearest: 200 at alpha 128 adds (25600 + 127)
      // / 255 = 100. A fully transparent pixel adds nothing, so its hidden colour cannot tint the
      // average.
      v[0] += (px[0] * a + 127) / 255;
      v[1] += (px[1] * a + 127) / 255;
      v[2] += (px[2] * a + 127) / 255;
      v[3] += a;
      ++s.counts[s.column[x]];
    }
  }
  // The loop writes a row only when the next one begins, so the last one is written here.
  flush(currentRow);
  result = s.out;
  return PngOutcome::made;
}

QImage heifThumbnail(const QString& path, int maxPixelSize) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // The file type is judged by its first bytes, not by its name, before libheif is asked to read
  // the whole file.
  const QByteArray head = file.peek(64);
  heif_library::ensureInitialised();
  if (heif_check_filetype(reinterpret_cast<const std::uint8_t*>(head.constData()), static_cast<int>(head.size())) !=
      heif_filetype_yes_supported)
    return {};
  file.close();
  heif_library::Context ctx(heif_context_alloc());
  if (!ctx || !heif_library::ok(heif_context_read_from_file(ctx.get(), QFile::encodeName(path).constData(), nullptr)))
    return {};
  heif_image_handle* rawHandle = nullptr;
  if (!heif_library::ok(heif_context_get_primary_image_handle(ctx.get(), &rawHandle))) return {};
  heif_library::Handle handle(rawHandle);
  // Checked on the handle, before the decoder allocates the full picture.
  if (!withinCap(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()))) return {};
  heif_image* rawImage = nullptr;
  // libheif applies the container's rotation and mirroring while decoding.
  if (!heif_library::ok(
          heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr)))
    return {};
  heif_library::Image image(rawImage);
  int stride = 0;
  const std::uint8_t* data = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (!data || w <= 0 || h <= 0) return {};
  // The view borrows libheif's pixels, with its stride because rows may be padded. `image` must
  // therefore stay alive until the scaling and conversion below are done.
  const QImage view(data, w, h, stride, QImage::Format_RGBA8888);
  return view.scaled(fittedSize(w, h, maxPixelSize), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage qtThumbnail(const QString& path, int maxPixelSize) {
  // Raises Qt's allocation limit to the cap once (a decode at reduced size may still need the
  // full picture for formats that cannot scale while decoding).
  static const bool limitRaised = [] {
    // Allows 8 bytes per pixel at the cap; the added 1 makes up for the division rounding down.
    constexpr int limitMiB = static_cast<int>(kMaxDecodedPixels * 8 / (1024 * 1024)) + 1;
    if (QImageReader::allocationLimit() < limitMiB) QImageReader::setAllocationLimit(limitMiB);
    return true;
  }();
  (void)limitRaised;
  QImageReader reader(path);
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(true);
  if (!reader.canRead()) return {};
  const QSize size = reader.size();
  if (!size.isValid() || !withinCap(size.width(), size.height())) return {};
  // The stored size is before the orientation; a quarter turn swaps the sides afterwards.
  reader.setScaledSize(fittedSize(size.width(), size.height(), maxPixelSize));
  QImage image = reader.read();
  if (image.isNull()) return {};
  // Usually nothing is left to do: 4000 x 3000 with a quarter turn is read at 80 x 60 and arrives
  // as 60 x 80. The second fit catches an image that still comes back larger than asked.
  const QSize fitted = fittedSize(image.width(), image.height(), maxPixelSize);
  if (image.size() != fitted) image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

QImage KVThumbnailCache::makeThumbnail(const QUrl& url, int maxPixelSize) {
  if (!url.isLocalFile() || maxPixelSize < 1) return {};
  const QString path = url.toLocalFile();
  QImage image;
  switch (streamPngThumbnail(path, maxPixelSize, image)) {
    case PngOutcome::made: return image;
    case PngOutcome::failed: return {};
    case PngOutcome::notPng: break;
  }
  // A null image means either that the file is no HEIF or that decoding failed; in both cases
  // QImageReader gets a try.
  image = heifThumbnail(path, maxPixelSize);
  if (!image.isNull()) return image;
  return qtThumbnail(path, maxPixelSize);
}

// --- the cache ---

KVThumbnailCache& KVThumbnailCache::shared() {
  // Between one and four workers: 16 hardware threads still give 4.
  static auto* instance = new KVThumbnailCache(std::clamp(QThread::idealThreadCount(), 1, 4));
  return *instance;
}

KVThumbnailCache::KVThumbnailCache(int workers) {
  pool_.setObjectName(QStringLiteral("ai.kelvane.thumbnail"));
  pool_.setMaxThreadCount(std::max(1, workers));
}

KVThumbnailCache::~KVThumbnailCache() {
  *alive_ = false;
  // Running jobs hold a plain pointer to cache_, so the members must not be destroyed before the
  // pool is idle.
  pool_.waitForDone();
}

void KVThumbnailCache::thumbnail(const QUrl& url, QObject* context, std::function<void(const QImage&)> completion) {
  // Requests still being made are not merged: asking twice for a URL before the first job ends
  // runs two jobs, and the later result replaces the earlier one.
  if (std::optional<QImage> stored = cache_.object(url)) {
    completion(*stored);
    return;
  }
  QPointer<QObject> receiver(context);
  std::weak_ptr<bool> alive = alive_;
  KVThumbnailStore* store = &cache_;
  // Read when the request is made, not when the job starts, so a clear that happens while the job
  // waits in the queue counts as well.
  const std::uint64_t askedIn = [this] {
    std::lock_guard guard(generation_->lock);
    return generation_->value;
  }();
  pool_.start([url, receiver, alive, store, generation = generation_, askedIn, completion = std::move(completion)] {
    const QImage image = makeThumbnail(url, kMaxPixelSize);
    if (!image.isNull()) {
      std::lock_guard guard(generation->lock);
      // Asked in generation 3 and finished after a clear made it 4, the image is not stored, yet
      // it still goes to its completion below.
      if (auto a = alive.lock(); a && *a && generation->value == askedIn) store->setObject(url, image);
    }
    // `receiver` is tested inside the queued call, on the application object's thread, and not in
    // the worker. A null image is passed on too, so the caller learns that none could be made.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [receiver, image, completion] {
          if (receiver) completion(image);
        },
        Qt::QueuedConnection);
  });
}

// Waits for the pool jobs only; the completions they queued still need the event loop to run.
void KVThumbnailCache::waitForIdle() { pool_.waitForDone(); }

void KVThumbnailCache::clear() {
  // Held over both steps, so a worker stores its image either before the removal, which then drops
  // it, or finds the new generation and leaves it out.
  std::lock_guard guard(generation_->lock);
  ++generation_->value;
  cache_.removeAll();
}

}  // namespace kelvane
