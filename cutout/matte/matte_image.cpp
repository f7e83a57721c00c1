#include "matte_image.h"

#include <opencv2/imgproc.hpp>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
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

cv::Mat scaledOverWhite(const cv::Mat& bgra, cv::Size size) {
  cv::Mat scaled = largePlane(size, CV_8UC4);
  const bool shrinking = size.width < bgra.cols && size.height < bgra.rows;
  cv::resize(bgra, scaled, size, 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
  cv::Mat bgr = largePlane(size, CV_8UC3);
  for (int y = 0; y < size.height; ++y) {
    const uchar* in = scaled.ptr<uchar>(y);
    uchar* out = bgr.ptr<uchar>(y);
    for (int x = 0; x < size.width; ++x, in += 4, out += 3) {
      const int a = in[3];
      for (int c = 0; c < 3; ++c) out[c] = uchar((in[c] * a + 255 * (255 - a) + 127) / 255);
    }
  }
  return bgr;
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

std::expected<cv::Mat, QString> composeCutout(const cv::Mat& bgra, const cv::Mat& matte,
                                              const KVMatteCancellation& token, const Refinement& refinement) {
  const cv::Size full = bgra.size();
  const double scale = std::min(1.0, double(kGuideLongSide) / std::max(full.width, full.height));
  const cv::Size guideSize(std::max(1, int(std::lround(full.width * scale))),
                           std::max(1, int(std::lround(full.height * scale))));

  // Guided filter with the luminance as guide, at the guide size. The planes are few and reused:
  // each fresh plane of a large picture costs its page faults.
  cv::Mat guideBgra = largePlane(guideSize, CV_8UC4), grey = largePlane(guideSize, CV_8U),
          guide = largePlane(guideSize, CV_32F);
  cv::resize(bgra, guideBgra, guideSize, 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
  cv::cvtColor(guideBgra, grey, cv::COLOR_BGRA2GRAY);
  guideBgra.release();
  grey.convertTo(guide, CV_32F, 1.0 / 255);
  grey.release();
  cv::Mat p = largePlane(guideSize, CV_32F);
  cv::resize(matte, p, guideSize, 0, 0, cv::INTER_LINEAR);
  const double stretch = std::max(double(guideSize.width) / matte.cols, double(guideSize.height) / matte.rows);
  const int radius = std::max(2, int(std::lround(refinement.radiusPerScale * stretch)));
  const int rows = guideSize.height, cols = guideSize.width;

  // The products I·I and I·p, then the four local means.
  cv::Mat first = largePlane(guideSize, CV_32F), second = largePlane(guideSize, CV_32F);
  for (int y = 0; y < rows; ++y) {
    const float* i = guide.ptr<float>(y);
    const float* q = p.ptr<float>(y);
    float* ii = first.ptr<float>(y);
    float* iq = second.ptr<float>(y);
    for (int x = 0; x < cols; ++x) {
      ii[x] = i[x] * i[x];
      iq[x] = i[x] * q[x];
    }
  }
  cv::Mat meanI = largePlane(guideSize, CV_32F), meanP = largePlane(guideSize, CV_32F),
          meanII = largePlane(guideSize, CV_32F), meanIP = largePlane(guideSize, CV_32F);
  boxMean(guide, meanI, radius);
  boxMean(p, meanP, radius);
  boxMean(first, meanII, radius);
  boxMean(second, meanIP, radius);
  // The local linear model p = a·I + b, a into `first`, b into `second`.
  const float epsilon = refinement.epsilon;
  for (int y = 0; y < rows; ++y) {
    const float* mi = meanI.ptr<float>(y);
    const float* mp = meanP.ptr<float>(y);
    const float* mii = meanII.ptr<float>(y);
    const float* mip = meanIP.ptr<float>(y);
    float* ca = first.ptr<float>(y);
    float* cb = second.ptr<float>(y);
    for (int x = 0; x < cols; ++x) {
      const float k = (mip[x] - mi[x] * mp[x]) / (mii[x] - mi[x] * mi[x] + epsilon);
      ca[x] = k;
      cb[x] = mp[x] - k * mi[x];
    }
  }
  cv::Mat& meanA = meanII;
  cv::Mat& meanB = meanIP;
  boxMean(first, meanA, radius);
  boxMean(second, meanB, radius);
  if (token.isCancelled()) return std::unexpected(QStringLiteral("cancelled"));

  // Where the refinement applies: the uncertain band, widened by the filter's reach and softened
  // so that it blends into the plain scaled matte.
  cv::Mat band = largePlane(guideSize, CV_8U);
  for (int y = 0; y < rows; ++y) {
    const float* q = p.ptr<float>(y);
    uchar* out = band.ptr<uchar>(y);
    for (int x = 0; x < cols; ++x) out[x] = q[x] > kUncertainLow && q[x] < kUncertainHigh ? 255 : 0;
  }
  cv::dilate(band, band, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * radius + 1, 2 * radius + 1)));
  band.convertTo(meanI, CV_32F, refinement.weight / 255.0);
  band.release();
  cv::Mat& weight = meanP;
  boxMean(meanI, weight, radius);

  // Blended with the plain matte by the weight, the refined matte is one linear function of the
  // luminance per guide pixel: alpha = gain · I + offset. Only these two planes are scaled up.
  cv::Mat& gain = first;
  cv::Mat& offset = second;
  for (int y = 0; y < rows; ++y) {
    const float* w = weight.ptr<float>(y);
    const float* ma = meanA.ptr<float>(y);
    const float* mb = meanB.ptr<float>(y);
    const float* q = p.ptr<float>(y);
    float* g = gain.ptr<float>(y);
    float* o = offset.ptr<float>(y);
    for (int x = 0; x < cols; ++x) {
      g[x] = w[x] * ma[x];
      o[x] = w[x] * mb[x] + (1.0f - w[x]) * q[x];
    }
  }
  const LinearTaps across(guideSize.width, full.width), down(guideSize.height, full.height);

  cv::Mat out = largePlane(full, CV_8UC4);
  std::atomic<bool> stopped{false};
  // Bands of rows in parallel; each row blends its two guide rows once, then samples across.
  cv::parallel_for_(
      cv::Range(0, full.height),
      [&](const cv::Range& span) {
        std::vector<float> gainRow(guideSize.width), offsetRow(guideSize.width);
        for (int y = span.start; y < span.end; ++y) {
          if ((y - span.start) % kCancelRows == 0 && token.isCancelled()) {
            stopped = true;
            return;
          }
          const float fy = down.fraction[y];
          const float* g0 = gain.ptr<float>(down.index[y]);
          const float* g1 = gain.ptr<float>(down.next[y]);
          const float* o0 = offset.ptr<float>(down.index[y]);
          const float* o1 = offset.ptr<float>(down.next[y]);
          for (int x = 0; x < guideSize.width; ++x) {
            gainRow[x] = g0[x] + fy * (g1[x] - g0[x]);
            offsetRow[x] = o0[x] + fy * (o1[x] - o0[x]);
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
      },
      std::max(1.0, full.height / 64.0));
  if (stopped) return std::unexpected(QStringLiteral("cancelled"));
  return out;
}

SoftMatteRequest::SoftMatteRequest(const QImage& source, const KVMatteCancellation& token)
    : source_(straightArgb(source)), token_(token) {}

std::expected<void, QString> SoftMatteRequest::generateMaskedImage() {
  if (source_.isNull() || matte_.empty()) return std::unexpected(QStringLiteral("no matte"));
  try {
    std::expected<cv::Mat, QString> composed = composeCutout(bgraView(source_), matte_, token_);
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
