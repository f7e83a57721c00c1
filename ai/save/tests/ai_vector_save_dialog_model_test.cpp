// The vector save dialogue's model against the fake cloud image service: the first format (the
// result view's pick once, the stored preference when the result has it, else svg), the offline
// check over the cached files, saves of each format (PDF, EPS and AI byte for byte, SVG sanitised
// and checked by xmllint and rsvg-convert), free names, files that are not what they claim, a fetch
// that fails, a folder that became a file, and the preference stored only after a save.
#include "ai_vector_save_dialog_model.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ai_save_testing.h"
#include "ai_vector_files.h"
#include "desktop_testing.h"
#include "fake_api_qt.h"
#include "file_environment.h"
#include "locations.h"
#include "preferences.h"

namespace kelvane {
namespace {

// Drives the save model from end to end: the fake service serves fixture bytes, an image record
// points at their addresses, and a model built from that record downloads them and writes them
// into a temporary folder. What lands there is then read back or given to outside tools. The tests
// share one set of preferences, which holds both the save folder and the last stored format, so
// each calls startClean before it builds a model. A save is asynchronous; finish waits for it
// before the result, the folder and the stored format are checked.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

using test::finish;
using test::readFile;

// A fixture that cannot be opened gives empty bytes and no failure here, because readFile answers
// that way.
QByteArray fixture(const char* name) {
  return readFile(QString::fromUtf8(test::location("KELVANE_SOURCE_DIR")) +
                  QStringLiteral("/ai/vector/tests/fixtures/") + QString::fromUtf8(name));
}

AIVectorFile fileAt(const QString& url, qint64 bytes, std::optional<AIVectorApprox> approx = std::nullopt) {
  AIVectorFile file;
  file.url = url;
  file.bytes = bytes;
  file.approx = approx;
  return file;
}

// A vector result whose four files the fake service serves (each format's bytes as given).
struct VectorPage : test::SavePage {
  // Serves each given file as "v." plus its format and returns a ready record with those addresses
  // and the true byte counts. A format left out of the map stays unset in the record, which is how
  // a test makes a result that lacks it. The served names do not depend on imageId, so two results
  // made from one page share their addresses.
  AIImageInfo result(const std::map<AIVectorFormat, QByteArray>& files, const char* imageId = "img 7") {
    AIImageInfo image = record(imageId, address("v.png"), test::kNow + 600);
    image.kind = QStringLiteral("vector");
    image.format = QStringLiteral("png");
    image.status = QStringLiteral("ready");
    AIVectorInfo info;
    for (const auto& [format, bytes] : files) {
      const QString name = QStringLiteral("v.") + aiVectorFormatRaw(format);
      serve(name.toLatin1().constData(), bytes, "application/octet-stream");
      const AIVectorFile file = fileAt(address(name.toLatin1().constData()), bytes.size());
      // Without a default branch, a compiler that warns about unhandled enumerators points here
      // when a format is added.
      switch (format) {
        case AIVectorFormat::svg: info.formats.svg = file; break;
        case AIVectorFormat::pdf: info.formats.pdf = file; break;
        case AIVectorFormat::eps: info.formats.eps = file; break;
        case AIVectorFormat::ai: info.formats.ai = file; break;
      }
    }
    image.vector = info;
    return image;
  }
  // The PDF is the 1.4 drawing because the model refuses the 1.7 one as broken, as a later test
  // shows.
  std::map<AIVectorFormat, QByteArray> allFour() const {
    return {{AIVectorFormat::svg, fixture("drawing.svg")},
            {AIVectorFormat::pdf, fixture("drawing_14.pdf")},
            {AIVectorFormat::eps, fixture("drawing.eps")},
            {AIVectorFormat::ai, fixture("drawing.ai")}};
  }
};

// Must run before a model is built: the tests pass no folder to the model, so the preference is
// what leads it to the temporary one. Removing the format keeps an earlier save from choosing the
// first format here.
void startClean(const QString& folder) {
  Preferences::standard().remove(QString::fromLatin1(kVectorFormatPreference));
  Preferences::standard().setString(QString::fromLatin1(kSaveDirKey), folder);
}

std::optional<AIVectorFormat> storedFormat() { return loadVectorFormatPreference(Preferences::standard()); }

TEST(AIVectorSaveDialogModel, TheFirstFormatIsThePickOnceThenTheStoredOneWhenOfferedElseSvg) {
  QTemporaryDir folder;
  startClean(folder.path());
  VectorPage page;
  const AIImageInfo four = page.result(page.allFour());
  // Shares its svg and pdf addresses with the record above, which does no harm as this test
  // downloads nothing.
  const AIImageInfo twoOnly =
      page.result({{AIVectorFormat::svg, fixture("drawing.svg")}, {AIVectorFormat::pdf, fixture("drawing_14.pdf")}});
  // The stored value is the raw word, not the enum, so that a word which matches no format can be
  // tried too.
  struct Case {
    const char* name;
    AIImageInfo image;
    std::optional<AIVectorFormat> preselected;
    std::optional<const char*> stored;
    AIVectorFormat expected;
  };
  // The fallback goes one step at a time. In the fourth row the pick eps is not among svg and pdf,
  // so the stored pdf is tried next and wins; in the third row there is no pick and ai is not
  // offered, so svg is left.
  const std::vector<Case> cases{
      {"a pick wins over the preference", four, AIVectorFormat::pdf, "eps", AIVectorFormat::pdf},
      {"the preference without a pick", four, std::nullopt, "eps", AIVectorFormat::eps},
      {"a preference the result lacks gives svg", twoOnly, std::nullopt, "ai", AIVectorFormat::svg},
      {"a pick the result lacks gives way", twoOnly, AIVectorFormat::eps, "pdf", AIVectorFormat::pdf},
      {"a stored word that is no format", four, std::nullopt, "SVG", AIVectorFormat::svg},
  };
  for (const Case& c : cases) {
    Preferences::standard().remove(QString::fromLatin1(kVectorFormatPreference));
    if (c.stored)
      Preferences::standard().setString(QString::fromLatin1(kVectorFormatPreference), QString::fromLatin1(*c.stored));
    AIVectorSaveDialogModel model(c.image, c.preselected, std::nullopt);
    EXPECT_EQ(model.format(), c.expected) << c.name;
    EXPECT_EQ(model.directory(), folder.path()) << c.name;
  }
  // The last row left the word "SVG" in the preferences. It names no format, so this model starts
  // at svg, and storedFormat below still reads as nothing stored.
  AIVectorSaveDialogModel two(twoOnly, std::nullopt, std::nullopt);
  EXPECT_EQ(two.available(), (std::vector<AIVectorFormat>{AIVectorFormat::svg, AIVectorFormat::pdf}));
  two.select(AIVectorFormat::eps);
  EXPECT_EQ(two.format(), AIVectorFormat::svg) << "a format the result lacks is ignored";
  two.select(AIVectorFormat::pdf);
  EXPECT_EQ(two.format(), AIVectorFormat::pdf);
  EXPECT_EQ(storedFormat(), std::nullopt) << "selecting stores nothing";

  // No vector information: nothing offered, svg, no file, so nothing to download.
  AIImageInfo bare = four;
  // Only the copy loses its vector information; the factory checks below still need the full
  // record.
  bare.vector.reset();
  AIVectorSaveDialogModel none(bare, AIVectorFormat::pdf, std::nullopt);
  EXPECT_TRUE(none.available().empty());
  EXPECT_EQ(none.format(), AIVectorFormat::svg);
  EXPECT_FALSE(none.selectedFile());

  // The factory takes the result view's pick from the controller once.
  page.model->vectorController().setPreselect(four.imageId, AIVectorFormat::ai);
  std::unique_ptr<AIVectorSaveDialogModel> first(AIVectorSaveDialogModel::make(four, *page.model, std::nullopt));
  EXPECT_EQ(first->format(), AIVectorFormat::ai);
  std::unique_ptr<AIVectorSaveDialogModel> again(AIVectorSaveDialogModel::make(four, *page.model, std::nullopt));
  EXPECT_EQ(again->format(), AIVectorFormat::svg) << "the pick applied once; nothing stored";
}

TEST(AIVectorSaveDialogModel, OfflineOnlyACachedFileMayBeFetched) {
  QTemporaryDir folder;
  startClean(folder.path());
  VectorPage page;
  AIVectorSaveDialogModel model(page.result(page.allFour()), std::nullopt, std::nullopt);
  model.setCached({AIVectorFormat::svg});
  using Check = std::pair<bool, std::optional<QString>>;
  // The argument says whether the device is offline. The answer pairs whether the download may go
  // ahead with the key of the message to show, which is absent when it may.
  EXPECT_EQ(model.downloadCheck(false), (Check{true, std::nullopt}));
  EXPECT_EQ(model.downloadCheck(true), (Check{true, std::nullopt})) << "svg is cached";
  model.select(AIVectorFormat::pdf);
  EXPECT_EQ(model.downloadCheck(true), (Check{false, QStringLiteral("desktop.aiimage.vector.save.offlineUncached")}));
  EXPECT_EQ(model.downloadCheck(false), (Check{true, std::nullopt}));
}

TEST(AIVectorSaveDialogModel, EachFormatIsSavedAsTheServiceMadeItAndSvgSanitised) {
  QTemporaryDir folder;
  startClean(folder.path());
  VectorPage page;
  std::map<AIVectorFormat, QByteArray> files = page.allFour();
  // Only the SVG is swapped for one with scripts, so that sanitising has something to remove.
  files[AIVectorFormat::svg] = fixture("scripted.svg");
  const AIImageInfo image = page.result(files);
  // Each round passes its format as the pick, so the preference stored by the round before has no
  // say.
  for (const AIVectorFormat format : {AIVectorFormat::pdf, AIVectorFormat::eps, AIVectorFormat::ai}) {
    AIVectorSaveDialogModel model(image, format, QStringLiteral("My Logo.png"));
    // The suggested name loses its own ending: "My Logo.png" becomes "My Logo.pdf" for the PDF.
    EXPECT_EQ(model.previewFileName(QDateTime::currentDateTimeUtc()), "My Logo." + aiVectorFormatRaw(format));
    // The model lives on the stack of this round, so finish has to return before the round ends.
    const AIVectorSaveResult saved =
        finish(AIVectorSaveDialogModel::save(QPointer(&model), QPointer(page.model.get())));
    ASSERT_EQ(saved.kind, AIVectorSaveResult::Case::saved) << aiVectorFormatRaw(format).toStdString();
    EXPECT_EQ(QFileInfo(saved.url.toLocalFile()).fileName(), "My Logo." + aiVectorFormatRaw(format));
    QTemporaryDir scratch;
    const QString original = scratch.filePath(QStringLiteral("original"));
    ASSERT_TRUE(test::writeFile(original, files[format]));
    EXPECT_EQ(test::run(QStringLiteral("cmp"), {saved.url.toLocalFile(), original}).exitCode, 0)
        << aiVectorFormatRaw(format).toStdString() << ": the service's bytes unchanged";
    EXPECT_EQ(saved.bytes, files[format].size());
    EXPECT_EQ(storedFormat(), format) << "stored after the save";
    EXPECT_FALSE(model.saving());
  }

  // The hostile SVG: saved cleaned, a well-formed drawing with no script and nothing outside it.
  AIVectorSaveDialogModel svg(image, AIVectorFormat::svg, QStringLiteral("My Logo.png"));
  const AIVectorSaveResult saved = finish(AIVectorSaveDialogModel::save(QPointer(&svg), QPointer(page.model.get())));
  ASSERT_EQ(saved.kind, AIVectorSaveResult::Case::saved);
  const QString path = saved.url.toLocalFile();
  const QByteArray written = readFile(path);
  EXPECT_EQ(test::run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path}).exitCode, 0);
  // These are plain substring searches, so the words may not appear anywhere in the output, not
  // even in text or an attribute value.
  EXPECT_FALSE(written.contains("script")) << written.toStdString();
  EXPECT_FALSE(written.contains("onload")) << written.toStdString();
  EXPECT_FALSE(written.contains("href")) << written.toStdString();
  QTemporaryDir scratch;
  EXPECT_EQ(
      test::run(QStringLiteral("rsvg-convert"), {QStringLiteral("-o"), scratch.filePath(QStringLiteral("x.png")), path})
          .exitCode,
      0);
  // Compared with the written file, not the served one, because sanitising changes the content.
  EXPECT_EQ(saved.bytes, written.size());

  // Again into the same folder: the next free name, the first file kept.
  const AIVectorSaveResult second = finish(AIVectorSaveDialogModel::save(QPointer(&svg), QPointer(page.model.get())));
  ASSERT_EQ(second.kind, AIVectorSaveResult::Case::saved);
  EXPECT_EQ(QFileInfo(second.url.toLocalFile()).fileName(), QStringLiteral("My Logo-1.svg"));
  EXPECT_EQ(readFile(path), written);
  // The preview looks at what is in the folder: "My Logo.svg" and "My Logo-1.svg" are taken, so 2
  // is the next free number.
  EXPECT_EQ(svg.previewFileName(QDateTime::currentDateTimeUtc()), QStringLiteral("My Logo-2.svg"));
}

TEST(AIVectorSaveDialogModel, BrokenFilesAndFailedFetchesWriteNothingAndStoreNothing) {
  QTemporaryDir folder;
  startClean(folder.path());
  VectorPage page;
  struct Case {
    const char* name;
    AIVectorFormat format;
    QByteArray served;
  };
  const std::vector<Case> cases{
      {"a PDF 1.7 where 1.4 is promised", AIVectorFormat::pdf, fixture("drawing_17.pdf")},
      {"an HTML page as the SVG", AIVectorFormat::svg, fixture("error_page.html")},
      {"an HTML page as the EPS", AIVectorFormat::eps, fixture("error_page.html")},
  };
  for (const Case& c : cases) {
    // The record offers just the one format, so the pick below is the file under test.
    const AIImageInfo image = page.result({{c.format, c.served}});
    AIVectorSaveDialogModel model(image, c.format, std::nullopt);
    const AIVectorSaveResult result =
        finish(AIVectorSaveDialogModel::save(QPointer(&model), QPointer(page.model.get())));
    EXPECT_EQ(result, AIVectorSaveResult::broken()) << c.name;
    EXPECT_FALSE(model.saving()) << c.name;
  }
  // The file is not there, and the record fetched again has none: failed.
  AIImageInfo missing = page.result({{AIVectorFormat::svg, fixture("drawing.svg")}}, "img gone");
  // The call above still serves a good v.svg, so the record has to point elsewhere for the fetch
  // to fail.
  missing.vector->formats.svg->url = page.address("nothing-here.svg");
  AIVectorSaveDialogModel model(missing, AIVectorFormat::svg, std::nullopt);
  EXPECT_EQ(finish(AIVectorSaveDialogModel::save(QPointer(&model), QPointer(page.model.get()))),
            AIVectorSaveResult::failed());
  // Hidden files are listed as well, so a temporary file left behind by any of the four saves
  // would be noticed.
  EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
  EXPECT_EQ(storedFormat(), std::nullopt);
}

TEST(AIVectorSaveDialogModel, AFolderGoneIsMadeAgainAndAFolderThatBecameAFileFailsTheWrite) {
  QTemporaryDir place;
  const QString folder = place.filePath(QStringLiteral("out"));
  ASSERT_TRUE(QDir().mkpath(folder));
  startClean(folder);
  VectorPage page;
  const AIImageInfo image = page.result(page.allFour());
  AIVectorSaveDialogModel model(image, AIVectorFormat::eps, std::nullopt);
  // The folder goes after the model was built, so it is the save itself that has to make it again.
  ASSERT_TRUE(QDir(folder).removeRecursively());
  const AIVectorSaveResult saved = finish(AIVectorSaveDialogModel::save(QPointer(&model), QPointer(page.model.get())));
  ASSERT_EQ(saved.kind, AIVectorSaveResult::Case::saved);
  EXPECT_EQ(QFileInfo(saved.url.toLocalFile()).path(), folder);
  EXPECT_TRUE(QFileInfo(saved.url.toLocalFile()).fileName().startsWith(QLatin1String("Kelvane_AI_Vector_")));

  // The successful save stored eps. It is removed so that the check after the failed write can
  // tell whether that save stored anything.
  Preferences::standard().remove(QString::fromLatin1(kVectorFormatPreference));
  ASSERT_TRUE(QDir(folder).removeRecursively());
  // A plain file now holds the folder's path, so the folder can neither be made nor written into.
  ASSERT_TRUE(test::writeFile(folder, "a file now"));
  EXPECT_EQ(finish(AIVectorSaveDialogModel::save(QPointer(&model), QPointer(page.model.get()))),
            AIVectorSaveResult::writeFailed());
  EXPECT_EQ(storedFormat(), std::nullopt) << "nothing stored after a failed write";
  // The flag must also fall after a failure, not just after a finished save.
  EXPECT_FALSE(model.saving());
  // Reads the log afresh on each poll, so a line that arrives after the save's result is still
  // found.
  const auto logged = [] { return test::loggedText(test::programHome()); };
  EXPECT_TRUE(test::waitUntil([&] { return logged().contains(QStringLiteral("AI 矢量文件写入失败：")); }, 60000))
      << logged().toStdString();
}

}  // namespace
}  // namespace kelvane
