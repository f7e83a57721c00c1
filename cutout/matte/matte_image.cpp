#include "matte_image.h"

#include <opencv2/imgproc.hpp>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace kelvane::matte {

namespace {

// The refinement works on the source scaled down to this long side at most; its coefficients are
// then applied at full resolution.
constexpr int kGuideLongSide = 1536;
// Rows between two looks at the cancellation token while composing.
constexpr int kCancelRows = 64;
// Matte values between these count as the uncertain edge.
constexpr float kUncertainLow = 0.02f;
constexpr float kUncertainHigh = 0.98f;

void boxMean(const cv::Mat& m, cv::Mat& out, int radius) {
  cv::boxFilter(m, out, CV_32F, cv::Size(2 * radius + 1, 2 * radius + 1), cv::Point(-1, -1), true, cv::BORDER_REFLECT);
}

// Bilinear sampling positions along one axis from `full` pixels to `small` ones, pixel centres
// aligned and the ends repeated: sample i reads small[index[i]] and small[index[i] + 1] (or
// the last one twice) with weight fraction[i] on the second.
struct LinearTaps {
  std::vector<int> index, next;
  std::vector<float> fraction;
  LinearTaps(int small, int full) : index(full), next(full), fraction(full) {
    const double step = double(small) / full;
    for (int i = 0; i < full; ++i) {
      const double at = std::clamp((i + 0.5) * step - 0.5, 0.0, double(small - 1));
      index[i] = int(at);
      next[i] = std::min(index[i] + 1, small - 1);
      fraction[i] = float(at - index[i]);
    }
  }
};

// Maps large planes itself and asks for transparent huge pages: a fresh 12 MP picture is 48 MB
// that is first touched page by page, and with 4 KiB pages that alone can take longer than the
// arithmetic done on it (a third of a second on a virtual machine). Small planes use OpenCV's
// own allocation.
class LargePageAllocator : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* given, size_t* step, cv::AccessFlag,
                         cv::UMatUsageFlags) const override {
    size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
      if (step) {
        if (given && step[i] != cv::Mat::AUTO_STEP) {
          CV_Assert(total <= step[i]);
          total = step[i];
        } else {
          step[i] = total;
        }
      }
      total *= size_t(sizes[i]);
    }
    auto* u = new cv::UMatData(this);
    u->size = total;
    if (given) {
      u->data = u->origdata = static_cast<uchar*>(given);
      u->flags |= cv::UMatData::USER_ALLOCATED;
    } else if (total >= kMappedBytes) {
      void* mapped = mmap(nullptr, mappedLength(total), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapped == MAP_FAILED) {
        delete u;
        throw std::bad_alloc();
      }
      madvise(mapped, mappedLength(total), MADV_HUGEPAGE);
      u->data = u->origdata = static_cast<uchar*>(mapped);
    } else {
      u->data = u->origdata = static_cast<uchar*>(cv::fastMalloc(total));
    }
    return u;
  }

  bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

  void deallocate(cv::UMatData* u) const override {
    if (u == nullptr) return;
    if (!(u->flags & cv::UMatData::USER_ALLOCATED)) {
      if (u->size >= kMappedBytes)
        munmap(u->origdata, mappedLength(u->size));
      else
        cv::fastFree(u->origdata);
    }
    delete u;
  }

 private:
  static constexpr size_t kHugePage = size_t(2) << 20;
  static constexpr size_t kMappedBytes = kHugePage;
  static size_t mappedLength(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }
};

}  // namespace

cv::MatAllocator* largePageAllocator() {
  // Never destroyed: planes it made may be let go during the program's exit (a network input
  // still held by the loaded network, a cut-out still shown).
  static auto* const allocator = new LargePageAllocator;
  return allocator;
}

cv::Mat largePlane(cv::Size size, int type) {
  cv::Mat plane;
  plane.allocator = largePageAllocator();
  plane.create(size, type);
  return plane;
}

QImage straightArgb(const QImage& image) {
  if (image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_RGB32) return image;
  return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

cv::Mat bgraView(const QImage& argb) {
  // Qt's 32-bit ARGB is B, G, R, A in memory on little-endian machines; RGB32 holds 0xff as A.
  return cv::Mat(argb.height(), argb.width(), CV_8UC4, const_cast<uchar*>(argb.constBits()),
                 std::size_t(argb.bytesPerLine()));
}

namespace {

// A straight-alpha channel value composed over white, rounded.
inline uchar overWhite(int value, int alpha) { return uchar((value * alpha + 255 * (255 - alpha) + 127) / 255); }

// `bgra` scaled to `size` into `scaled` (made there when it has not that size): area averaging
// when it shrinks on both axes, bilinear otherwise.
void scaleBgra(const cv::Mat& bgra, cv::Size size, cv::Mat& scaled) {
  if (scaled.size() != size || scaled.type() != CV_8UC4) scaled = largePlane(size, CV_8UC4);
  const bool shrinking = size.width < bgra.cols && size.height < bgra.rows;
  cv::resize(bgra, scaled, size, 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
}

}  // namespace

cv::Mat scaledOverWhite(const cv::Mat& bgra, cv::Size size) {
  cv::Mat scaled;
  scaleBgra(bgra, size, scaled);
  cv::Mat bgr = largePlane(size, CV_8UC3);
  for (int y = 0; y < size.height; ++y) {
    const uchar* in = scaled.ptr<uchar>(y);
    uchar* out = bgr.ptr<uchar>(y);
    for (int x = 0; x < size.width; ++x, in += 4, out += 3)
      for (int c = 0; c < 3; ++c) out[c] = overWhite(in[c], in[3]);
  }
  return bgr;
}

void networkInput(const cv::Mat& bgra, int side, cv::Mat& blob, cv::Mat& scaled) {
  scaleBgra(bgra, cv::Size(side, side), scaled);
  const std::vector<int> shape{1, 3, side, side};
  if (blob.dims != 4 || blob.type() != CV_32F || std::vector<int>(blob.size.p, blob.size.p + 4) != shape) {
    blob = cv::Mat();
    blob.allocator = largePageAllocator();
    blob.create(shape, CV_32F);
  }
  const std::size_t plane = std::size_t(side) * side;
  float* red = blob.ptr<float>();
  float* green = red + plane;
  float* blue = green + plane;
  const float scale = float(1.0 / 255);
  for (int y = 0; y < side; ++y) {
    const uchar* in = scaled.ptr<uchar>(y);
    const std::size_t row = std::size_t(y) * side;
    for (int x = 0; x < side; ++x, in += 4) {
      const int a = in[3];
      red[row + x] = (float(overWhite(in[2], a)) - 127.5f) * scale;
      green[row + x] = (float(overWhite(in[1], a)) - 127.5f) * scale;
      blue[row + x] = (float(overWhite(in[0], a)) - 127.5f) * scale;
    }
  }
}

int countInstances(const cv::Mat& matte) {
  cv::Mat solid = matte >= 0.5f;
  const double area = double(matte.total());
  if (cv::countNonZero(solid) > 0.97 * area) return 0;
  cv::Mat labels, stats, centroids;
  const int found = cv::connectedComponentsWithStats(solid, labels, stats, centroids, 8, CV_32S);
  int count = 0;
  for (int i = 1; i < found; ++i)
    if (stats.at<int>(i, cv::CC_STAT_AREA) > 0.01 * area) ++count;
  return count;
}

namespace {

// Guide rows refined together: each strip is filtered with a margin of rows above and below it,
// so its planes stay small and strips run in parallel.
constexpr int kStripRows = 32;

bool uncertain(float alpha) { return alpha > kUncertainLow && alpha < kUncertainHigh; }

// The working planes of one strip, reused from strip to strip by one task. Each plane is its own
// continuous matrix, so filters see its edges as the edges of the picture.
class StripPlanes {
 public:
  // Makes room for planes of `rows` x `cols`.
  void reserve(int rows, int cols) {
    const std::size_t area = std::size_t(rows) * cols;
    if (area > capacity_) {
      storage_ = std::make_unique_for_overwrite<float[]>(kPlanes * area);
      band_ = std::make_unique_for_overwrite<uchar[]>(area);
      capacity_ = area;
    }
  }
  cv::Mat plane(int index, int rows, int cols) {
    return cv::Mat(rows, cols, CV_32F, storage_.get() + std::size_t(index) * rows * cols);
  }
  cv::Mat band(int rows, int cols) { return cv::Mat(rows, cols, CV_8U, band_.get()); }

  static constexpr int kPlanes = 7;

 private:
  std::unique_ptr<float[]> storage_;
  std::unique_ptr<uchar[]> band_;
  std::size_t capacity_ = 0;
};

// The guided filter over one window of the guide: from the window's 8-bit luminance (overwritten:
// its buffer then holds the band) and matte `q`, the gain and offset planes of the refined matte
// alpha = gain · I + offset, the plain matte blended in by the softened uncertain band. Values
// within 2 radii of the window's edges are only right where those edges are the guide's own.
void refineWindow(cv::Mat& luminance, const cv::Mat& q, int radius, const Refinement& refinement, StripPlanes& planes,
                  cv::Mat& gain, cv::Mat& offset) {
  const int h = q.rows, w = q.cols;
  cv::Mat guide = planes.plane(0, h, w), first = planes.plane(1, h, w), second = planes.plane(2, h, w),
          meanI = planes.plane(3, h, w), meanP = planes.plane(4, h, w), meanII = planes.plane(5, h, w),
          meanIP = planes.plane(6, h, w);
  // The luminance, scaled to [0, 1].
  luminance.convertTo(guide, CV_32F, 1.0 / 255);
  // The products I·I and I·p, then the four local means.
  for (int y = 0; y < h; ++y) {
    const float* i = guide.ptr<float>(y);
    const float* qy = q.ptr<float>(y);
    float* ii = first.ptr<float>(y);
    float* iq = second.ptr<float>(y);
    for (int x = 0; x < w; ++x) {
      ii[x] = i[x] * i[x];
      iq[x] = i[x] * qy[x];
    }
  }
  boxMean(guide, meanI, radius);
  boxMean(q, meanP, radius);
  boxMean(first, meanII, radius);
  boxMean(second, meanIP, radius);
  // The local linear model p = a·I + b, a into `first`, b into `second`.
  const float epsilon = refinement.epsilon;
  for (int y = 0; y < h; ++y) {
    const float* mi = meanI.ptr<float>(y);
    const float* mp = meanP.ptr<float>(y);
    const float* mii = meanII.ptr<float>(y);
    const float* mip = meanIP.ptr<float>(y);
    float* ca = first.ptr<float>(y);
    float* cb = second.ptr<float>(y);
    for (int x = 0; x < w; ++x) {
      const float k = (mip[x] - mi[x] * mp[x]) / (mii[x] - mi[x] * mi[x] + epsilon);
      ca[x] = k;
      cb[x] = mp[x] - k * mi[x];
    }
  }
  cv::Mat& meanA = meanII;
  cv::Mat& meanB = meanIP;
  boxMean(first, meanA, radius);
  boxMean(second, meanB, radius);
  // Where the refinement applies: the uncertain band, widened by the filter's reach and softened
  // so that it blends into the plain scaled matte.
  cv::Mat& band = luminance;
  for (int y = 0; y < h; ++y) {
    const float* qy = q.ptr<float>(y);
    uchar* b = band.ptr<uchar>(y);
    for (int x = 0; x < w; ++x) b[x] = uncertain(qy[x]) ? 255 : 0;
  }
  cv::dilate(band, band, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * radius + 1, 2 * radius + 1)));
  band.convertTo(meanI, CV_32F, refinement.weight / 255.0);
  cv::Mat& weight = meanP;
  boxMean(meanI, weight, radius);
  // Blended with the plain matte by the weight, the refined matte is one linear function of the
  // luminance per guide pixel.
  gain = first;
  offset = second;
  for (int y = 0; y < h; ++y) {
    const float* wy = weight.ptr<float>(y);
    const float* ma = meanA.ptr<float>(y);
    const float* mb = meanB.ptr<float>(y);
    const float* qy = q.ptr<float>(y);
    float* g = gain.ptr<float>(y);
    float* o = offset.ptr<float>(y);
    for (int x = 0; x < w; ++x) {
      g[x] = wy[x] * ma[x];
      o[x] = wy[x] * mb[x] + (1.0f - wy[x]) * qy[x];
    }
  }
}

}  // namespace

std::expected<cv::Mat, QString> composeCutout(const cv::Mat& bgra, cv::Mat matte, const KVMatteCancellation& token,
                                              const Refinement& refinement) {
  const cv::Size full = bgra.size();
  const double scale = std::min(1.0, double(kGuideLongSide) / std::max(full.width, full.height));
  const cv::Size guideSize(std::max(1, int(std::lround(full.width * scale))),
                           std::max(1, int(std::lround(full.height * scale))));
  const bool fullSizeGuide = guideSize == full;

  // The guide is the luminance at the guide size. At the picture's own size it is read from the
  // picture strip by strip; scaled down, it is one 8-bit plane.
  cv::Mat grey;
  if (!fullSizeGuide) {
    cv::Mat guideBgra = largePlane(guideSize, CV_8UC4);
    cv::resize(bgra, guideBgra, guideSize, 0, 0, cv::INTER_AREA);
    grey = largePlane(guideSize, CV_8U);
    cv::cvtColor(guideBgra, grey, cv::COLOR_BGRA2GRAY);
  }
  cv::Mat p = largePlane(guideSize, CV_32F);
  cv::resize(matte, p, guideSize, 0, 0, cv::INTER_LINEAR);
  const double stretch = std::max(double(guideSize.width) / matte.cols, double(guideSize.height) / matte.rows);
  matte.release();
  const int radius = std::max(2, int(std::lround(refinement.radiusPerScale * stretch)));
  const int rows = guideSize.height, cols = guideSize.width;

  // Where the matte is uncertain, row by row: the first and last such column (none: first > last).
  std::vector<int> bandFirst(rows, cols), bandLast(rows, -1);
  for (int y = 0; y < rows; ++y) {
    const float* q = p.ptr<float>(y);
    for (int x = 0; x < cols; ++x)
      if (uncertain(q[x])) {
        bandFirst[y] = std::min(bandFirst[y], x);
        bandLast[y] = x;
      }
  }
  // The refined matte differs from the plain one only within 2 radii of the uncertain band (the
  // band is widened by one radius, then softened by another); its coefficients there depend on the
  // guide and the matte within 2 radii more. A strip is filtered with that margin around it.
  const int reach = 2 * radius, margin = 2 * radius + 1;

  const LinearTaps across(cols, full.width), down(rows, full.height);
  // The picture rows each strip composes: those whose upper guide row lies in the strip.
  const int strips = (rows + kStripRows - 1) / kStripRows;
  std::vector<int> firstRow(strips + 1, full.height);
  for (int y = full.height - 1; y >= 0; --y) firstRow[down.index[y] / kStripRows] = y;
  for (int s = strips - 1; s >= 0; --s) firstRow[s] = std::min(firstRow[s], firstRow[s + 1]);

  cv::Mat out = largePlane(full, CV_8UC4);
  std::atomic<bool> stopped{false};
  cv::parallel_for_(
      cv::Range(0, strips),
      [&](const cv::Range& span) {
        StripPlanes planes;
        std::vector<float> gainRow(cols), offsetRow(cols);
        for (int s = span.start; s < span.end && !stopped; ++s) {
          if (token.isCancelled()) {
            stopped = true;
            return;
          }
          // Guide rows [y0, y1) are read by this strip's picture rows (the last one for blending).
          const int y0 = s * kStripRows, y1 = std::min(rows, y0 + kStripRows + 1);
          int bandFrom = cols, bandTo = -1;
          for (int y = std::max(0, y0 - reach); y < std::min(rows, y1 + reach); ++y) {
            bandFrom = std::min(bandFrom, bandFirst[y]);
            bandTo = std::max(bandTo, bandLast[y]);
          }
          // Refined columns [ux0, ux1) of guide rows [y0, y1), computed from the window
          // [xa, xb) x [ya, yb); outside them the plain matte holds.
          const int ux0 = std::max(0, bandFrom - reach), ux1 = std::min(cols, bandTo + 1 + reach);
          const int ya = std::max(0, y0 - margin), yb = std::min(rows, y1 + margin);
          const int xa = std::max(0, ux0 - margin), xb = std::min(cols, ux1 + margin);
          cv::Mat gain, offset;
          if (bandFrom <= bandTo) {
            const cv::Rect window(xa, ya, xb - xa, yb - ya);
            planes.reserve(window.height, window.width);
            // The luminance of the window, as the guide has it.
            cv::Mat luminance = planes.band(window.height, window.width);
            if (fullSizeGuide)
              cv::cvtColor(bgra(window), luminance, cv::COLOR_BGRA2GRAY);
            else
              grey(window).copyTo(luminance);
            // A view of the whole matte: its filters read the real neighbours around the window.
            refineWindow(luminance, p(window), radius, refinement, planes, gain, offset);
          }

          for (int y = firstRow[s]; y < firstRow[s + 1]; ++y) {
            if ((y - firstRow[s]) % kCancelRows == 0 && token.isCancelled()) {
              stopped = true;
              return;
            }
            // This row's gain and offset across the guide, blended from its two guide rows: the
            // refined columns from the strip's planes, the plain matte elsewhere (gain 0).
            const float fy = down.fraction[y];
            const float* p0 = p.ptr<float>(down.index[y]);
            const float* p1 = p.ptr<float>(down.next[y]);
            const int refinedFrom = gain.empty() ? cols : ux0, refinedTo = gain.empty() ? cols : ux1;
            for (int x = 0; x < refinedFrom; ++x) {
              gainRow[x] = 0.0f;
              offsetRow[x] = p0[x] + fy * (p1[x] - p0[x]);
            }
            if (!gain.empty()) {
              // The planes start at column xa.
              const float* g0 = gain.ptr<float>(down.index[y] - ya);
              const float* g1 = gain.ptr<float>(down.next[y] - ya);
              const float* o0 = offset.ptr<float>(down.index[y] - ya);
              const float* o1 = offset.ptr<float>(down.next[y] - ya);
              for (int x = refinedFrom; x < refinedTo; ++x) {
                const int at = x - xa;
                gainRow[x] = g0[at] + fy * (g1[at] - g0[at]);
                offsetRow[x] = o0[at] + fy * (o1[at] - o0[at]);
              }
            }
            for (int x = refinedTo; x < cols; ++x) {
              gainRow[x] = 0.0f;
              offsetRow[x] = p0[x] + fy * (p1[x] - p0[x]);
            }
            const uchar* src = bgra.ptr<uchar>(y);
            uchar* dst = out.ptr<uchar>(y);
            for (int x = 0; x < full.width; ++x, src += 4, dst += 4) {
              const int i0 = across.index[x], i1 = across.next[x];
              const float fx = across.fraction[x];
              const float k = gainRow[i0] + fx * (gainRow[i1] - gainRow[i0]);
              const float c = offsetRow[i0] + fx * (offsetRow[i1] - offsetRow[i0]);
              // The luminance as the guide has it (BT.601 weights in 14-bit fixed point).
              const int lum = (src[0] * 1868 + src[1] * 9617 + src[2] * 4899 + 8192) >> 14;
              float alpha = k * (lum * (1.0f / 255)) + c;
              // The network never answers exactly 0 or 1: near-certain values are made certain, so
              // the background is fully transparent and the subject fully opaque.
              alpha = alpha < kUncertainLow ? 0.0f : alpha > kUncertainHigh ? 1.0f : alpha;
              const int a8 = int(alpha * src[3] + 0.5f);
              if (a8 == 255) {
                std::memcpy(dst, src, 4);
              } else if (a8 == 0) {
                std::memset(dst, 0, 4);
              } else {
                for (int ch = 0; ch < 3; ++ch) dst[ch] = uchar((src[ch] * a8 + 127) / 255);
                dst[3] = uchar(a8);
              }
            }
          }
        }
      },
      // Fewer parts than strips, so that a task reuses its planes for several strips.
      std::min(strips, 4 * std::max(1, cv::getNumThreads())));
  if (stopped) return std::unexpected(QStringLiteral("cancelled"));
  return out;
}

SoftMatteRequest::SoftMatteRequest(const QImage& source, const KVMatteCancellation& token)
    : source_(straightArgb(source)), token_(token) {}

std::expected<void, QString> SoftMatteRequest::generateMaskedImage() {
  if (source_.isNull() || matte_.empty()) return std::unexpected(QStringLiteral("no matte"));
  try {
    std::expected<cv::Mat, QString> composed = composeCutout(bgraView(source_), std::move(matte_), token_);
    if (!composed) return std::unexpected(composed.error());
    masked_ = std::move(*composed);
  } catch (const cv::Exception& e) {
    return std::unexpected(QString::fromStdString(e.what()));
  } catch (const std::bad_alloc&) {
    return std::unexpected(QStringLiteral("out of memory"));
  }
  return {};
}

std::optional<QImage> SoftMatteRequest::render() {
  if (masked_.empty() || masked_.type() != CV_8UC4 || masked_.size() != cv::Size(source_.width(), source_.height()))
    return std::nullopt;
  // The image shares the buffer; the copy of the header held by the clean-up keeps it alive.
  auto* keep = new cv::Mat(masked_);
  QImage image(
      keep->data, keep->cols, keep->rows, qsizetype(keep->step), QImage::Format_ARGB32_Premultiplied,
      [](void* held) { delete static_cast<cv::Mat*>(held); }, keep);
  if (image.isNull()) return std::nullopt;
  return image;
}

}  // namespace kelvane::matte
