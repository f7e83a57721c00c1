// Composing the cut-out under a soft matte, on a picture large enough that its planes are mapped
// by the large-page allocation: certain background is fully transparent, certain subject keeps
// its colours, the edge is premultiplied, and the rendered image owns its pixels once the request
// is gone. A cancelled token stops the composing. The refinement, done strip by strip near the
// uncertain band, matches the guided filter done over whole planes; the network's input made in
// one pass matches OpenCV's own blob of the picture composed over white.
#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "matte_image.h"

namespace kelvane {
namespace {

constexpr int kWidth = 2000, kHeight = 1500;

// A colourful picture (its alpha opaque) whose channels differ from pixel to pixel.
QImage picture() {
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  for (int y = 0; y < kHeight; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < kWidth; ++x) row[x] = qRgb(x % 251, y % 241, (x + y) % 239);
  }
  return image;
}

// A soft-edged ellipse at the network's size: 1 inside, 0 outside, a blurred edge between.
cv::Mat ellipseMatte() {
  cv::Mat matte = cv::Mat::zeros(256, 256, CV_32F);
  cv::ellipse(matte, cv::Point(128, 128), cv::Size(70, 50), 0, 0, 360, cv::Scalar(1), cv::FILLED);
  cv::GaussianBlur(matte, matte, cv::Size(0, 0), 2);
  return matte;
}

// The request's last two steps under a matte given up front.
class GivenMatteRequest : public matte::SoftMatteRequest {
 public:
  GivenMatteRequest(const QImage& source, const KVMatteCancellation& token, cv::Mat matte)
      : SoftMatteRequest(source, token) {
    matte_ = std::move(matte);
  }
  std::expected<int, QString> perform() override { return 1; }
};

TEST(MatteImage, ComposesALargePictureUnderASoftMatte) {
  const QImage source = picture();
  const KVMatteCancellation token;
  QImage cut;
  {
    GivenMatteRequest request(source, token, ellipseMatte());
    ASSERT_TRUE(request.generateMaskedImage().has_value());
    std::optional<QImage> rendered = request.render();
    ASSERT_TRUE(rendered.has_value());
    cut = *rendered;
  }
  ASSERT_EQ(cut.size(), source.size());
  ASSERT_EQ(cut.format(), QImage::Format_ARGB32_Premultiplied);
  // The ellipse's centre in picture pixels and its half axes, scaled from the matte.
  const double cx = kWidth / 2.0, cy = kHeight / 2.0, rx = 70.0 * kWidth / 256, ry = 50.0 * kHeight / 256;
  long wrongOutside = 0, wrongInside = 0, notPremultiplied = 0, partial = 0;
  for (int y = 0; y < kHeight; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(cut.constScanLine(y));
    const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
    for (int x = 0; x < kWidth; ++x) {
      const double r = std::hypot((x + 0.5 - cx) / rx, (y + 0.5 - cy) / ry);
      const QRgb p = row[x];
      const int a = qAlpha(p);
      notPremultiplied += qRed(p) > a || qGreen(p) > a || qBlue(p) > a;
      partial += a > 0 && a < 255;
      if (r > 1.25) wrongOutside += p != 0;
      if (r < 0.75) wrongInside += p != in[x];
    }
  }
  EXPECT_EQ(wrongOutside, 0);
  EXPECT_EQ(wrongInside, 0);
  EXPECT_EQ(notPremultiplied, 0);
  // The soft edge stays soft.
  EXPECT_GT(partial, 1000);
}

TEST(MatteImage, ACancelledTokenStopsTheComposing) {
  KVMatteCancellation token;
  token.cancel();
  const QImage source = picture();
  const std::expected<cv::Mat, QString> composed = matte::composeCutout(matte::bgraView(source), ellipseMatte(), token);
  ASSERT_FALSE(composed.has_value());
  EXPECT_EQ(composed.error(), QStringLiteral("cancelled"));
}

// The cut-out under `matte` with the guided filter run over whole planes at the guide size (the
// long side at most 1536), the plain matte blended in by the softened band, then scaled up
// bilinearly: the straightforward form of the refinement, to check the banded one against.
cv::Mat wholePlaneCutout(const cv::Mat& bgra, const cv::Mat& matte) {
  const cv::Size full = bgra.size();
  const double scale = std::min(1.0, 1536.0 / std::max(full.width, full.height));
  const cv::Size size(int(std::lround(full.width * scale)), int(std::lround(full.height * scale)));
  cv::Mat scaled, grey, guide, p;
  cv::resize(bgra, scaled, size, 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
  cv::cvtColor(scaled, grey, cv::COLOR_BGRA2GRAY);
  grey.convertTo(guide, CV_32F, 1.0 / 255);
  cv::resize(matte, p, size, 0, 0, cv::INTER_LINEAR);
  const int r =
      std::max(2, int(std::lround(std::max(double(size.width) / matte.cols, double(size.height) / matte.rows))));
  auto mean = [r](const cv::Mat& m) {
    cv::Mat out;
    cv::boxFilter(m, out, CV_32F, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), true, cv::BORDER_REFLECT);
    return out;
  };
  const cv::Mat mi = mean(guide), mp = mean(p), mii = mean(guide.mul(guide)), mip = mean(guide.mul(p));
  const cv::Mat a = (mip - mi.mul(mp)) / (mii - mi.mul(mi) + 1e-3f);
  const cv::Mat ma = mean(a), mb = mean(mp - a.mul(mi));
  cv::Mat band = (p > 0.02f) & (p < 0.98f), weight;
  cv::dilate(band, band, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * r + 1, 2 * r + 1)));
  band.convertTo(weight, CV_32F, 1.0 / 255);
  weight = mean(weight);
  const cv::Mat gain = weight.mul(ma), offset = weight.mul(mb) + (1.0 - weight).mul(p);
  // Bilinear from guide to picture pixels, centres aligned, ends repeated.
  auto taps = [](int from, int to, int i) {
    const double at = std::clamp((i + 0.5) * from / to - 0.5, 0.0, double(from - 1));
    return std::tuple{int(at), std::min(int(at) + 1, from - 1), float(at - int(at))};
  };
  auto sample = [&](const cv::Mat& m, int x, int y) {
    const auto [x0, x1, fx] = taps(size.width, full.width, x);
    const auto [y0, y1, fy] = taps(size.height, full.height, y);
    auto row = [&](int yy) { return m.at<float>(yy, x0) + fx * (m.at<float>(yy, x1) - m.at<float>(yy, x0)); };
    return row(y0) + fy * (row(y1) - row(y0));
  };
  cv::Mat out(full, CV_8UC4);
  for (int y = 0; y < full.height; ++y)
    for (int x = 0; x < full.width; ++x) {
      const cv::Vec4b src = bgra.at<cv::Vec4b>(y, x);
      const int lum = (src[0] * 1868 + src[1] * 9617 + src[2] * 4899 + 8192) >> 14;
      float alpha = sample(gain, x, y) * (lum * (1.0f / 255)) + sample(offset, x, y);
      alpha = alpha < 0.02f ? 0.0f : alpha > 0.98f ? 1.0f : alpha;
      const int a8 = int(alpha * src[3] + 0.5f);
      cv::Vec4b& dst = out.at<cv::Vec4b>(y, x);
      for (int c = 0; c < 3; ++c) dst[c] = uchar((src[c] * a8 + 127) / 255);
      dst[3] = uchar(a8);
    }
  return out;
}

// A matte with soft blobs: one in the middle, one cut by the left and top edges, one by the right
// and bottom edges, and a hard-edged square (no uncertain band at all) on its own.
cv::Mat blobsMatte(int side) {
  cv::Mat matte = cv::Mat::zeros(side, side, CV_32F);
  cv::circle(matte, cv::Point(side / 2, side / 2), side / 6, cv::Scalar(1), cv::FILLED);
  cv::circle(matte, cv::Point(side / 20, side / 16), side / 8, cv::Scalar(1), cv::FILLED);
  cv::ellipse(matte, cv::Point(side - 5, side - 3), cv::Size(side / 5, side / 9), 20, 0, 360, cv::Scalar(1),
              cv::FILLED);
  cv::GaussianBlur(matte, matte, cv::Size(0, 0), 2.5);
  cv::rectangle(matte, cv::Rect(side * 3 / 4, side / 8, side / 10, side / 10), cv::Scalar(1), cv::FILLED);
  return matte;
}

// A picture with texture (so that the guide matters) and, when asked, a varying alpha.
QImage texture(QSize size, bool translucent) {
  QImage image(size, translucent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      const int v = (x * 7 + y * 3) % 256, u = (x / 9 + y / 5) % 2 ? 40 : 200;
      row[x] = qRgba(v, u, (x * y) % 253, translucent ? 128 + (x + y) % 128 : 255);
    }
  }
  return image;
}

TEST(MatteImage, BandedRefinementMatchesTheWholePlaneFilter) {
  const KVMatteCancellation token;
  struct Case {
    QSize size;
    int matteSide;
    bool translucent;
  };
  // At the picture's own size (under 1536 px), scaled down to the guide, and pictures narrower or
  // smaller than one strip's margins.
  for (const Case& c : {Case{{1024, 768}, 256, false}, Case{{1700, 1300}, 200, true}, Case{{37, 300}, 64, true},
                        Case{{6, 4}, 64, true}}) {
    SCOPED_TRACE(testing::Message() << c.size.width() << " x " << c.size.height());
    const QImage source = texture(c.size, c.translucent);
    const cv::Mat bgra = matte::bgraView(source), matte = blobsMatte(c.matteSide);
    const std::expected<cv::Mat, QString> banded = matte::composeCutout(bgra, matte.clone(), token);
    ASSERT_TRUE(banded.has_value());
    const cv::Mat whole = wholePlaneCutout(bgra, matte);
    cv::Mat diff;
    cv::absdiff(*banded, whole, diff);
    double largest = 0;
    cv::minMaxLoc(diff.reshape(1), nullptr, &largest);
    // The same arithmetic but for the order of the box sums' additions and the reference's own
    // sampling: a rounding step on a handful of values at most.
    EXPECT_LE(largest, 1);
    EXPECT_LE(cv::countNonZero(diff.reshape(1)), 50);
    // The refinement did act: the soft edge is partly transparent.
    std::vector<cv::Mat> channels;
    cv::split(*banded, channels);
    EXPECT_GT(cv::countNonZero((channels[3] > 0) & (channels[3] < 255)), 0);
  }
}

TEST(MatteImage, NetworkInputIsTheBlobOfThePictureOverWhite) {
  // Shrinking on both axes (area averaging), growing, and shrinking on one axis only (bilinear);
  // the buffers are reused from one picture to the next, and made again for another side.
  cv::Mat blob, scaled;
  for (const auto& [size, side] : {std::pair{QSize(300, 200), 64}, std::pair{QSize(40, 30), 64},
                                   std::pair{QSize(300, 20), 64}, std::pair{QSize(90, 70), 48}}) {
    SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height() << " to " << side);
    const QImage source = texture(size, true);
    const cv::Mat bgra = matte::bgraView(source);
    matte::networkInput(bgra, side, blob, scaled);
    const cv::Mat reference = cv::dnn::blobFromImage(matte::scaledOverWhite(bgra, cv::Size(side, side)), 1.0 / 255,
                                                     cv::Size(), cv::Scalar(127.5, 127.5, 127.5), true, false);
    ASSERT_EQ(blob.size, reference.size);
    ASSERT_EQ(blob.type(), CV_32F);
    EXPECT_EQ(std::memcmp(blob.data, reference.data, blob.total() * sizeof(float)), 0);
    // Planes in R, G, B order: the first pixel's red over white, centred and scaled.
    const QRgb first = source.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).pixel(0, 0);
    EXPECT_NEAR(blob.ptr<float>()[0], (255 - (255 - qRed(first)) * qAlpha(first) / 255.0) / 255 - 0.5, 0.05);
  }
}

}  // namespace
}  // namespace kelvane
