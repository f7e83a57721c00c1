// The vector files: the remembered source names under threads and at the limit, the stems and
// download names, the header check over committed fixtures (made and checked by
// make_vector_fixtures.sh with xmllint, rsvg-convert, Ghostscript, pdfinfo and qpdf), the notes,
// the summary line and the preferred format; and the cache's prefetch of a finished result against
// the fake server, where an HTML page and a PDF 1.7 served as files leave no entry behind.
#include "ai_vector_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "ai_image_cache.h"
#include "ai_vector_pasteboard.h"
#include "ai_vector_source_names.h"
#include "fake_ai_api.h"
#include "fake_api_qt.h"
#include "file_environment.h"
#include "l10n.h"
#include "locations.h"

namespace kelvane {
namespace {

// The initialiser runs during static initialisation, before main starts the tests, and that is
// what this constant is for. Nothing below reads its value.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

using namespace std::chrono_literals;
// Tests on a virtual clock start here. The value lies 100 000 000 s below the 1 900 000 000 used
// as expiresAt in the prefetch test, so the files there count as unexpired.
const WallTime kStart = WallTime{} + std::chrono::seconds(1'800'000'000);

// A missing fixture is reported by the expectation but does not stop the test: the caller goes on
// with empty data, so later failures in the same test may merely follow from that one.
QByteArray fixture(const char* name) {
  QFile file(QString::fromUtf8(test::location("KELVANE_SOURCE_DIR")) + QStringLiteral("/ai/vector/tests/fixtures/") +
             QString::fromLatin1(name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  return file.readAll();
}

// Unlike fixture(), an unreadable file yields empty bytes without a failure, and the comparison in
// the calling test decides what that means.
QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The order of the members matters. The initialiser of store calls path(), which needs the folder,
// and takes the clock, so both must be built before it; destruction runs the other way and ends
// the store first.
struct Names {
  QTemporaryDir folder;
  VirtualClock clock{kStart};
  // QTemporaryDir makes the outer folder but not AIImage inside it, so the first record has to
  // cope with a missing parent folder.
  QString path() const { return folder.path() + QStringLiteral("/AIImage/vector-source-names.json"); }
  AIVectorSourceNames store{path(), AIVectorSourceNames::kLimit, clock};
};

// Every step works with distinct times, so that which entry counts as the oldest does not depend
// on how ties are broken.
TEST(AIVectorSourceNames, TheLimitDropsExactlyTheOldestAndARerecordDropsNothing) {
  Names n;
  // Created with a folder that does not exist yet: nothing is read or made until the first record.
  EXPECT_FALSE(QFile::exists(n.path()));
  // Fills the store exactly to its limit: u0 is recorded at kStart, u1 one second later, and u499
  // at kStart + 499 s.
  for (int i = 0; i < 500; ++i) {
    // The recorded name carries a folder; the check of u7 below expects just the part after the
    // last slash, with its extension.
    n.store.record(QStringLiteral("u%1").arg(i), QStringLiteral("pictures/logo %1.png").arg(i));
    n.clock.advance(1s);
  }
  ASSERT_EQ(n.store.entries().size(), 500u);
  EXPECT_EQ(n.store.name(QStringLiteral("u7")), QStringLiteral("logo 7.png"));
  // A re-recorded id is replaced in place (and becomes the newest): nothing is dropped.
  n.store.record(QStringLiteral("u0"), QStringLiteral("again.svg.png"));
  // At this point u0 was the oldest of a full store. Counting the second record as an addition
  // would have pushed an entry out.
  EXPECT_EQ(n.store.entries().size(), 500u);
  EXPECT_EQ(n.store.name(QStringLiteral("u0")), QStringLiteral("again.svg.png"));
  // u0 now carries kStart + 500 s. One more second makes the next id strictly newer, which leaves
  // u1, at kStart + 1 s, as the entry to drop.
  n.clock.advance(1s);
  n.store.record(QStringLiteral("new"), QStringLiteral("new.png"));
  const auto entries = n.store.entries();
  EXPECT_EQ(entries.size(), 500u);
  EXPECT_FALSE(entries.contains(QStringLiteral("u1")));  // the oldest
  EXPECT_TRUE(entries.contains(QStringLiteral("u0")));
  EXPECT_TRUE(entries.contains(QStringLiteral("u2")));
  EXPECT_TRUE(entries.contains(QStringLiteral("new")));

  // Nothing worth a name is not recorded.
  for (const std::optional<QString>& name :
       {std::optional<QString>(), std::optional(QStringLiteral(" \n")), std::optional(QStringLiteral("..png")),
        std::optional(QStringLiteral("a/"))})
    n.store.record(QStringLiteral("skip"), name);
  // An empty id is refused as well, even with a usable name.
  n.store.record(QString(), QStringLiteral("x.png"));
  EXPECT_FALSE(n.store.name(QStringLiteral("skip")));
  // The refused records must not push anything out of the full store either.
  EXPECT_EQ(n.store.entries().size(), 500u);
}

// The store object exists before the file is written here, and the file is later replaced behind
// its back, so the test also shows that the store reads the file again instead of trusting names
// it holds in memory.
TEST(AIVectorSourceNames, AFileWrittenElsewhereIsCutAndADamagedOneReadsEmpty) {
  Names n;
  QDir().mkpath(QFileInfo(n.path()).path());
  // 520 entries, 20 over the limit, with ages 0 to 519 that all lie far before kStart. The extra
  // member x stands for data the store does not know.
  QJsonObject many;
  for (int i = 0; i < 520; ++i)
    many.insert(QStringLiteral("id%1").arg(i, 3, 10, QLatin1Char('0')),
                QJsonObject{{QStringLiteral("name"), QStringLiteral("n.png")}, {QStringLiteral("at"), i}, {"x", 1}});
  QFile file(n.path());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QJsonDocument(many).toJson());
  // Closing flushes the data; the store opens the same path on its own and would otherwise see a
  // partial file.
  file.close();
  // This makes 521 entries. The newest 500 are this one and 499 from the file, so the 21 oldest
  // go: id000 to id020.
  n.store.record(QStringLiteral("mine"), QStringLiteral("mine.png"));
  const auto entries = n.store.entries();
  EXPECT_EQ(entries.size(), 500u);
  EXPECT_FALSE(entries.contains(QStringLiteral("id020")));
  EXPECT_TRUE(entries.contains(QStringLiteral("id021")));
  // Only "name" and "at" are written.
  const QJsonObject written = QJsonDocument::fromJson(fileBytes(n.path())).object();
  EXPECT_EQ(written.value(QStringLiteral("id100")).toObject().keys(), (QStringList{"at", "name"}));

  // This is well-formed JSON, but the name of b is a number. One entry of the wrong type makes the
  // whole file read as empty, so the sound entry a is not found either.
  const QByteArray damaged = R"({"a": {"name": "a.png", "at": 1}, "b": {"name": 5, "at": 2}})";
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(damaged);
  file.close();
  EXPECT_FALSE(n.store.name(QStringLiteral("a")));
  // Forgetting changes nothing in the empty map, so the damaged file stays as it is.
  n.store.forget({QStringLiteral("a")});
  EXPECT_EQ(fileBytes(n.path()), damaged);
  n.store.record(QStringLiteral("c"), QStringLiteral("c.png"));
  // Just the new entry: neither a from the damaged file nor any of the 500 names stored earlier
  // comes back.
  EXPECT_EQ(n.store.entries().size(), 1u);
  // An id that is not stored may be passed along with one that is; it does not keep the other from
  // being removed.
  n.store.forget({QStringLiteral("c"), QStringLiteral("absent")});
  EXPECT_TRUE(n.store.entries().empty());
  EXPECT_EQ(QJsonDocument::fromJson(fileBytes(n.path())).object(), QJsonObject());
}

// The threads share one store and one file without any locking of their own, so the store itself
// has to keep each read, change and write together.
TEST(AIVectorSourceNames, EightThreadsRecordingAndForgettingLeaveSoundJson) {
  QTemporaryDir folder;
  const QString path = folder.path() + QStringLiteral("/vector-source-names.json");
  // 8 threads with 60 records each make 480 distinct ids against a limit of 40, so old entries are
  // dropped while other threads are writing.
  AIVectorSourceNames store(path, 40);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 60; ++i) {
        store.record(QStringLiteral("t%1-%2").arg(t).arg(i), QStringLiteral("%1.png").arg(i));
        // At i = 0 this asks for an id ending in -3 with a second hyphen, which was never
        // recorded; from i = 3 on it removes the thread's own entry of three rounds before, if the
        // limit has not dropped it already.
        if (i % 3 == 0) store.forget({QStringLiteral("t%1-%2").arg(t).arg(i - 3)});
        (void)store.name(QStringLiteral("t%1-%2").arg((t + 1) % 8).arg(i));
      }
    });
  // The file is read directly below, so all writers must have ended first.
  for (std::thread& thread : threads) thread.join();
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(fileBytes(path), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError);
  ASSERT_TRUE(document.isObject());
  // Which entries survive depends on the scheduling, so just the bounds are checked. The map
  // cannot end empty: the last forget of a thread, at i = 57, names its entry 54, and the records
  // of 58 and 59 follow it.
  EXPECT_LE(document.object().size(), 40);
  EXPECT_GT(document.object().size(), 0);
  for (const QJsonValue& value : document.object()) {
    EXPECT_TRUE(value.toObject().value(QStringLiteral("name")).isString());
    EXPECT_TRUE(value.toObject().value(QStringLiteral("at")).isDouble());
  }
  // No temporary file of the atomic writes is left beside it.
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"vector-source-names.json"});
}

TEST(AIVectorFileNames, StemsAndDownloadNames) {
  // An absent stem means that nothing usable is left and the caller needs a fallback name. Folders
  // go first, then a colon becomes a hyphen and control characters vanish, and just the last
  // extension is cut: "My Logo.final.png" keeps ".final". The leading dot of ".hidden" does not
  // start an extension.
  const struct {
    std::optional<QString> name;
    std::optional<QString> stem;
  } stems[] = {
      {QStringLiteral("a/b:c.png"), QStringLiteral("b-c")},
      {QStringLiteral("  ~/Pictures/My Logo.final.png \n"), QStringLiteral("My Logo.final")},
      {QStringLiteral("tab\there\x01.png"), QStringLiteral("tabhere")},
      {QStringLiteral("..png"), std::nullopt},
      {QStringLiteral("....."), std::nullopt},
      {QStringLiteral(".hidden"), QStringLiteral(".hidden")},
      {QStringLiteral(" "), std::nullopt},
      {QStringLiteral("dir/"), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : stems)
    EXPECT_EQ(sanitizedVectorSourceName(c.name), c.stem) << c.name.value_or("(none)").toStdString();

  const QTimeZone shanghai("Asia/Shanghai");
  // 22:13:20 UTC on 14 November 2023, which is 06:13:20 on the 15th in Shanghai. The two zones
  // give different dates, so a name made in the wrong zone shows at once.
  const QDateTime when = QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc());
  // With a usable stem the time does not appear in the name, and the extension of the source gives
  // way to that of the format.
  EXPECT_EQ(vectorFileName(QStringLiteral("a/b:c.png"), AIVectorFormat::eps, when, shanghai),
            QStringLiteral("b-c.eps"));
  // Three dots leave no stem, so the name is built from the time in the given zone.
  EXPECT_EQ(vectorFileName(QStringLiteral("..."), AIVectorFormat::pdf, when, shanghai),
            QStringLiteral("Kelvane_AI_Vector_20231115_061320.pdf"));
  EXPECT_EQ(vectorFileName(std::nullopt, AIVectorFormat::ai, when, QTimeZone::utc()),
            QStringLiteral("Kelvane_AI_Vector_20231114_221320.ai"));

  // 120 CJK characters (360 bytes) are cut so that even a numbered copy fits 255 bytes.
  const QString cjk = QString(120, QChar(0x56FE)) + QStringLiteral(".png");
  // The longest suffix allowed for, "-100000.svg", takes 11 of the 255 bytes and leaves 244. At 3
  // bytes a character that is 81 characters, or 243 bytes.
  const QString name = vectorFileName(cjk, AIVectorFormat::svg, when, shanghai);
  EXPECT_TRUE(name.endsWith(QStringLiteral(".svg")));
  EXPECT_TRUE(name.startsWith(QString(70, QChar(0x56FE))));
  // Takes off ".svg" to get the bare stem, which the next checks extend with numbers as copies of
  // the same name would be.
  const QString stem = name.chopped(4);
  EXPECT_LE((stem + QStringLiteral("-12.svg")).toUtf8().size(), 255);
  EXPECT_LE((stem + QStringLiteral("-100000.svg")).toUtf8().size(), 255);
  // One more character would give 246 + 11 = 257 bytes, so the stem is cut no shorter than it has
  // to be.
  EXPECT_GT((stem + QString(QChar(0x56FE)) + QStringLiteral("-100000.svg")).toUtf8().size(), 255);
  // A character of two UTF-16 units is never cut in half.
  // The budget of a pdf stem is 244 bytes: the emoji after 242 letters would end at 246, and it is
  // never cut in half.
  const QString emoji =
      QString(242, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("b.png");
  // The cut ends the stem there: the "b" after the emoji is not pulled forward, though one byte
  // would still fit.
  EXPECT_EQ(vectorFileName(emoji, AIVectorFormat::pdf, when, shanghai), QString(242, QLatin1Char('a')) + ".pdf");
}

TEST(AIVectorPayload, FixturesByFormat) {
  using F = AIVectorFormat;
  // The bytes are judged against the format they are wanted as, so one fixture appears in several
  // rows: drawing_14.pdf passes as pdf and fails as eps, while drawing_17.pdf is refused both as
  // pdf and as ai.
  const struct {
    const char* file;
    F format;
    bool matches;
  } cases[] = {
      {"drawing.svg", F::svg, true},      {"bom_crlf.svg", F::svg, true},       {"declared.svg", F::svg, true},
      {"upper_case.svg", F::svg, false},  {"comment_first.svg", F::svg, false}, {"spaces_300.svg", F::svg, false},
      {"error_page.html", F::svg, false}, {"drawing_14.pdf", F::pdf, true},     {"drawing.ai", F::ai, true},
      {"drawing_17.pdf", F::pdf, false},  {"drawing_17.pdf", F::ai, false},     {"drawing.eps", F::eps, true},
      {"drawing.eps", F::pdf, false},     {"drawing_14.pdf", F::eps, false},    {"drawing.svg", F::pdf, false},
      {"error_page.html", F::pdf, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vectorPayloadMatches(fixture(c.file), c.format), c.matches)
        << c.file << " as " << aiVectorFormatRaw(c.format).toStdString();

  // Form feed and vertical tab are not skipped; a signature cut short and empty data never match.
  EXPECT_FALSE(vectorPayloadMatches("\f<svg/>", F::svg));
  EXPECT_FALSE(vectorPayloadMatches("\v<svg/>", F::svg));
  // Space, tab, carriage return and line feed are skipped before an SVG.
  EXPECT_TRUE(vectorPayloadMatches(" \t\r\n<svg/>", F::svg));
  // A second byte order mark counts as content and is not skipped.
  EXPECT_FALSE(vectorPayloadMatches("\xEF\xBB\xBF\xEF\xBB\xBF<svg/>", F::svg));
  // The digit after the dot belongs to the signature, so seven bytes are not enough.
  EXPECT_FALSE(vectorPayloadMatches("%PDF-1.", F::pdf));
  EXPECT_FALSE(vectorPayloadMatches({}, F::eps));
  // Leading white space is tolerated for SVG but not for PDF, where the signature must be the
  // first bytes.
  EXPECT_FALSE(vectorPayloadMatches(" %PDF-1.4", F::pdf));
  // 252 spaces leave room for "<svg" inside the 256 bytes; 253 do not.
  EXPECT_TRUE(vectorPayloadMatches(QByteArray(252, ' ') + "<svg/>", F::svg));
  EXPECT_FALSE(vectorPayloadMatches(QByteArray(253, ' ') + "<svg/>", F::svg));
}

TEST(AIVectorSaveTexts, NotesSummaryMessageAndPreferredFormat) {
  using F = AIVectorFormat;
  // The first number counts translucent places and the second blurred ones, as the EPS keys below
  // show; the numbers differ so that a swap would be noticed.
  const AIVectorApprox both{2, 3};
  EXPECT_FALSE(vectorSaveNotes(F::eps, std::nullopt));
  EXPECT_FALSE(vectorSaveNotes(F::svg, both));
  EXPECT_EQ(vectorSaveNotes(F::pdf, both), (AIVectorText{QStringLiteral("desktop.aiimage.vector.save.pdfBlur"), {3}}));
  EXPECT_EQ(vectorSaveNotes(F::ai, both), (AIVectorText{QStringLiteral("desktop.aiimage.vector.save.pdfBlur"), {3}}));
  // Translucency alone gives no note for a PDF, however high its count.
  EXPECT_FALSE(vectorSaveNotes(F::pdf, AIVectorApprox{5, 0}));
  EXPECT_EQ(vectorSaveNotes(F::eps, both),
            (AIVectorText{QStringLiteral("desktop.aiimage.vector.save.epsBoth"), {2, 3}}));
  EXPECT_EQ(vectorSaveNotes(F::eps, AIVectorApprox{2, 0})->key,
            QStringLiteral("desktop.aiimage.vector.save.epsTranslucent"));
  EXPECT_EQ(vectorSaveNotes(F::eps, AIVectorApprox{0, 1})->key, QStringLiteral("desktop.aiimage.vector.save.epsBlur"));
  EXPECT_FALSE(vectorSaveNotes(F::eps, AIVectorApprox{0, 0}));

  AIImageInfo image;
  image.width = 1024;
  image.height = 768;
  // Without vector facts the line holds just the size of the image.
  EXPECT_EQ(vectorInfoLine(image), QStringLiteral("1024 \u00D7 768"));
  image.vector = AIVectorInfo{};
  image.vector->shapes = 9;
  // No SVG file is known yet, so its size counts as 0 bytes and is shown as the minimum of 1 KB.
  const AIVectorText oneKilobyte{QStringLiteral("desktop.aiimage.vector.card.info"), {9, 1}};
  const QString info = oneKilobyte.resolved();
  EXPECT_EQ(vectorInfoLine(image), QStringLiteral("1024 \u00D7 768 \u00B7 ") + info);  // a 0 by 0 canvas
  image.vector->canvas = {640, 480};
  // 1536 bytes are 1.5 KB, which rounds up to 2.
  image.vector->formats.svg = AIVectorFile{QStringLiteral("https://x/a.svg"), 1536, std::nullopt};
  const AIVectorText twoKilobytes{QStringLiteral("desktop.aiimage.vector.card.info"), {9, 2}};
  // Once the canvas has a size, it replaces the 1024 by 768 of the image.
  EXPECT_EQ(vectorInfoLine(image), QStringLiteral("640 \u00D7 480 \u00B7 ") + twoKilobytes.resolved());

  EXPECT_EQ(vectorSavedMessage(QStringLiteral("logo.svg"), 2048),
            l10n::localizedString(QStringLiteral("desktop.aiimage.vector.save.saved"),
                                  {QStringLiteral("logo.svg"), QStringLiteral("2 KB")}));

  QTemporaryDir folder;
  // A file of its own in the temporary folder keeps the test away from the user's settings.
  Preferences preferences(folder.path() + QStringLiteral("/Kelvane.conf"));
  EXPECT_FALSE(loadVectorFormatPreference(preferences));
  saveVectorFormatPreference(preferences, F::eps);
  EXPECT_EQ(preferences.string(QStringLiteral("ai.kelvane.aiimage.vectorFormat.v1")), QStringLiteral("eps"));
  EXPECT_EQ(loadVectorFormatPreference(preferences), F::eps);
  // A preferred format that is not on offer gives way to svg.
  EXPECT_EQ(vectorFormatIfAvailable(F::eps, {F::svg, F::pdf}), F::svg);
  EXPECT_EQ(vectorFormatIfAvailable(F::eps, {F::svg, F::eps}), F::eps);
  // With no preference the answer is svg even though the set does not hold it, so a caller cannot
  // take the result as proof that the format is available.
  EXPECT_EQ(vectorFormatIfAvailable(std::nullopt, {F::pdf, F::eps}), F::svg);
  // The stored text is matched by case: "EPS" is not read as eps but as no preference.
  preferences.setString(QStringLiteral("ai.kelvane.aiimage.vectorFormat.v1"), QStringLiteral("EPS"));
  EXPECT_FALSE(loadVectorFormatPreference(preferences));
  // Saving no format removes the key, and with it the unreadable value.
  saveVectorFormatPreference(preferences, std::nullopt);
  EXPECT_FALSE(preferences.contains(QStringLiteral("ai.kelvane.aiimage.vectorFormat.v1")));

  EXPECT_EQ(AIVectorFetchOutcome::failed(std::nullopt), AIVectorFetchOutcome::failed(std::nullopt));
  // Two outcomes of the same kind still differ when their images differ, and the next check shows
  // the same for their bytes.
  EXPECT_NE(AIVectorFetchOutcome::failed(image), AIVectorFetchOutcome::failed(std::nullopt));
  EXPECT_NE(AIVectorFetchOutcome::ok("a", image), AIVectorFetchOutcome::ok("b", image));
  EXPECT_NE(AIVectorFetchOutcome::broken(), AIVectorFetchOutcome::failed(std::nullopt));
}

TEST(AIVectorPrefetch, EveryFormatOnceAndBadFilesLeaveTheCache) {
  QTemporaryDir folder;
  test::FakeApiServer server;
  VirtualClock clock{kStart};
  const QString root = folder.path() + QStringLiteral("/AIImage");
  AIImageCache cache(root, 1 << 20, 50, AIImageFetcher::live(), clock);
  const auto url = [&](const std::string& path) { return QString::fromStdString(server.baseUrl() + path); };
  // Two of the four files must be refused: the PDF although its content type is right, and the
  // HTML page served as ai. The EPS comes without a stated type and is kept, so the bytes decide.
  server.set("/v/r1.svg", test::FakeResponse::bytes(fixture("bom_crlf.svg").toStdString(), "image/svg+xml"));
  server.set("/v/r1.pdf", test::FakeResponse::bytes(fixture("drawing_17.pdf").toStdString(), "application/pdf"));
  server.set("/v/r1.eps", test::FakeResponse::bytes(fixture("drawing.eps").toStdString()));
  server.set("/v/r1.ai", test::FakeResponse::bytes(fixture("error_page.html").toStdString(), "text/html"));

  AIImageInfo image;
  image.kind = QStringLiteral("vector");
  image.url = url("/v/r1.png");
  image.expiresAt = 1'900'000'000;
  image.vector = AIVectorInfo{};
  // The members are filled by position: svg, pdf, eps, ai. The requests checked below follow the
  // same order.
  image.vector->formats = {
      AIVectorFile{url("/v/r1.svg"), 200, std::nullopt}, AIVectorFile{url("/v/r1.pdf"), 2124, std::nullopt},
      AIVectorFile{url("/v/r1.eps"), 160, std::nullopt}, AIVectorFile{url("/v/r1.ai"), 2124, std::nullopt}};

  // Not ready, or without vector facts: nothing is fetched.
  AIImageInfo pending = image;
  pending.status = QStringLiteral("pending");
  test::finish(cache.prefetchVectorFiles(pending, QStringLiteral("s1")));
  AIImageInfo raster = image;
  raster.vector.reset();
  test::finish(cache.prefetchVectorFiles(raster, QStringLiteral("s1")));
  EXPECT_TRUE(server.paths().empty());

  test::finish(cache.prefetchVectorFiles(image, QStringLiteral("s1")));
  // One request for each format. The picture at image.url is not part of this prefetch.
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"/v/r1.svg", "/v/r1.pdf", "/v/r1.eps", "/v/r1.ai"}));
  const auto index = cache.indexSnapshot();
  // The index is keyed by the last part of the URL path, so the four files of one result stay
  // apart by their extensions.
  std::set<QString> names;
  for (const auto& [name, entry] : index) {
    names.insert(name);
    EXPECT_EQ(entry.sessionId, QStringLiteral("s1"));
    EXPECT_EQ(entry.expiresAt, 1'900'000'000);
  }
  EXPECT_EQ(names, (std::set<QString>{QStringLiteral("r1.svg"), QStringLiteral("r1.eps")}));
  // The bad files are gone from the folder too, not only from the index.
  EXPECT_EQ(QDir(root + QStringLiteral("/img")).entryList(QDir::Files | QDir::Hidden),
            (QStringList{"r1.eps", "r1.svg"}));
  EXPECT_EQ(cachedVectorFormats(image, cache), (std::set<AIVectorFormat>{AIVectorFormat::svg, AIVectorFormat::eps}));

  // A second prefetch fetches only what is missing, and a fixed file stays.
  server.set("/v/r1.pdf", test::FakeResponse::bytes(fixture("drawing_14.pdf").toStdString(), "application/pdf"));
  // An error status this time instead of a wrong body; it must leave no entry either.
  server.set("/v/r1.ai", test::FakeResponse::json("{}", 503));
  test::finish(cache.prefetchVectorFiles(image, QStringLiteral("s1")));
  // Four requests from the first run and two from this one: svg and eps came from the cache, while
  // a refused file is asked for again.
  EXPECT_EQ(server.paths().size(), 6u);
  EXPECT_EQ(server.paths()[4], "/v/r1.pdf");
  EXPECT_EQ(server.paths()[5], "/v/r1.ai");
  const std::set<AIVectorFormat> three{AIVectorFormat::svg, AIVectorFormat::pdf, AIVectorFormat::eps};
  EXPECT_EQ(cachedVectorFormats(image, cache), three);
  EXPECT_EQ(fileBytes(root + QStringLiteral("/img/r1.pdf")), fixture("drawing_14.pdf"));
}

// The fake service's files of a finished vectorisation: an error page under an SVG's name and a PDF
// 1.7 are not kept.
TEST(AIVectorPrefetch, TheFakeServicesFiles) {
  QTemporaryDir folder;
  test::FakeApiServer server;
  test::FakeAIApi service(server);
  AIImageCache cache(folder.path(), 1 << 20, 50, AIImageFetcher::live());
  const auto url = [&](const char* name) {
    return QString::fromStdString(server.baseUrl()) + QStringLiteral("/_fake/ai/files/vector/") + QLatin1String(name);
  };
  AIImageInfo image;
  image.kind = QStringLiteral("vector");
  // The cache is built without a virtual clock here, so the expiry is set a day ahead of the real
  // time.
  image.expiresAt = QDateTime::currentSecsSinceEpoch() + 86400;
  image.vector = AIVectorInfo{};
  // The stated sizes are 0, which keeps no file from being fetched or stored.
  image.vector->formats = {
      AIVectorFile{url("page.svg"), 0, std::nullopt}, AIVectorFile{url("newer.pdf"), 0, std::nullopt},
      AIVectorFile{url("logo.eps"), 0, std::nullopt}, AIVectorFile{url("logo.ai"), 0, std::nullopt}};
  test::finish(cache.prefetchVectorFiles(image, std::nullopt));
  EXPECT_EQ(server.paths().size(), 4u);
  EXPECT_EQ(cachedVectorFormats(image, cache), (std::set<AIVectorFormat>{AIVectorFormat::eps, AIVectorFormat::ai}));
  // The two refused formats now point to other files, while eps and ai keep their URLs and are
  // already cached.
  image.vector->formats.svg->url = url("logo.svg");
  image.vector->formats.pdf->url = url("logo.pdf");
  test::finish(cache.prefetchVectorFiles(image, std::nullopt));
  EXPECT_EQ(cachedVectorFormats(image, cache).size(), 4u);
  // 4 + 2: just the two changed URLs are requested.
  EXPECT_EQ(server.paths().size(), 6u);
}

}  // namespace
}  // namespace kelvane
