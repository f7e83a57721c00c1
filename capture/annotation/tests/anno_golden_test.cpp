// Reviewed pictures of the renderer, compared with a tolerance that absorbs antialiasing noise but
// not a moved, missing or recoloured shape. KELVANE_WRITE_GOLDEN=1 writes the pictures anew (into
// tests/golden/, to be reviewed before they are committed).
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>

#include "anno_renderer.h"
#include "desktop_testing.h"
#include "locations.h"

namespace kelvane {
namespace {

const QString kGoldenDir = QString::fromUtf8(kelvane::test::location("KELVANE_SOURCE_DIR")) +
                           QStringLiteral("/capture/annotation/tests/golden");

// Opaque and dependent on position: red climbs from 200 to 239 and starts again every 40 columns,
// green from 210 to 239 every 30 rows. The drop of 39 in red exceeds the comparison's limit of 24,
// so a background shifted sideways shows up at those columns.
QImage ground(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(200 + x % 40, 210 + y % 30, 230));
  return image;
}

KVAnnoItem item(KVAnnoTool tool, const char* color) {
  KVAnnoItem i;
  i.tool = tool;
  i.colorHex = QString::fromLatin1(color);
  i.lineWidth = 4;
  return i;
}

QImage shapes() {
  KVRenderInput in;
  in.image = ground(360, 240);
  // Image pixels divided by the scale must give the size in points: 360 x 240 at 2 is 180 x 120.
  in.scale = 2;
  in.pointWidth = 180;
  in.pointHeight = 120;
  in.selection = QRectF(0, 0, 180, 120);
  KVAnnoItem rect = item(KVAnnoTool::rect, "#F1483C");
  rect.rect = QRectF(10, 10, 60, 40);
  KVAnnoItem ellipse = item(KVAnnoTool::ellipse, "#2F7CF6");
  ellipse.rect = QRectF(90, 10, 70, 40);
  KVAnnoItem arrow = item(KVAnnoTool::arrow, "#18B566");
  arrow.start = QPointF(20, 105);
  arrow.end = QPointF(80, 65);
  // About 18 points long against 72 for the other arrow, so both a short and a long one are in the
  // picture.
  KVAnnoItem shortArrow = item(KVAnnoTool::arrow, "#F1483C");
  shortArrow.start = QPointF(150, 100);
  shortArrow.end = QPointF(165, 90);
  KVAnnoItem pen = item(KVAnnoTool::pen, "#FFB020");
  for (int i = 0; i <= 20; ++i) pen.points.emplace_back(95 + i * 2.5, 85 + 10 * std::sin(i / 2.0));
  in.items = {rect, ellipse, arrow, shortArrow, pen};
  return renderAnnotatedImage(in);
}

QImage spotlightMosaicText() {
  KVRenderInput in;
  in.image = ground(200, 140);
  in.pointWidth = 200;
  in.pointHeight = 140;
  // Inset by 10 on each side, so the selection's edge does not coincide with the image's.
  in.selection = QRectF(10, 10, 180, 120);
  in.spotlightDim = 0.5;
  KVAnnoItem spot = item(KVAnnoTool::highlight, "#F1483C");
  spot.rect = QRectF(100, 20, 80, 50);
  spot.cornerRadius = 10;
  KVAnnoItem mosaic = item(KVAnnoTool::mosaic, "#F1483C");
  mosaic.rect = QRectF(20, 20, 60, 40);
  // The rectangle is deliberately not aligned to 8-point cells: it touches columns 2 to 9 and rows
  // 2 to 7. Its right edge at 80 falls exactly on a cell border and does not take column 10.
  mosaic.mosaicBlock = 8;
  KVAnnoItem light = item(KVAnnoTool::text, "#FFFFFF");
  light.text = QStringLiteral("Halo 光");
  light.fontSize = 20;
  light.textShadow = 2;
  light.position = QPointF(20, 80);
  KVAnnoItem dark = item(KVAnnoTool::text, "#1B2532");
  dark.text = QStringLiteral("wrap me please");
  dark.fontSize = 14;
  // Narrow enough to force the text onto several lines.
  dark.maxWidth = 60;
  dark.textShadow = 1;
  dark.position = QPointF(110, 80);
  in.items = {spot, mosaic, light, dark};
  return renderAnnotatedImage(in);
}

QImage calloutsWatermarkBeautify() {
  KVRenderInput in;
  in.image = ground(240, 160);
  in.pointWidth = 240;
  in.pointHeight = 160;
  in.selection = QRectF(0, 0, 240, 160);
  in.watermark = KVWatermark{QStringLiteral("Kelvane"), QStringLiteral("#1B2532"), 0.3, 0};
  KVAnnoItem one = item(KVAnnoTool::number, "#F1483C");
  one.number = 1;
  one.position = QPointF(20, 100);
  // The line feed gives the note at least two lines, so the card is at least 54 high.
  one.note = QStringLiteral("第一条\nsecond");
  one.noteOffset = QPointF(40, -70);
  KVAnnoItem many = item(KVAnnoTool::number, "#2F7CF6");
  many.number = 42;
  many.position = QPointF(190, 120);
  in.items = {one, many};
  // Applied to the finished rendering, so the callouts and the watermark are already part of the
  // picture it works on.
  return KVBeautify{10, 8, 6}.apply(renderAnnotatedImage(in), 1);
}

// The share of pixels whose channels differ by more than 24.
double differingShare(const QImage& a, const QImage& b) {
  // Both images must have the same, non-zero size; the test asserts this before calling. One
  // channel off by 25 is enough to count a pixel, while 24 still passes.
  int differing = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      if (std::abs(qRed(p) - qRed(q)) > 24 || std::abs(qGreen(p) - qGreen(q)) > 24 ||
          std::abs(qBlue(p) - qBlue(q)) > 24 || std::abs(qAlpha(p) - qAlpha(q)) > 24)
        ++differing;
    }
  return double(differing) / (a.width() * a.height());
}

TEST(RendererGolden, MatchesTheReviewedPictures) {
  const struct {
    const char* name;
    QImage (*render)();
  } cases[] = {{"shapes", &shapes},
               {"spotlight-mosaic-text", &spotlightMosaicText},
               {"callouts-watermark-beautify", &calloutsWatermarkBeautify}};
  const bool write = qEnvironmentVariable("KELVANE_WRITE_GOLDEN") == QLatin1String("1");
  for (const auto& c : cases) {
    // Both pictures are brought to the same unpremultiplied format, so their channels compare
    // directly.
    const QImage drawn = c.render().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(drawn.isNull()) << c.name;
    const QString path = kGoldenDir + QLatin1Char('/') + QLatin1String(c.name) + QStringLiteral(".png");
    // Saved before any comparison, so a failing run still leaves its picture to look at.
    drawn.save(test::screenshotPath(QStringLiteral("annotation-golden"), QLatin1String(c.name)));
    if (write) {
      ASSERT_TRUE(drawn.save(path)) << path.toStdString();
      // Write mode compares nothing; it fails only when a picture is null or cannot be saved.
      continue;
    }
    const QImage golden = QImage(path).convertToFormat(QImage::Format_ARGB32);
    // A missing or unreadable file loads as a null image. This assertion ends the whole test, so
    // later cases are not drawn, whereas the share check below lets them run.
    ASSERT_FALSE(golden.isNull()) << path.toStdString();
    ASSERT_EQ(drawn.size(), golden.size()) << c.name;
    // For the 86400 pixels of a 360 x 240 picture, 259 may differ and 260 fail.
    EXPECT_LT(differingShare(drawn, golden), 0.003) << c.name;
  }
}

}  // namespace
}  // namespace kelvane
