// The background history on a temporary data folder: adding, trimming, applying and removing
// pictures through the editor; reading an index written by hand, tampered with or shared by two
// editors; the custom gradient preference. jq checks every index written.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>

#include "background_history.h"
#include "desktop_testing.h"
#include "editor_fixture.h"
#include "preferences.h"

namespace kelvane::cutout {
namespace {

// These tests drive the background history both through editor models and directly through its
// store, on a real folder. The fixture gives the models of one test a shared store, so two models
// know of each other's changes through the index on disk. A test either saves pictures among the
// sources and adds them, or writes the index by hand before something reads it. Results are
// compared in memory and then on disk, where jq parses the index independently. Pictures arrive
// later from the thread pool, so checks on them have to wait.
const bool kApplication = kelvane::test::addApplicationEnvironment<QGuiApplication>(
    "cutout_background_history_test", [] { kelvane::test::programHome(); });

using kelvane::test::waitUntil;

// QUuid prints lower case, and the tests compare ids and file names as exact strings, so the
// upper-casing matters. The tampering test expects an entry spelled in lower case to be dropped.
QString canonical(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

class BackgroundHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sources.isValid());
    folder = cutoutBackgroundsFolder();
    // The folder path is the same for each test, so anything left there would be read as history
    // by the next model.
    QDir(folder).removeRecursively();
    store = std::make_shared<const CutoutBackgroundHistory>();
  }
  void TearDown() override {
    // The order matters: the models go first, then the pool is drained, and only then is the
    // folder removed, so that no decode still reads a file that is being deleted.
    models.clear();
    QThreadPool::globalInstance()->waitForDone();
    QDir(folder).removeRecursively();
  }

  // The vector holds pointers, so a returned reference stays valid when a second model is added.
  // It ends when TearDown clears the vector.
  CutoutEditorModel& newModel() {
    models.push_back(CutoutEditorModel::create(test::solidPicture(16, 16, Qt::red),
                                               test::alphaPicture(16, 16, [](int, int) { return 255; }),
                                               monotonicSeconds(), store));
    return *models.back();
  }
  // A picture file of `colour` named `name` among the sources.
  QString picture(const QString& name, QColor colour = Qt::blue, const char* format = "PNG") {
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = sources.filePath(name);
    // The format is given apart from the name, so the extension need not match the content:
    // "noextension" and "25th.WebP" both hold PNG data.
    EXPECT_TRUE(image.save(path, format)) << name.toStdString();
    return path;
  }
  QString index() const { return QDir(folder).filePath(QStringLiteral("index.json")); }
  QByteArray indexText() const {
    QFile file(index());
    // A missing index and an empty one both read as an empty array here.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Writes an index by hand (indented, so that a rewrite shows) with a file for each entry.
  std::vector<CutoutBackgroundEntry> writeIndex(int count, bool files = true) {
    QDir().mkpath(folder);
    std::vector<CutoutBackgroundEntry> entries;
    QJsonArray array;
    for (int i = 0; i < count; ++i) {
      const QUuid id = QUuid::createUuid();
      entries.push_back({id, canonical(id) + ".png"});
      array.append(QJsonObject{{"id", canonical(id)}, {"filename", entries.back().filename}});
      // The red value identifies the entry: number 1 is QColor(8, 0, 0), which the apply test
      // looks for. The largest count used is 30, so red stops at 232. QFile::copy does not
      // overwrite, but the fresh id makes a new name each time.
      if (files)
        QFile::copy(picture(QStringLiteral("p%1.png").arg(i), QColor(i * 8, 0, 0)),
                    QDir(folder).filePath(entries.back().filename));
    }
    QFile file(index());
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // WriteOnly truncates, so a second call replaces the earlier index. The file is flushed and
    // closed by its destructor on return, before the caller reads it.
    file.write(QJsonDocument(array).toJson(QJsonDocument::Indented));
    return entries;
  }
  bool exists(const CutoutBackgroundEntry& entry) const { return QFile::exists(QDir(folder).filePath(entry.filename)); }
  // The index read back by jq, one "id filename" line per entry.
  QStringList jqLines() const {
    QProcess jq;
    jq.start(QStringLiteral("jq"), {QStringLiteral("-r"), QStringLiteral(".[] | .id + \" \" + .filename"), index()});
    // A failure gives a marker line instead of an empty list, which could pass for an empty
    // history.
    if (!jq.waitForFinished(20000) || jq.exitCode() != 0) return {QStringLiteral("jq failed")};
    return QString::fromUtf8(jq.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  }
  // Builds the same "id filename" lines as jqLines, so one comparison covers both content and
  // order.
  QStringList listed(const std::vector<CutoutBackgroundEntry>& history) const {
    QStringList lines;
    for (const auto& e : history) lines << canonical(e.id) + ' ' + e.filename;
    return lines;
  }

  QTemporaryDir sources;
  QString folder;
  std::shared_ptr<const CutoutBackgroundHistory> store;
  std::vector<std::unique_ptr<CutoutEditorModel>> models;
};

TEST_F(BackgroundHistoryTest, AddingCopiesFirstAppliesAndTrimsToTwentyFour) {
  KELVANE_REQUIRE_TOOLS("jq");
  CutoutEditorModel& model = newModel();
  ASSERT_TRUE(model.addBackgroundPicture(picture("Photo.JPG", Qt::green, "JPG")));
  const CutoutBackgroundEntry first = model.backgroundHistory().front();
  // The stored name is the id plus the source's extension in lower case: "Photo.JPG" becomes
  // "<id>.jpg".
  EXPECT_EQ(first.filename, canonical(first.id) + ".jpg");
  // The entry is listed as soon as the call returns, but the background changes only once the
  // picture is decoded. The thumbnail is waited for separately.
  ASSERT_TRUE(waitUntil([&] { return model.background().kind == CutoutEditorBackground::Kind::image; }));
  EXPECT_EQ(model.currentBackgroundEntryID(), first.id);
  EXPECT_EQ(model.background().image->size(), QSize(40, 20));
  ASSERT_TRUE(waitUntil([&] { return model.backgroundThumbs().contains(first.id); }));
  EXPECT_EQ(model.backgroundThumbs().value(first.id)->size(), QSize(40, 20)) << "never enlarged";

  ASSERT_TRUE(model.addBackgroundPicture(picture("noextension")));
  EXPECT_EQ(model.backgroundHistory().front().filename, canonical(model.backgroundHistory().front().id) + ".img");
  // Two pictures are there already, so 22 more make exactly 24 and the first must still exist. The
  // next one pushes it out.
  for (int i = 0; i < 22; ++i) ASSERT_TRUE(model.addBackgroundPicture(picture(QStringLiteral("n%1.png").arg(i))));
  ASSERT_EQ(model.backgroundHistory().size(), 24u);
  EXPECT_TRUE(exists(first));
  ASSERT_TRUE(model.addBackgroundPicture(picture("25th.WebP")));
  EXPECT_EQ(model.backgroundHistory().size(), 24u);
  EXPECT_FALSE(exists(first)) << "the oldest picture goes";
  EXPECT_TRUE(model.backgroundHistory().front().filename.endsWith(".webp"));
  EXPECT_EQ(jqLines(), listed(model.backgroundHistory()));
  EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 25) << "24 pictures and the index";
}

TEST_F(BackgroundHistoryTest, ApplyingMovesToFrontAndOnlyTheLatestApplyCounts) {
  KELVANE_REQUIRE_TOOLS("jq");
  const auto entries = writeIndex(4);
  CutoutEditorModel& model = newModel();
  ASSERT_EQ(model.backgroundHistory(), entries);
  const QByteArray handWritten = indexText();
  model.applyBackgroundEntry(entries[0]);
  EXPECT_EQ(indexText(), handWritten) << "applying the first writes nothing";
  // The move happens in the call itself, before the picture is decoded: the order goes from 0, 1,
  // 2, 3 to 2, 0, 1, 3.
  model.applyBackgroundEntry(entries[2]);
  EXPECT_EQ(model.backgroundHistory().front(), entries[2]);
  EXPECT_EQ(jqLines(), listed(model.backgroundHistory()));
  // Two quick applies: the second wins whichever decode ends last.
  model.applyBackgroundEntry(entries[3]);
  model.applyBackgroundEntry(entries[1]);
  ASSERT_TRUE(waitUntil([&] { return model.currentBackgroundEntryID() == entries[1].id; }));
  // Lets a late decode of entries[3] finish and deliver its result. If that result still counted,
  // the current id would change here.
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  EXPECT_EQ(model.currentBackgroundEntryID(), entries[1].id);
  EXPECT_EQ(model.background().image->pixelColor(0, 0), QColor(8, 0, 0));
  EXPECT_EQ(model.backgroundHistory().front(), entries[1]);

  // Removing the current entry keeps the picture behind the subject.
  const Picture shown = model.background().image;
  // Without this wait the thumbnail might not exist yet, and the check that removal drops it would
  // prove nothing.
  ASSERT_TRUE(waitUntil([&] { return model.backgroundThumbs().contains(entries[1].id); }));
  model.removeBackgroundEntry(entries[1].id);
  EXPECT_EQ(model.background().image, shown);
  EXPECT_FALSE(model.currentBackgroundEntryID());
  EXPECT_FALSE(exists(entries[1]));
  EXPECT_FALSE(model.backgroundThumbs().contains(entries[1].id));
  EXPECT_EQ(model.backgroundHistory().size(), 3u);
}

TEST_F(BackgroundHistoryTest, ReadingDropsMissingTrimsAndRewrites) {
  KELVANE_REQUIRE_TOOLS("jq");
  auto entries = writeIndex(30);
  // Of 30 entries the first 24 stay, in order. The last six lose their files as well as their
  // place in the index.
  EXPECT_EQ(store->load(), std::vector(entries.begin(), entries.begin() + 24));
  for (int i = 24; i < 30; ++i) EXPECT_FALSE(exists(entries[size_t(i)])) << i;
  EXPECT_EQ(jqLines().size(), 24);

  entries = writeIndex(3);
  QFile::remove(QDir(folder).filePath(entries[1].filename));
  EXPECT_EQ(store->load(), (std::vector{entries[0], entries[2]}));
  EXPECT_EQ(jqLines(), listed({entries[0], entries[2]}));

  QFile(index()).remove();
  EXPECT_TRUE(store->load().empty());
  QFile bad(index());
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  // Valid JSON, but an object where a list is expected.
  bad.write("{\"not\": \"a list\"}");
  bad.close();
  EXPECT_TRUE(store->load().empty());
  EXPECT_EQ(indexText(), "{\"not\": \"a list\"}") << "an unreadable index is left as it is";
}

TEST_F(BackgroundHistoryTest, TamperedEntriesAreDroppedWithoutTouchingFiles) {
  KELVANE_REQUIRE_TOOLS("jq");
  const auto good = writeIndex(1);
  QTemporaryDir outside;
  const QString canary = outside.filePath("canary.png");
  QFile::copy(picture("canary.png"), canary);
  const QUuid other = QUuid::createUuid();
  // This file exists, so entries naming it by a path or under a foreign id cannot be dropped
  // merely because the picture is missing.
  QFile::copy(picture("other.png"), QDir(folder).filePath(canonical(other) + ".png"));
  // Of these eight entries only the first may survive. The others are a relative path, an absolute
  // path, a path that climbs out through "..", a name that belongs to another id, a repeat of the
  // first, an id and name in lower case, and an extension in upper case.
  const QJsonArray array{
      QJsonObject{{"id", canonical(good[0].id)}, {"filename", good[0].filename}},
      QJsonObject{{"id", canonical(other)}, {"filename", "../x"}},
      QJsonObject{{"id", canonical(other)}, {"filename", canary}},
      QJsonObject{{"id", canonical(other)}, {"filename", canonical(other) + "/../../" + canonical(other) + ".png"}},
      QJsonObject{{"id", canonical(QUuid::createUuid())}, {"filename", canonical(other) + ".png"}},
      QJsonObject{{"id", canonical(good[0].id)}, {"filename", good[0].filename}},
      QJsonObject{{"id", canonical(other).toLower()}, {"filename", canonical(other).toLower() + ".png"}},
      QJsonObject{{"id", canonical(other)}, {"filename", canonical(other) + ".PNG"}},
  };
  QFile file(index());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QJsonDocument(array).toJson());
  file.close();
  CutoutEditorModel& model = newModel();
  EXPECT_EQ(model.backgroundHistory(), good);
  EXPECT_EQ(jqLines(), listed(good));
  // The id was dropped on reading, so removal must not build a file name from it and delete that
  // file.
  model.removeBackgroundEntry(other);
  EXPECT_TRUE(QFile::exists(canary));
  EXPECT_TRUE(QFile::exists(QDir(folder).filePath(canonical(other) + ".png"))) << "an unlisted file is not deleted";

  // A name that is a link is not listed; removed from a list the store was handed (no index on
  // disk), the link itself goes, never its target.
  const QUuid linked = QUuid::createUuid();
  const CutoutBackgroundEntry link{linked, canonical(linked) + ".png"};
  ASSERT_TRUE(QFile::link(canary, QDir(folder).filePath(link.filename)));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QJsonDocument(QJsonArray{QJsonObject{{"id", canonical(linked)}, {"filename", link.filename}}}).toJson());
  file.close();
  EXPECT_TRUE(store->load().empty());
  QFile::remove(index());
  EXPECT_TRUE(store->remove(linked, {link}).empty());
  EXPECT_TRUE(QFile::exists(canary));
  EXPECT_FALSE(QFileInfo(QDir(folder).filePath(link.filename)).isSymLink());
}

TEST_F(BackgroundHistoryTest, TwoEditorsKeepEachOthersPictures) {
  KELVANE_REQUIRE_TOOLS("jq");
  CutoutEditorModel& page = newModel();
  CutoutEditorModel& sheet = newModel();
  ASSERT_TRUE(page.addBackgroundPicture(picture("a.png")));
  ASSERT_TRUE(sheet.addBackgroundPicture(picture("b.png")));
  const auto a = page.backgroundHistory().front();
  const auto b = sheet.backgroundHistory().front();
  // The sheet was opened before a was added and never told of it, so a can only come from the
  // index on disk.
  EXPECT_EQ(sheet.backgroundHistory(), (std::vector{b, a}));
  page.applyBackgroundEntry(a);
  // The page last saw a list with a alone. Had it written that list back, b would be gone; it must
  // take up the stored index before moving a.
  EXPECT_EQ(page.backgroundHistory(), (std::vector{a, b}));
  EXPECT_EQ(jqLines(), listed({a, b}));
  EXPECT_TRUE(exists(a) && exists(b));
}

TEST(CustomGradient, StoredAsJsonAndRestoredExactly) {
  const CutoutGradientValue redToBlue{{1, 0, 0}, {0, 0, 1}, 45};
  saveCustomGradient(redToBlue);
  const auto back = loadCustomGradient();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->start.r, 1);
  EXPECT_EQ(back->end.b, 1);
  EXPECT_EQ(back->angle, 45);
  QJsonObject withoutAngle = redToBlue.toJson();
  // A stored value with one key missing is refused as a whole, so the caller falls back to the
  // default, whose angle is 135, and not to a gradient with angle 0.
  withoutAngle.remove("angle");
  Preferences::standard().setString("ai.kelvane.cutout.customGradient.v1",
                                    QString::fromUtf8(QJsonDocument(withoutAngle).toJson(QJsonDocument::Compact)));
  EXPECT_FALSE(loadCustomGradient());
  EXPECT_EQ(loadCustomGradient().value_or(defaultCustomGradient()).angle, 135);
}

}  // namespace
}  // namespace kelvane::cutout
