// QR codes made by qrencode (and read back by zbarimg as a second opinion) placed on test
// screens: what the reader finds, where, and which codes a selection picks.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>

#include "qr_code.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

// The code of `payload`, `module` pixels a module, with its quiet zone.
QImage qrencode(const QString& payload, int module = 4) {
  QProcess p;
  p.start("qrencode", {"-o", "-", "-t", "PNG", "-s", QString::number(module), "-m", "4", "--", payload});
  p.waitForFinished(10000);
  QImage image;
  image.loadFromData(p.readAllStandardOutput(), "PNG");
  return image.convertToFormat(QImage::Format_RGB32);
}

// What zbarimg reads in `image`, one payload a line.
QStringList zbarimg(const QImage& image) {
  QTemporaryDir dir;
  const QString path = dir.filePath("codes.png");
  image.save(path);
  QProcess p;
  p.start("zbarimg", {"--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", path});
  p.waitForFinished(20000);
  QStringList out = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  out.sort();
  return out;
}

struct Placed {
  QString payload;
  QRect rect;
};

// A light screen with the codes drawn at the given places.
QImage screen(QSize size, const std::vector<Placed>& codes, QColor ground = QColor(240, 242, 245)) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(ground);
  QPainter painter(&image);
  for (const Placed& p : codes) painter.drawImage(p.rect.topLeft(), qrencode(p.payload));
  return image;
}

QStringList payloads(const std::vector<KVQRCode>& codes) {
  QStringList out;
  for (const auto& c : codes) out << c.payload;
  return out;
}

// True when `found` lies on `drawn` give or take the quiet zone (4 modules of 4 pixels).
bool near(const QRectF& found, const QRectF& drawn, double slack = 18) {
  return std::abs(found.left() - drawn.left()) <= slack && std::abs(found.top() - drawn.top()) <= slack &&
         std::abs(found.right() - drawn.right()) <= slack && std::abs(found.bottom() - drawn.bottom()) <= slack;
}

TEST(QrCode, FindsEveryCodeWhereItWasDrawn) {
  KELVANE_REQUIRE_TOOLS("qrencode", "zbarimg");
  const QString first = "https://example.com/one";
  const QString second = QString::fromUtf8("扫码看看：中文内容 UTF-8");
  const QImage a = qrencode(first), b = qrencode(second);
  const QImage image =
      screen({900, 500}, {{first, QRect(QPoint(60, 80), a.size())}, {second, QRect(QPoint(520, 200), b.size())}});
  QStringList expected{first, second};
  expected.sort();
  ASSERT_EQ(zbarimg(image), expected);

  const auto codes = KVQRCode::detect(image, QSizeF(image.size()));
  QStringList found = payloads(codes);
  found.sort();
  EXPECT_EQ(found, expected);
  for (const KVQRCode& code : codes) {
    const QRectF drawn = code.payload == first ? QRectF(QPoint(60, 80), a.size()) : QRectF(QPoint(520, 200), b.size());
    EXPECT_TRUE(near(code.bounds, drawn)) << code.payload.toStdString();
  }

  // The boxes follow the size the caller names: half the pixels, doubled coordinates.
  const QImage half = image.scaled(450, 250, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const auto scaled = KVQRCode::detect(half, QSizeF(900, 500));
  ASSERT_EQ(scaled.size(), 2u);
  for (const KVQRCode& code : scaled) {
    const QRectF drawn = code.payload == first ? QRectF(QPoint(60, 80), a.size()) : QRectF(QPoint(520, 200), b.size());
    EXPECT_TRUE(near(code.bounds, drawn, 24)) << code.payload.toStdString();
  }
}

TEST(QrCode, InvertedAndTurnedCodes) {
  KELVANE_REQUIRE_TOOLS("qrencode");
  const QString payload = "WIFI:S:Home;T:WPA;P:secret;;";
  QImage code = qrencode(payload);
  code.invertPixels();
  QImage image(700, 500, QImage::Format_RGB32);
  image.fill(QColor(20, 22, 28));
  QPainter(&image).drawImage(200, 100, code);
  EXPECT_EQ(payloads(KVQRCode::detect(image, QSizeF(image.size()))), QStringList{payload});

  const QImage turned = qrencode(payload).transformed(QTransform().rotate(90));
  QImage upright(600, 600, QImage::Format_RGB32);
  upright.fill(Qt::white);
  QPainter(&upright).drawImage(100, 100, turned);
  EXPECT_EQ(payloads(KVQRCode::detect(upright, QSizeF(upright.size()))), QStringList{payload});
}

TEST(QrCode, NothingFoundAndBadInput) {
  QImage plain(640, 400, QImage::Format_RGB32);
  plain.fill(Qt::white);
  {
    // Blocks and stripes, as interface screens have, but no code.
    QPainter p(&plain);
    for (int i = 0; i < 12; ++i) p.fillRect(20 + i * 50, 40 + (i % 3) * 90, 30 + (i % 4) * 8, 30, Qt::black);
    for (int x = 0; x < 640; x += 6) p.fillRect(x, 360, 3, 30, Qt::black);
  }
  EXPECT_TRUE(KVQRCode::detect(plain, QSizeF(640, 400)).empty());
  EXPECT_TRUE(KVQRCode::detect(QImage(), QSizeF(640, 400)).empty());
  EXPECT_TRUE(KVQRCode::detect(QImage(1, 1, QImage::Format_RGB32), QSizeF(1, 1)).empty());
}

TEST(QrCode, GridOfFourGivesThreeInReadingOrder) {
  KELVANE_REQUIRE_TOOLS("qrencode");
  std::vector<Placed> placed;
  const QStringList names{"top-left", "top-right", "bottom-left", "bottom-right"};
  for (int i = 0; i < 4; ++i) {
    const QImage c = qrencode(names[i]);
    // The right column sits a little higher, within half a code's height.
    placed.push_back({names[i], QRect(QPoint(40 + (i % 2) * 300, 40 + (i / 2) * 300 - (i % 2) * 12), c.size())});
  }
  const QImage image = screen({700, 700}, placed);
  const auto codes = KVQRCode::detect(image, QSizeF(image.size()));
  ASSERT_EQ(codes.size(), 4u);
  EXPECT_EQ(payloads(KVQRCode::inSelection(codes, QRectF(0, 0, 700, 700))),
            QStringList({"top-left", "top-right", "bottom-left"}));
}

TEST(QrCode, SelectionRules) {
  const KVQRCode code{"c", QRectF(100, 100, 100, 100)};
  // Exactly half inside stays; 49 % goes.
  EXPECT_EQ(KVQRCode::inSelection({code}, QRectF(150, 0, 500, 500)).size(), 1u);
  EXPECT_TRUE(KVQRCode::inSelection({code}, QRectF(151, 0, 500, 500)).empty());
  // No area: never.
  EXPECT_TRUE(KVQRCode::inSelection({KVQRCode{"z", QRectF(100, 100, 0, 100)}}, QRectF(0, 0, 500, 500)).empty());
  EXPECT_TRUE(KVQRCode::inSelection({}, QRectF(0, 0, 500, 500)).empty());
  EXPECT_TRUE(KVQRCode::inSelection({code}, QRectF(300, 300, 50, 50)).empty());
  // One row when the mid-y values differ by less than half the larger height: left to right
  // although the right one is higher.
  const KVQRCode left{"left", QRectF(0, 110, 100, 100)}, right{"right", QRectF(200, 70, 100, 100)};
  EXPECT_EQ(payloads(KVQRCode::inSelection({right, left}, QRectF(0, 0, 500, 500))), QStringList({"left", "right"}));
  // Far enough apart vertically: two rows, top first.
  const KVQRCode low{"low", QRectF(0, 300, 100, 100)};
  EXPECT_EQ(payloads(KVQRCode::inSelection({low, right}, QRectF(0, 0, 500, 500))), QStringList({"right", "low"}));
}

}  // namespace
}  // namespace kelvane
