// The actions on a delivered image over the view model, against the fake cloud image service with
// the program's live client and a cache with the live fetcher: the bytes through the cache, the
// record fetched again for an expired address, bytes that are no image, local files, the copy's
// failure toast, the report with its trimmed note, its toasts and the sheet, and the save sheet.
#include "ai_delivered_image.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ai_delivered_fixture.h"
#include "fake_ai_api.h"
#include "file_environment.h"
#include "l10n.h"
#include "preferences.h"

namespace kelvane {
namespace {

// Runs imageData, copyImage, reportImage and presentSave against a server of each page's own, so
// request counts start at zero. A load takes the cached copy or a working address, or else asks
// for the record again, and ends in image bytes or an AIClientError; copying and reporting turn
// their outcome into a toast. Bytes alone cannot tell a cached copy from a second download, so the
// tests also count requests and read the cache's index. Expiry times are set around kNow and hold
// only until a test advances the clock.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

using test::Delivered;
using test::finish;
using test::jqCanonical;
using test::kNow;
using test::pngBytes;
using test::text;

TEST(AIDeliveredImage, AReportSendsTheTrimmedNoteClosesTheSheetAndARefusalKeepsIt) {
  struct Case {
    const char* name;
    const char* imageId;
    // The target as sent, with the space in the id still escaped; the path that requestsTo()
    // compares is the decoded one.
    const char* target;
    const char* note;
    const char* body;  // as jq prints it
    bool taken;
  };
  // The first note trims to nothing, so the key is left out of the body instead of being sent
  // empty. The second loses only its ends and keeps the spaces between the words. The third id is
  // in no record, so the service refuses the report.
  const std::vector<Case> cases{
      {"a note of spaces and line breaks is no note", "img 7", "/api/ai/images/img%207/report", " \n\t  \r\n",
       R"({"reason":"violence"})", true},
      {"a note is trimmed at both ends", "img 7", "/api/ai/images/img%207/report", "\n  画面 令人 不适 \n",
       R"({"note":"画面 令人 不适","reason":"violence"})", true},
      {"an image the service does not know", "img 8", "/api/ai/images/img%208/report", "", R"({"reason":"violence"})",
       false},
  };
  for (const Case& c : cases) {
    // A new page per case, so that no toast, sheet or request carries over into the next one.
    Delivered page;
    const QString imageId = QString::fromUtf8(c.imageId);
    const AIModal sheet{AIModal::Report{imageId}};
    page.model->publish([&](AIImageViewModel::Published& state) { state.modal = sheet; });
    const bool taken =
        finish(reportImage(QPointer(page.model.get()), imageId, QStringLiteral("violence"), QString::fromUtf8(c.note)));
    EXPECT_EQ(taken, c.taken) << c.name;
    const auto reports = page.reports();
    // Stops the test here if no report arrived, since reports[0] is read next.
    ASSERT_EQ(reports.size(), 1u) << c.name;
    EXPECT_EQ(reports[0].method, "POST") << c.name;
    EXPECT_EQ(reports[0].target, c.target) << c.name;
    EXPECT_EQ(jqCanonical(reports[0].body), c.body) << c.name;
    if (c.taken) {
      EXPECT_FALSE(page.model->published().modal) << c.name;
      EXPECT_EQ(page.toasts(), (std::vector<std::pair<AIToast::Kind, QString>>{
                                   {AIToast::Kind::success, text("desktop.aiimage.toast.reported")}}))
          << c.name;
    } else {
      // Compared as a whole: the sheet is still open and still for the same image.
      EXPECT_EQ(page.model->published().modal, sheet) << c.name;
      EXPECT_EQ(page.toasts(), (std::vector<std::pair<AIToast::Kind, QString>>{
                                   {AIToast::Kind::error, text("desktop.aiimage.toast.reportFailed")}}))
          << c.name;
    }
  }
}

TEST(AIDeliveredImage, ReportToastsLastFourAndSixSecondsAndAGoneModelReportsNothing) {
  Delivered page;
  EXPECT_TRUE(finish(reportImage(QPointer(page.model.get()), QStringLiteral("img 7"), QStringLiteral("other"), {})));
  // From here the service answers with status 500, which gives the second report its error toast.
  page.api.mode("status=500;error=internal");
  EXPECT_FALSE(finish(reportImage(QPointer(page.model.get()), QStringLiteral("img 7"), QStringLiteral("other"), {})));
  ASSERT_EQ(page.toasts().size(), 2u);
  // Both toasts were pushed at the same virtual moment. At 3999 ms both are shown, at 4000 the
  // success toast goes, and at 6000 (3999 + 1 + 2000) the error toast goes.
  page.clock.advance(std::chrono::milliseconds(3999));
  EXPECT_EQ(page.toasts().size(), 2u);
  page.clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(page.toasts(), (std::vector<std::pair<AIToast::Kind, QString>>{
                               {AIToast::Kind::error, text("desktop.aiimage.toast.reportFailed")}}));
  page.clock.advance(std::chrono::milliseconds(2000));
  EXPECT_TRUE(page.toasts().empty());

  // The page closed while the report was on its way: nothing is touched.
  page.api.mode("off");
  // Becomes null by itself when the model is destroyed, which is how the report can tell that the
  // page is gone.
  QPointer<AIImageViewModel> gone(page.model.get());
  // A QCoro task starts running when it is called, so the report is already under way when the
  // model is reset on the next line.
  QCoro::Task<bool> pending = reportImage(gone, QStringLiteral("img 7"), QStringLiteral("other"), {});
  page.model.reset();
  // The failure mode is off again, so the false result comes from the missing model and not from
  // the service.
  EXPECT_FALSE(finish(std::move(pending)));
}

TEST(AIDeliveredImage, AnUnexpiredAddressGoesThroughTheCacheAndAnExpiredOneUsesTheCachedCopy) {
  Delivered page;
  const QByteArray red = pngBytes(qRgb(200, 0, 0));
  page.serve("a.png", red);
  // kNow + 1 is the earliest expiry that still counts as working; the loop further down shows that
  // kNow itself is already expired.
  const AIImageInfo fresh = page.record("img 1", page.address("a.png"), kNow + 1);
  for (int round = 0; round < 2; ++round) {
    const auto loaded = page.load(fresh);
    ASSERT_TRUE(loaded) << describe(loaded.error()).toStdString();
    EXPECT_EQ(loaded->data, red);
  }
  EXPECT_EQ(page.requestsTo("/files/a.png"), 1u) << "the second load is served from disk";
  // The index key is the file name without the signature, so a newly signed address of the same
  // file finds the same copy.
  ASSERT_TRUE(page.liveCache.indexSnapshot().contains(QStringLiteral("a.png")));
  // The entry takes the image's own expiry from the record (kNow + 3600), not that of the signed
  // address (kNow + 1).
  EXPECT_EQ(page.liveCache.indexSnapshot().at(QStringLiteral("a.png")).expiresAt, kNow + 3600);

  // Expired (the signed address works up to the second before urlExpiresAt): the cached copy, no
  // request at all, the address itself not even asked for.
  page.server.clear("/files/a.png");
  // Counts requests of every kind, so that fetching the record again would be noticed as well as a
  // download.
  const std::size_t before = page.server.requests().size();
  for (qint64 expiry : {kNow, kNow - 60}) {
    const auto cached = page.load(page.record("img 1", page.address("a.png"), expiry));
    ASSERT_TRUE(cached) << expiry;
    EXPECT_EQ(cached->data, red) << expiry;
  }
  EXPECT_EQ(page.server.requests().size(), before);
}

TEST(AIDeliveredImage, AnExpiredAddressWithoutACopyFetchesTheRecordOnceForAFreshOne) {
  Delivered page;
  const QByteArray blue = pngBytes(qRgb(0, 0, 200));
  page.serve("fresh.png", blue);
  // The old address would still deliver an image, in another colour, so using it could not pass
  // unnoticed.
  page.serve("old.png", pngBytes(qRgb(9, 9, 9)));
  const auto loaded = page.load(page.record("img 7", page.address("old.png"), kNow - 1));
  ASSERT_TRUE(loaded) << describe(loaded.error()).toStdString();
  EXPECT_EQ(loaded->data, blue);
  EXPECT_EQ(page.requestsTo("/api/ai/images/img 7"), 1u);
  EXPECT_EQ(page.requestsTo("/files/old.png"), 0u) << "an expired signed address is never tried";
  EXPECT_EQ(page.requestsTo("/files/fresh.png"), 1u);
  ASSERT_TRUE(page.liveCache.indexSnapshot().contains(QStringLiteral("fresh.png")));
  // The record passed in said kNow + 3600; the later value can only come from the record fetched
  // again.
  EXPECT_EQ(page.liveCache.indexSnapshot().at(QStringLiteral("fresh.png")).expiresAt, kNow + 7200)
      << "the fresh record's expiry";

  // A failed download is not tried again, and not fetched as a record a second time.
  page.server.clear("/files/fresh.png");
  // This address is signed sig=1 while the copy was stored from sig=2. Both lead to the same
  // entry, because the signature is not part of the key.
  page.liveCache.remove(page.address("fresh.png"));
  // With no address at all, the load goes straight to the record.
  EXPECT_FALSE(page.load(page.record("img 7", std::nullopt, std::nullopt)));
  // The counts include the first load: one more record request and one more download attempt, then
  // the load gives up.
  EXPECT_EQ(page.requestsTo("/api/ai/images/img 7"), 2u);
  EXPECT_EQ(page.requestsTo("/files/fresh.png"), 2u);
}

TEST(AIDeliveredImage, AddressesTheServiceMayNotGiveCountAsNoneAndAFreshRecordWithoutOneHasExpired) {
  struct Case {
    const char* name;
    const char* imageId;
    // The address in the record handed to the load, before any fresh record is fetched.
    std::optional<QString> url;
    std::optional<int> status;  // none: the fresh record's bytes
  };
  QTemporaryDir folder;
  // A real, readable image in a colour used nowhere else here, so that bytes read from it would be
  // recognised.
  const QString localFile = folder.filePath(QStringLiteral("local.png"));
  const QByteArray green = pngBytes(qRgb(0, 200, 0));
  {
    QFile file(localFile);
    // The enclosing block closes the file, which puts the bytes on disk before any case could read
    // them.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(green) == green.size());
  }
  // The first and last cases end without a usable address even after the fresh record, hence the
  // 410. The middle two ignore the address they were given and load fresh.png. Plain http itself
  // is no obstacle for this machine: the fake server's own addresses use it.
  const std::vector<Case> cases{
      {"no address", "img gone", std::nullopt, 410},
      {"a local file in a service record", "img 7", QUrl::fromLocalFile(localFile).toString(), std::nullopt},
      {"plain http away from this machine", "img 7", QStringLiteral("http://example.com/a.png"), std::nullopt},
      {"a local file in the fresh record", "img local", std::nullopt, 410},
  };
  for (const Case& c : cases) {
    Delivered page;
    page.serve("fresh.png", pngBytes(qRgb(0, 0, 200)));
    const auto loaded = page.load(page.record(c.imageId, c.url, std::nullopt));
    // Exactly one in every case: the unusable address leads to the record, and a fresh record
    // without a usable one is not asked for again.
    EXPECT_EQ(page.requestsTo("/api/ai/images/" + std::string(c.imageId)), 1u) << c.name;
    if (c.status) {
      ASSERT_FALSE(loaded) << c.name;
      EXPECT_EQ(loaded.error().kind, AIClientError::Kind::api) << c.name;
      EXPECT_EQ(loaded.error().status, *c.status) << c.name;
      // The service did answer with a record, so the load itself reports the missing address in
      // the form of an expired image.
      AIErrorBody expired;
      expired.error = QStringLiteral("image_expired");
      EXPECT_EQ(loaded.error().body, expired) << c.name;
    } else {
      ASSERT_TRUE(loaded) << c.name;
      EXPECT_NE(loaded->data, green) << c.name;
    }
    // Holds for both outcomes: fresh.png is the one possible entry, and a failed load adds none.
    EXPECT_TRUE(page.liveCache.indexSnapshot().size() <= 1u) << c.name;
  }

  // The program's own record of a local file: read from disk, never entering the cache.
  Delivered page;
  // The same kind of address that was ignored above is accepted here, because the origin says the
  // program made the record itself.
  const auto local = page.load(page.record("img 7", QUrl::fromLocalFile(localFile).toString(), std::nullopt),
                               AIImageRecordOrigin::application);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->data, green);
  EXPECT_TRUE(page.server.requests().empty());
  EXPECT_TRUE(page.liveCache.indexSnapshot().empty());
  EXPECT_FALSE(page.load(
      page.record("img 7", QUrl::fromLocalFile(folder.filePath(QStringLiteral("gone.png"))).toString(), std::nullopt),
      AIImageRecordOrigin::application))
      << "a local file that cannot be read";
}

TEST(AIDeliveredImage, BytesThatAreNoImageFailTheLoadLeaveTheCacheAndTheCopyShowsItsFailure) {
  Delivered page;
  page.serve("portal.png", "<!doctype html><html><body>Sign in to the Wi-Fi</body></html>", "text/html");
  // The address is still valid, so the failure comes from the content and not from an expiry.
  const AIImageInfo image = page.record("img 1", page.address("portal.png"), kNow + 600);
  const auto loaded = page.load(image);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, AIClientError::Kind::decode);
  // The index and the file on disk are checked as well, so neither an entry without a file nor a
  // file without an entry can remain.
  EXPECT_FALSE(page.liveCache.isCached(page.address("portal.png")));
  EXPECT_TRUE(page.liveCache.indexSnapshot().empty());
  EXPECT_FALSE(QFile::exists(page.liveCache.root() + QStringLiteral("/img/portal.png")));

  // The copy: the same failure, the error toast for 6 seconds, nothing else.
  finish(copyImage(QPointer(page.model.get()), image));
  EXPECT_EQ(page.toasts(), (std::vector<std::pair<AIToast::Kind, QString>>{
                               {AIToast::Kind::error, text("desktop.aiimage.toast.copyFailed")}}));
  EXPECT_EQ(page.requestsTo("/files/portal.png"), 2u) << "the bad copy was not kept";
  // A different failure, an image without any address, leads to the same toast. The clock has not
  // moved since the first one, so both disappear together at 6000 ms.
  finish(copyImage(QPointer(page.model.get()), page.record("img gone", std::nullopt, std::nullopt)));
  EXPECT_EQ(page.toasts().size(), 2u);
  page.clock.advance(std::chrono::milliseconds(5999));
  EXPECT_EQ(page.toasts().size(), 2u);
  page.clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(page.toasts().empty());

  // Near misses: nothing at all, a GIF signature cut before its version, a RIFF container of
  // another kind, and only the first half of the PNG signature.
  for (const char* bytes : {"", "GIF8", "RIFF0000WEBX", "\x89PNG"})
    EXPECT_EQ(sniffImageType(QByteArray(bytes)), std::nullopt) << bytes;
  EXPECT_EQ(sniffImageType(pngBytes(qRgb(1, 2, 3))), QStringLiteral("image/png"));
  // The four size bytes are added separately, because a zero byte inside the literal would end the
  // string there. Their value does not matter to the type.
  EXPECT_EQ(sniffImageType(QByteArray("RIFF") + QByteArray(4, '\0') + "WEBPVP8 "), QStringLiteral("image/webp"));
  EXPECT_EQ(sniffImageType(QByteArray("GIF89a\1\0")), QStringLiteral("image/gif"));
  EXPECT_EQ(sniffImageType(QByteArray("\xff\xd8\xff\xe0")), QStringLiteral("image/jpeg"));
}

TEST(AIDeliveredImage, TheSaveSheetOpensForTheImageInTheOpenConversationAndClosesTheLightbox) {
  Delivered page;
  // Nothing is served at this address: presenting the sheet needs only the record, not the bytes.
  const AIImageInfo image = page.record("img 1", page.address("a.png"), kNow + 600);
  page.model->publish([](AIImageViewModel::Published& state) {
    state.lightbox = AILightboxState{QStringLiteral("t1"), 1};
  });
  presentSave(*page.model, image);
  EXPECT_FALSE(page.model->published().lightbox);
  // No conversation is open yet, so the sheet carries no session id.
  EXPECT_EQ(page.model->published().modal, (AIModal{AIModal::Save{image, std::nullopt}}));
  finish(page.model->store().openSession(QStringLiteral("s1")));
  ASSERT_EQ(page.model->store().currentSessionId(), QStringLiteral("s1"));
  // The first sheet is still open; presenting again replaces it with one that names the open
  // conversation.
  presentSave(*page.model, image);
  EXPECT_EQ(page.model->published().modal, (AIModal{AIModal::Save{image, QStringLiteral("s1")}}));
  EXPECT_EQ(page.model->published().modal->id(), QStringLiteral("save:img 1"));
}

}  // namespace
}  // namespace kelvane
