#include "matte_image.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <new>

namespace kelvane::matte {

namespace {

// The refinement works on the source scaled down to this long side at most; its coefficients are
// then applied at full resolution.
constexpr int kGuideLongSide = 1536;
constexpr int kStripRows = 256;
// Matte values between these count as the uncertain edge.
constexpr float kUncertainLow = 0.02f;
constexpr float kUncertainHigh = 0.98f;

cv::Mat boxMean(const cv::Mat& m, int radius) {
  cv::Mat out;
  cv::boxFilter(m, out, CV_32F, cv::Size(2 * radius + 1, 2 * radius + 1), cv::Point(-1, -1), true, cv::BORDER_REFLECT);
  return out;
}

// Rows [y0, y0 + rows) of `small` scaled bilinearly to `width` x (full height) with pixel
// centres aligned, as cv::resize would for the whole picture.
cv::Mat scaledStrip(const cv::Mat& small, cv::Size full, int y0, int rows) {
  const double sx = double(small.cols) / full.width;
  const double sy = double(small.rows) / full.height;
  const cv::Matx23d toSmall(sx, 0, 0.5 * sx - 0.5, 0, sy, (y0 + 0.5) * sy - 0.5);
  cv::Mat out;
  cv::warpAffine(small, out, toSmall, cv::Size(full.width, rows), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                 cv::BORDER_REPLICATE);
  return out;
}

}  // namespace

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
  cv::Mat scaled;
  const bool shrinking = size.width < bgra.cols && size.height < bgra.rows;
  cv::resize(bgra, scaled, size, 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
  cv::Mat bgr(size, CV_8UC3);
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

  // Guided filter with the luminance as guide, at the guide size.
  cv::Mat guideBgra, guide;
  cv::resize(bgra, guideBgra, guideSize, 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
  cv::cvtColor(guideBgra, guide, cv::COLOR_BGRA2GRAY);
  guideBgra.release();
  guide.convertTo(guide, CV_32F, 1.0 / 255);
  cv::Mat p;
  cv::resize(matte, p, guideSize, 0, 0, cv::INTER_LINEAR);
  const double stretch = std::max(double(guideSize.width) / matte.cols, double(guideSize.height) / matte.rows);
  const int radius = std::max(2, int(std::lround(refinement.radiusPerScale * stretch)));
  const cv::Mat meanI = boxMean(guide, radius);
  const cv::Mat meanP = boxMean(p, radius);
  const cv::Mat varI = boxMean(guide.mul(guide), radius) - meanI.mul(meanI);
  const cv::Mat covIP = boxMean(guide.mul(p), radius) - meanI.mul(meanP);
  const cv::Mat a = covIP / (varI + refinement.epsilon);
  const cv::Mat b = meanP - a.mul(meanI);
  const cv::Mat meanA = boxMean(a, radius);
  const cv::Mat meanB = boxMean(b, radius);
  if (token.isCancelled()) return std::unexpected(QStringLiteral("cancelled"));

  // Where the refinement applies: the uncertain band, widened by the filter's reach and softened
  // so that it blends into the plain scaled matte.
  cv::Mat band = (p > kUncertainLow) & (p < kUncertainHigh);
  cv::dilate(band, band, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * radius + 1, 2 * radius + 1)));
  cv::Mat weight;
  band.convertTo(weight, CV_32F, 1.0 / 255);
  weight = boxMean(weight, radius) * refinement.weight;

  cv::Mat out(full, CV_8UC4);
  for (int y0 = 0; y0 < full.height; y0 += kStripRows) {
    if (token.isCancelled()) return std::unexpected(QStringLiteral("cancelled"));
    const int rows = std::min(kStripRows, full.height - y0);
    const cv::Mat stripA = scaledStrip(meanA, full, y0, rows);
    const cv::Mat stripB = scaledStrip(meanB, full, y0, rows);
    const cv::Mat stripW = scaledStrip(weight, full, y0, rows);
    const cv::Mat stripP = scaledStrip(p, full, y0, rows);
    cv::Mat grey;
    cv::cvtColor(bgra.rowRange(y0, y0 + rows), grey, cv::COLOR_BGRA2GRAY);
    for (int y = 0; y < rows; ++y) {
      const uchar* src = bgra.ptr<uchar>(y0 + y);
      const uchar* lum = grey.ptr<uchar>(y);
      const float* ca = stripA.ptr<float>(y);
      const float* cb = stripB.ptr<float>(y);
      const float* cw = stripW.ptr<float>(y);
      const float* cp = stripP.ptr<float>(y);
      uchar* dst = out.ptr<uchar>(y0 + y);
      for (int x = 0; x < full.width; ++x, src += 4, dst += 4) {
        const float refined = ca[x] * (lum[x] * (1.0f / 255)) + cb[x];
        float alpha = cw[x] * refined + (1.0f - cw[x]) * cp[x];
        // The network never answers exactly 0 or 1: near-certain values are made certain, so
        // the background is fully transparent and the subject fully opaque.
        alpha = alpha < kUncertainLow ? 0.0f : alpha > kUncertainHigh ? 1.0f : alpha;
        alpha *= src[3];
        const int a8 = int(alpha + 0.5f);
        for (int c = 0; c < 3; ++c) dst[c] = uchar((src[c] * a8 + 127) / 255);
        dst[3] = uchar(a8);
      }
    }
  }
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
