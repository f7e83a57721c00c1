// The avatar's picture from a local server: a good picture shows, and every picture the client
// refuses (not https nor loopback, undecodable, too large in bytes or in pixels) leaves the
// initial on its gradient.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QSignalSpy>

#include "account_avatar.h"
#include "fake_api_qt.h"
#include "views_testing.h"

namespace kelvane {
namespace {

// Encodes a solid square in memory, so no picture file is needed on disk. One flat colour means
// the drawn avatar can be checked at a single point, whatever scaling took place.
std::string pngBytes(int side) {
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(QColor("#E0402A"));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

TEST(Avatar, ShowsAGoodPictureAndTheInitialForEveryRefusedOne) {
  test::FakeApiServer server;
  const QString base = QString::fromStdString(server.baseUrl());
  server.set("/api/avatars/good.png", test::FakeResponse::bytes(pngBytes(64), "image/png"));
  server.set("/api/avatars/garbage.png", test::FakeResponse::bytes("not a picture at all", "image/png"));
  // The claimed size is 10,000,000,000 pixels, about 40 GB at four bytes each, so this case
  // depends on a refusal before a buffer of that size is allocated.
  const QByteArray huge = test::pngClaimingSize(100000, 100000);
  server.set("/api/avatars/huge.png", test::FakeResponse::bytes(huge.toStdString(), "image/png"));
  server.set("/api/avatars/heavy.png",
             test::FakeResponse::bytes(std::string(Avatar::kMaxPictureBytes + 1, 'x'), "image/png"));
  struct Case {
    const char* name;
    std::optional<QUrl> url;
    bool picture;
  };
  const Case cases[] = {
      {"good", QUrl(base + QStringLiteral("/api/avatars/good.png")), true},
      {"none", std::nullopt, false},
      {"remote plain http", QUrl(QStringLiteral("http://example.com/a.png")), false},
      {"file", QUrl(QStringLiteral("file:///etc/hostname")), false},
      {"undecodable", QUrl(base + QStringLiteral("/api/avatars/garbage.png")), false},
      {"over the decoder's cap", QUrl(base + QStringLiteral("/api/avatars/huge.png")), false},
      {"over the byte cap", QUrl(base + QStringLiteral("/api/avatars/heavy.png")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Avatar avatar(QStringLiteral("A"), 44);
    // The spy must be connected before loadPicture, or a signal emitted during that call, as a
    // refusal without a request might do, would be missed and the wait would time out.
    QSignalSpy settled(&avatar, &Avatar::pictureSettled);
    avatar.loadPicture(c.url);
    ASSERT_TRUE(test::waitUntil([&] { return settled.count() == 1; }, 60000));
    EXPECT_EQ(!avatar.showsPlaceholder(), c.picture);
    const QImage drawn = avatar.grab().toImage();
    // The avatar is 44 wide, so (22, 22) is its centre and (6, 22) lies near the left edge at the
    // same height, beside the initial. Image pixels match these widget coordinates at a device
    // pixel ratio of 1.
    const QColor middle = drawn.pixelColor(22, 22), left = drawn.pixelColor(6, 22);
    if (c.picture) {
      EXPECT_TRUE(test::near(middle, QColor("#E0402A")));
    } else {
      // The gradient's blue behind a white initial.
      EXPECT_GT(left.blue(), left.red() + 60) << left.name().toStdString();
    }
  }
}

TEST(Avatar, TheInitialIsTheFirstGraphemeUpperCased) {
  struct Case {
    QString name, initial;
  };
  // Taking the first QChar would fail here: the thumb with its skin tone is two code points in
  // four UTF-16 units, and the accented e is a letter plus a combining mark. An empty name gives
  // an empty initial.
  for (const Case& c :
       {Case{QStringLiteral("ann"), QStringLiteral("A")}, Case{QStringLiteral("张三"), QStringLiteral("张")},
        Case{QStringLiteral("👍🏽 fan"), QStringLiteral("👍🏽")},
        Case{QStringLiteral("e\u0301mile"), QStringLiteral("E\u0301")}, Case{QString(), QString()}}) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(Avatar::initialOf(c.name), c.initial);
  }
}

}  // namespace
}  // namespace kelvane
