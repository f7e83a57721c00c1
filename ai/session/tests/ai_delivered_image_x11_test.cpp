// Copying delivered images to the clipboard of a real X server (scripts/x11-session), read back by
// xclip from outside the program: the delivered bytes under the type their content has (not the
// record's format text) beside an image type every pasting program can decode, checked with
// identify; a page of HTML served as the image and a picture over the decoder's cap put nothing
// there; an expired address is copied from the cache, and fetched once again when the cache is gone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QProcess>

#include "ai_delivered_fixture.h"
#include "desktop_testing.h"
#include "l10n.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

using test::Delivered;
using test::finish;
using test::kNow;
using test::text;
using test::waitUntil;

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-delivered-image-x11-test", [] { test::programHome(); });

constexpr int kLongWait = 60000;  // only a hang ends here

struct Run {
  int exitCode = -1;
  QByteArray output;
};

// A program run to its end while this process's event loop answers the X server's selection
// requests (the clipboard is served from here).
Run runServing(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForStarted(kLongWait)) return {};
  if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, kLongWait)) {
    process.kill();
    process.waitForFinished();
    return {};
  }
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput()};
}

QStringList clipboardTargets() {
  const Run listed = runServing(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", "TARGETS", "-o"});
  return QString::fromLatin1(listed.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray clipboardAs(const QString& type) {
  return runServing(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", type, "-o"}).output;
}

// identify's reading of the bytes: "<format> <width>x<height>".
QString identified(const QByteArray& bytes) {
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("pasted"));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
  file.close();
  return QString::fromUtf8(runServing(QStringLiteral("identify"), {"-format", "%m %wx%h", path}).output).trimmed();
}

QByteArray jpegBytes() {
  QImage image(64, 48, QImage::Format_RGB32);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) image.setPixel(x, y, qRgb(x * 4, y * 5, 120));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return bytes;
}

bool hasImageTarget(const QStringList& targets) {
  return std::ranges::any_of(targets, [](const QString& t) { return t.startsWith(QLatin1String("image/")); });
}

TEST(AIDeliveredImageX11, ACopyPutsTheBytesUnderTheirOwnTypeBesideADecodableImage) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xclip", "identify");
  struct Case {
    const char* name;
    const char* file;
    QByteArray bytes;
    const char* format;  // the record's format text
    const char* type;    // what the bytes are
    const char* identify;
  };
  const std::vector<Case> cases{
      {"JPEG bytes whose record says png", "photo.jpg", jpegBytes(), "png", "image/jpeg", "PNG 64x48"},
      {"PNG bytes whose record says jpeg", "picture.png", test::pngBytes(qRgb(10, 160, 30)), "jpeg", "image/png",
       "PNG 8x6"},
  };
  for (const Case& c : cases) {
    Delivered page;
    QGuiApplication::clipboard()->clear();
    page.serve(c.file, c.bytes, c.type);
    AIImageInfo image = page.record("img 1", page.address(c.file), kNow + 600);
    image.format = QString::fromLatin1(c.format);
    finish(copyImage(QPointer(page.model.get()), image));
    EXPECT_EQ(page.toasts(), (std::vector<std::pair<AIToast::Kind, QString>>{
                                 {AIToast::Kind::success, text("desktop.aiimage.toast.copied")}}))
        << c.name;
    const QStringList targets = clipboardTargets();
    EXPECT_TRUE(targets.contains(QString::fromLatin1(c.type))) << c.name << ": " << targets.join(' ').toStdString();
    EXPECT_TRUE(targets.contains(QStringLiteral("image/png"))) << c.name << ": " << targets.join(' ').toStdString();
    EXPECT_EQ(clipboardAs(QString::fromLatin1(c.type)), c.bytes) << c.name << ": the delivered bytes, unchanged";
    EXPECT_EQ(identified(clipboardAs(QStringLiteral("image/png"))), QString::fromLatin1(c.identify)) << c.name;
  }
}

TEST(AIDeliveredImageX11, HtmlForAnImageAndAPictureOverTheCapPutNothingOnTheClipboard) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xclip");
  Delivered page;
  QGuiApplication::clipboard()->clear();
  page.serve("portal.png", "<!doctype html><html><body>Sign in</body></html>", "text/html");
  finish(copyImage(QPointer(page.model.get()), page.record("img 1", page.address("portal.png"), kNow + 600)));
  EXPECT_EQ(page.toasts(), (std::vector<std::pair<AIToast::Kind, QString>>{
                               {AIToast::Kind::error, text("desktop.aiimage.toast.copyFailed")}}));
  QStringList targets = clipboardTargets();
  EXPECT_FALSE(hasImageTarget(targets)) << targets.join(' ').toStdString();
  EXPECT_FALSE(targets.contains(QStringLiteral("text/html"))) << targets.join(' ').toStdString();

  // A picture whose header claims 40000 x 40000 pixels: refused before any pixel buffer exists,
  // and what the clipboard held before is gone.
  ASSERT_TRUE(copyImageToPasteboard(test::pngBytes(qRgb(1, 2, 3)), *QGuiApplication::clipboard()));
  ASSERT_TRUE(hasImageTarget(clipboardTargets()));
  EXPECT_FALSE(copyImageToPasteboard(test::pngClaimingSize(40000, 40000), *QGuiApplication::clipboard()));
  targets = clipboardTargets();
  EXPECT_FALSE(hasImageTarget(targets)) << targets.join(' ').toStdString();
}

TEST(AIDeliveredImageX11, AnExpiredAddressIsCopiedFromTheCacheAndFetchedOnceMoreWithoutIt) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xclip", "identify");
  Delivered page;
  const QByteArray photo = jpegBytes();
  page.serve("photo.jpg", photo, "image/jpeg");
  page.serve("fresh.png", photo, "image/jpeg");
  const QPointer<AIImageViewModel> model(page.model.get());
  finish(copyImage(model, page.record("img 7", page.address("photo.jpg"), kNow + 600)));
  // The signed address expires and the service stops answering it.
  page.server.set("/files/photo.jpg", test::FakeResponse::json(R"({"error":"expired"})", 403));
  QGuiApplication::clipboard()->clear();
  finish(copyImage(model, page.record("img 7", page.address("photo.jpg"), kNow - 1)));
  EXPECT_EQ(clipboardAs(QStringLiteral("image/jpeg")), photo);
  EXPECT_EQ(page.requestsTo("/files/photo.jpg"), 1u);
  EXPECT_EQ(page.requestsTo("/api/ai/images/img 7"), 0u);

  page.liveCache.clearAll();
  QGuiApplication::clipboard()->clear();
  finish(copyImage(model, page.record("img 7", page.address("photo.jpg"), kNow - 1)));
  EXPECT_EQ(page.requestsTo("/api/ai/images/img 7"), 1u) << "the record once more, for its fresh address";
  EXPECT_EQ(page.requestsTo("/files/fresh.png"), 1u);
  EXPECT_EQ(identified(clipboardAs(QStringLiteral("image/png"))), QStringLiteral("PNG 64x48"));
  std::vector<QString> texts;
  for (const auto& [kind, shown] : page.toasts()) texts.push_back(shown);
  EXPECT_EQ(texts, std::vector<QString>(3, text("desktop.aiimage.toast.copied")));
}

}  // namespace
}  // namespace kelvane
