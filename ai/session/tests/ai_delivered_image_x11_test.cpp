// Copying delivered images to the clipboard of a real X server (scripts/x11-session), read back by
// xclip from outside the program: the delivered bytes under the type their content has (not the
// record's format text) beside an image type every pasting program can decode, checked with
// identify; a page of HTML served as the image and a picture over the decoder's cap put nothing
// there; an expired address is copied from the cache, and fetched once again when the cache is gone.
// Then the same in the debug page window over a stored conversation whose turn delivered a JPEG
// with XMP, its buttons clicked with xdotool, and the save sheet's payload written as PNG under the
// default name with its XMP description kept. Screenshots in build/screenshots/ai/delivered/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <QRegularExpression>

#include "ai_delivered_fixture.h"
#include "ai_page_debug_window.h"
#include "ai_save_payload.h"
#include "compress_queue.h"
#include "desktop_testing.h"
#include "l10n.h"
#include "safe_writer.h"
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

// The image records, and conversation s1 whose one stored turn delivered "img 7" as a JPEG at
// /files/fox.jpg.
std::string conversationWithAJpeg(const std::string& base) {
  QJsonObject records = QJsonDocument::fromJson(QByteArray::fromStdString(test::imageRecords(base))).object();
  const QJsonObject image{{"image_id", "img 7"},
                          {"format", "jpeg"},
                          {"url", QString::fromStdString(base) + "/files/fox.jpg?sig=1"},
                          {"url_expires_at", kNow + 600},
                          {"expires_at", kNow + 7200}};
  records.insert("sessions",
                 QJsonArray{QJsonObject{{"session_id", "s1"}, {"title", "狐狸"}, {"last_active_at", kNow}}});
  records.insert("turns",
                 QJsonArray{QJsonObject{
                     {"turn_id", "t1"},
                     {"session_id", "s1"},
                     {"mode", "image"},
                     {"state", "completed"},
                     {"created_at", kNow - 60},
                     {"user", QJsonObject{{"text", "a red fox"}}},
                     {"slots", QJsonArray{QJsonObject{{"index", 0}, {"state", "completed"}, {"image", image}}}}}});
  return QJsonDocument(records).toJson(QJsonDocument::Compact).toStdString();
}

// A click at the widget's centre.
bool click(QWidget* widget) {
  const QPoint at = widget->mapToGlobal(widget->rect().center());
  return test::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

void shot(QWidget* window, const QString& name) {
  QCoreApplication::processEvents();
  window->repaint();
  EXPECT_TRUE(test::saveWindowScreenshot(window, QStringLiteral("ai/delivered"), name));
}

QString runText(const QString& program, const QStringList& arguments) {
  return QString::fromUtf8(runServing(program, arguments).output).trimmed();
}

TEST(AIDeliveredImageX11, TheDebugPageCopiesRefetchesAndSavesADeliveredJpeg) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xclip", "identify", "exiftool", "pngcheck", "xdotool");
  Delivered page(conversationWithAJpeg);
  QTemporaryDir folder;
  // The delivered JPEG, its XMP description written by exiftool.
  const QString tagged = folder.filePath(QStringLiteral("fox.jpg"));
  {
    QFile file(tagged);
    const QByteArray plain = jpegBytes();
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(plain) == plain.size());
  }
  ASSERT_EQ(runServing(QStringLiteral("exiftool"), {"-q", "-overwrite_original", "-XMP-dc:Description=test", tagged})
                .exitCode,
            0);
  QFile taggedFile(tagged);
  ASSERT_TRUE(taggedFile.open(QIODevice::ReadOnly));
  const QByteArray fox = taggedFile.readAll();
  page.serve("fox.jpg", fox, "image/jpeg");
  page.serve("fresh.png", fox, "image/jpeg");
  QGuiApplication::clipboard()->clear();

  AIPageDebugWindow window(*page.model);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kLongWait));
  finish(page.model->store().openSession(QStringLiteral("s1")));
  ASSERT_TRUE(waitUntil([&] { return window.copyButton()->isEnabled() && !window.deliveredImage()->pixmap().isNull(); },
                        kLongWait));
  shot(&window, QStringLiteral("x11-delivered"));

  // Copy: the JPEG and a PNG beside it on the clipboard.
  const auto copiedToasts = [&](std::size_t count) {
    return waitUntil([&] { return page.toasts().size() == count; }, kLongWait);
  };
  ASSERT_TRUE(click(window.copyButton()));
  ASSERT_TRUE(copiedToasts(1));
  EXPECT_EQ(page.toasts().back(), std::pair(AIToast::Kind::success, text("desktop.aiimage.toast.copied")));
  EXPECT_TRUE(clipboardTargets().contains(QStringLiteral("image/jpeg")));
  EXPECT_EQ(clipboardAs(QStringLiteral("image/jpeg")), fox);
  EXPECT_EQ(identified(clipboardAs(QStringLiteral("image/png"))), QStringLiteral("PNG 64x48"));
  shot(&window, QStringLiteral("x11-copied"));

  // The signed address expires (the service refuses it from now on): copied from the cache.
  page.server.set("/files/fox.jpg", test::FakeResponse::json(R"({"error":"expired"})", 403));
  page.clock.advance(std::chrono::seconds(601));
  QGuiApplication::clipboard()->clear();
  ASSERT_TRUE(click(window.copyButton()));
  ASSERT_TRUE(copiedToasts(1));
  EXPECT_EQ(clipboardAs(QStringLiteral("image/jpeg")), fox);
  EXPECT_EQ(page.requestsTo("/api/ai/images/img 7"), 0u);
  shot(&window, QStringLiteral("x11-expired-from-cache"));

  // Without the cache: the record once more for a fresh address, then the copy.
  page.liveCache.clearAll();
  QGuiApplication::clipboard()->clear();
  ASSERT_TRUE(click(window.copyButton()));
  ASSERT_TRUE(copiedToasts(2));
  EXPECT_EQ(page.requestsTo("/api/ai/images/img 7"), 1u);
  EXPECT_EQ(page.requestsTo("/files/fresh.png"), 1u);
  EXPECT_EQ(clipboardAs(QStringLiteral("image/jpeg")), fox);
  shot(&window, QStringLiteral("x11-refetched"));

  // The service answers the fresh address with a page of HTML: the failure toast, nothing copied.
  page.clock.advance(std::chrono::seconds(7));
  page.serve("fresh.png", "<!doctype html><html><body>Sign in</body></html>", "text/html");
  page.liveCache.clearAll();
  QGuiApplication::clipboard()->clear();
  ASSERT_TRUE(click(window.copyButton()));
  ASSERT_TRUE(copiedToasts(1));
  EXPECT_EQ(page.toasts().back(), std::pair(AIToast::Kind::error, text("desktop.aiimage.toast.copyFailed")));
  EXPECT_TRUE(window.notices()->text().contains(text("desktop.aiimage.toast.copyFailed")));
  EXPECT_FALSE(hasImageTarget(clipboardTargets()));
  shot(&window, QStringLiteral("x11-copy-failed"));

  // Save: the sheet opens for the image; its payload as PNG is written under the default name
  // with the XMP description kept.
  page.serve("fresh.png", fox, "image/jpeg");
  ASSERT_TRUE(click(window.saveButton()));
  ASSERT_TRUE(waitUntil([&] { return page.model->published().modal.has_value(); }, kLongWait));
  const auto* sheet = std::get_if<AIModal::Save>(&page.model->published().modal->sheet);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->sessionId, QStringLiteral("s1"));
  EXPECT_TRUE(window.notices()->text().contains(QStringLiteral("save:img 7")));
  shot(&window, QStringLiteral("x11-save-sheet"));
  const auto bytes = finish(imageData(QPointer(page.model.get()), sheet->image));
  ASSERT_TRUE(bytes);
  const AIDeliverableFormat delivered = deliverableFormat(sheet->image.format);
  const AISavePayload payload = finish(runOnCompressQueue([data = bytes->data, delivered] {
    return aiSavePayload(data, delivered, AISaveTarget::png, aiSaveCompressPreference());
  }));
  EXPECT_TRUE(payload.hasXMP);
  EXPECT_FALSE(payload.fellBack);
  const QString name =
      aiSaveFileName(QDateTime::currentDateTime(), saveExtension(payload.format), QTimeZone::systemTimeZone());
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Kelvane_AI_\\d{8}_\\d{6}\\.png$")).match(name).hasMatch())
      << name.toStdString();
  const auto written = KVSafeWriter().writeNew(payload.data, QUrl::fromLocalFile(folder.filePath(name)));
  ASSERT_TRUE(written);
  const QString path = written->writtenURL.toLocalFile();
  EXPECT_EQ(QFileInfo(path).fileName(), name);
  EXPECT_EQ(runServing(QStringLiteral("pngcheck"), {"-q", path}).exitCode, 0);
  EXPECT_EQ(runText(QStringLiteral("exiftool"), {"-s3", "-XMP-dc:Description", path}), QStringLiteral("test"));
}

}  // namespace
}  // namespace kelvane
