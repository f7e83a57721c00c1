// Composing the cut-out under a soft matte, on a picture large enough that its planes are mapped
// by the large-page allocation: certain background is fully transparent, certain subject keeps
// its colours, the edge is premultiplied, and the rendered image owns its pixels once the request
// is gone. A cancelled token stops the composing.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <expected>
#include <memory>
#include <optional>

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

}  // namespace
}  // namespace kelvane
