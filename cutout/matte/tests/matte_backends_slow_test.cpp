// Both real matting back ends on pictures made here with an exact alpha: subjects are found and
// counted, the cut-out keeps the source's size, is transparent away from the subject, is
// premultiplied, and covers the subject; pictures without a subject give noSubject.
#include <gtest/gtest.h>

#include <QFuture>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "classical_matte.h"
#include "foreground_matte.h"
#include "matte_models.h"
#include "network_matte.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

struct Disc {
  double cx, cy, radius;
  QRgb colour;
};

// The coverage of pixel (x, y) by a disc, antialiased over one pixel.
double coverage(const Disc& d, int x, int y) {
  const double distance = std::hypot(x + 0.5 - d.cx, y + 0.5 - d.cy);
  return std::clamp(d.radius - distance + 0.5, 0.0, 1.0);
}

// Shaded discs over a plain light background, with the union of the discs as truth.
QImage discs(QSize size, const std::vector<Disc>& list, QImage::Format format = QImage::Format_RGB32) {
  QImage image(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) {
      double r = 236, g = 238, b = 240;
      for (const Disc& d : list) {
        const double c = coverage(d, x, y);
        // A light from the upper left, so the disc reads as an object.
        const double shade = 1.0 - 0.35 * std::clamp((x - d.cx + y - d.cy) / (2 * d.radius), -1.0, 1.0);
        r = r * (1 - c) + c * std::min(255.0, qRed(d.colour) * shade);
        g = g * (1 - c) + c * std::min(255.0, qGreen(d.colour) * shade);
        b = b * (1 - c) + c * std::min(255.0, qBlue(d.colour) * shade);
      }
      image.setPixel(x, y, qRgb(int(r), int(g), int(b)));
    }
  return image.convertToFormat(format);
}

double truthAlpha(const std::vector<Disc>& list, int x, int y) {
  double a = 0;
  for (const Disc& d : list) a = std::max(a, coverage(d, x, y));
  return a;
}

// Intersection over union of alpha >= 128 against the discs' coverage >= 0.5.
double iou(const QImage& cut, const std::vector<Disc>& list) {
  long both = 0, either = 0;
  for (int y = 0; y < cut.height(); ++y)
    for (int x = 0; x < cut.width(); ++x) {
      const bool found = qAlpha(cut.pixel(x, y)) >= 128;
      const bool truth = truthAlpha(list, x, y) >= 0.5;
      both += found && truth;
      either += found || truth;
    }
  return either ? double(both) / either : 1.0;
}

struct Backend {
  const char* name;
  std::shared_ptr<MatteBackend> backend;
  double minIou;
};

// The back ends under test, made once (the network is loaded once for the program).
const std::vector<Backend>& backends() {
  static const std::vector<Backend> list = [] {
    std::vector<Backend> made;
    NetworkMatteOptions options;
    options.modelPath = matteModelPath(options.inputSize);
    if (NetworkMatteBackend::modelInstalled(options.modelPath))
      made.push_back({"network", std::make_shared<NetworkMatteBackend>(options), 0.95});
    made.push_back({"classical", std::make_shared<ClassicalMatteBackend>(), 0.9});
    return made;
  }();
  return list;
}

std::string missingModel() {
  const QString path = matteModelPath(NetworkMatteOptions{}.inputSize);
  return NetworkMatteBackend::modelInstalled(path)
             ? std::string()
             : "matting model " + path.toStdString() + " (scripts/setup fetches it)";
}

KVMatteResult cut(MatteBackend& backend, const QImage& image) {
  return performForegroundMatte(image, KVMatteCancellation(), backend);
}

TEST(MatteBackends, ADiscOnAPlainBackground) {
  KELVANE_REQUIRE(missingModel());
  const std::vector<Disc> disc = {{250, 170, 90, qRgb(200, 40, 40)}};
  // Formats the decoder may hand over; the cut-out is always premultiplied ARGB at the same size.
  for (const QImage::Format format :
       {QImage::Format_RGB32, QImage::Format_RGB888, QImage::Format_ARGB32_Premultiplied}) {
    const QImage source = discs(QSize(480, 320), disc, format);
    for (const Backend& b : backends()) {
      SCOPED_TRACE(std::string(b.name) + " format " + std::to_string(int(format)));
      const KVMatteResult result = cut(*b.backend, source);
      const auto* success = std::get_if<KVMatteSuccess>(&result);
      ASSERT_TRUE(success) << matteResultWord(result);
      EXPECT_EQ(success->instanceCount, 1);
      const QImage& image = success->image;
      ASSERT_EQ(image.size(), source.size());
      ASSERT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
      EXPECT_GE(iou(image, disc), b.minIou);
      int outsideOpaque = 0, notPremultiplied = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
          const QRgb p = image.pixel(x, y);
          const int a = qAlpha(p);
          notPremultiplied += qRed(p) > a || qGreen(p) > a || qBlue(p) > a;
          // Well away from the disc the cut-out is fully transparent.
          if (std::hypot(x + 0.5 - 250, y + 0.5 - 170) > 90 + 24) outsideOpaque += a != 0;
        }
      EXPECT_EQ(outsideOpaque, 0);
      EXPECT_EQ(notPremultiplied, 0);
      // Inside, the subject keeps its colours.
      const QRgb centre = image.pixel(250, 170);
      EXPECT_EQ(qAlpha(centre), 255);
      EXPECT_EQ(centre & 0xffffff, source.convertToFormat(QImage::Format_RGB32).pixel(250, 170) & 0xffffff);
    }
  }
}

TEST(MatteBackends, TwoSeparateDiscsAreTwoSubjects) {
  KELVANE_REQUIRE(missingModel());
  const std::vector<Disc> two = {{130, 180, 70, qRgb(40, 90, 200)}, {370, 160, 75, qRgb(230, 160, 20)}};
  const QImage source = discs(QSize(512, 340), two);
  for (const Backend& b : backends()) {
    SCOPED_TRACE(b.name);
    const KVMatteResult result = cut(*b.backend, source);
    const auto* success = std::get_if<KVMatteSuccess>(&result);
    ASSERT_TRUE(success) << matteResultWord(result);
    EXPECT_EQ(success->instanceCount, 2);
    EXPECT_EQ(success->image.size(), source.size());
    EXPECT_GE(iou(success->image, two), b.minIou);
  }
}

TEST(MatteBackends, PicturesWithoutASubjectHaveNone) {
  KELVANE_REQUIRE(missingModel());
  QImage flat(400, 300, QImage::Format_RGB32);
  flat.fill(qRgb(120, 150, 190));
  QImage gradient(400, 300, QImage::Format_RGB32);
  for (int y = 0; y < gradient.height(); ++y)
    for (int x = 0; x < gradient.width(); ++x) gradient.setPixel(x, y, qRgb(90 + x / 8, 120 + y / 10, 160));
  for (const Backend& b : backends()) {
    for (const auto& [what, image] : {std::pair{"flat", flat}, std::pair{"gradient", gradient}}) {
      SCOPED_TRACE(std::string(b.name) + " " + what);
      const KVMatteResult result = cut(*b.backend, image);
      EXPECT_TRUE(std::holds_alternative<KVMatteNoSubject>(result)) << matteResultWord(result);
    }
  }
}

TEST(MatteBackends, TransparentSourcePixelsStayTransparent) {
  KELVANE_REQUIRE(missingModel());
  const std::vector<Disc> disc = {{200, 150, 80, qRgb(40, 160, 90)}};
  QImage source = discs(QSize(400, 300), disc, QImage::Format_ARGB32);
  // The left half of the picture is cut away in the source itself.
  for (int y = 0; y < source.height(); ++y)
    for (int x = 0; x < 200; ++x) source.setPixel(x, y, qRgba(qRed(source.pixel(x, y)), 0, 0, 0));
  for (const Backend& b : backends()) {
    SCOPED_TRACE(b.name);
    const KVMatteResult result = cut(*b.backend, source);
    const auto* success = std::get_if<KVMatteSuccess>(&result);
    ASSERT_TRUE(success) << matteResultWord(result);
    int leaked = 0;
    for (int y = 0; y < source.height(); ++y)
      for (int x = 0; x < 200; ++x) leaked += qAlpha(success->image.pixel(x, y)) != 0;
    EXPECT_EQ(leaked, 0);
    EXPECT_EQ(qAlpha(success->image.pixel(240, 150)), 255);
  }
}

TEST(MatteBackends, ACancelDuringTheNetworkRunEndsTheRequest) {
  KELVANE_REQUIRE(missingModel());
  const std::shared_ptr<MatteBackend> network = backends().front().backend;
  ASSERT_EQ(network->kind(), MatteBackendKind::network);
  auto token = std::make_shared<KVMatteCancellation>();
  QFuture<KVMatteResult> future = segment(discs(QSize(300, 200), {{150, 100, 60, qRgb(200, 40, 40)}}), token, network);
  // Well inside the network's run, which takes about a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  token->cancel();
  future.waitForFinished();
  EXPECT_TRUE(std::holds_alternative<KVMatteCancelled>(future.result())) << matteResultWord(future.result());
  // The back end still serves the next request once the abandoned run is over.
  const KVMatteResult next = cut(*network, discs(QSize(300, 200), {{150, 100, 60, qRgb(200, 40, 40)}}));
  EXPECT_TRUE(std::holds_alternative<KVMatteSuccess>(next)) << matteResultWord(next);
}

}  // namespace
}  // namespace kelvane
