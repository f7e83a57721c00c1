// The bitmap save dialogue's model against the fake cloud image service: the first choices from the
// stored preferences, the folder's fallbacks, loading, one payload per choice on the compression
// pool with the kept ones shown at once, saving through the guarded writer (files checked by
// dwebp, pngcheck, djpeg and exiftool), numbered names, the fallback, and the failures.
#include "ai_save_dialog_model.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ai_save_testing.h"
#include "fake_api_qt.h"
#include "file_environment.h"
#include "preferences.h"
#include "user_folders.h"

namespace kelvane {
namespace {

// Builds the dialogue's model from a delivered image, drives it through its setters and its static
// load and save tasks, and reads back what it shows, stores and writes. SavePage supplies the
// image and the page model; a test loads the bytes, waits for the computations, changes choices
// and lets save write into a temporary folder. The tests share the process-wide
// Preferences::standard(), so each clears it and stores what it needs before it builds a model,
// because the constructor reads it. The stamp and zone from at() make the file names predictable.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

using test::finish;
using test::independentlyDecodes;
using test::readFile;
using test::SavePage;
using test::waitFor;

// Month, day, minute and second have one digit, so the expected names also show the zero padding.
// UTC here and in at() keeps the names independent of the machine's own zone.
const QDateTime kStamp(QDate(2025, 3, 7), QTime(14, 5, 9), QTimeZone::utc());

// Steps are passed when a test has to act between the writer's stages; otherwise the option stays
// empty. The folder chooser is not set here, so a test that opens it adds its own to the returned
// options.
AISaveDialogModel::Options at(std::optional<KVWriteSteps> steps = std::nullopt) {
  return {.stamp = kStamp, .zone = QTimeZone::utc(), .writeSteps = std::move(steps)};
}

// The store outlives a test, so a format, switch or folder left behind would decide the next
// model's first choices. The keys are removed rather than set to defaults, because an absent key
// is a case of its own.
void clearPreferences() {
  for (const char* key : {kSaveFormatKey, kSaveCompressKey, kSaveDirKey})
    Preferences::standard().remove(QString::fromLatin1(key));
}

// Loads the model's bytes and waits for the computations it started.
void loadAndSettle(SavePage& page, AISaveDialogModel& model) {
  // The load task ends once the bytes are there, while the computation it started may still run;
  // hence the second wait.
  finish(AISaveDialogModel::load(QPointer(&model), QPointer(page.model.get())));
  // A failed ASSERT returns from this helper only, so after a timeout the calling test goes on
  // with the failure recorded.
  ASSERT_TRUE(waitFor([&] { return model.computationsRunning() == 0; }));
}

// Target and source are settled separately. The source is the delivered format reduced to PNG or
// JPEG; the target is the stored choice when it names one, else it follows the source. A stored
// webp over a jpeg record gives target webp and source jpeg, while a stored gif is ignored and
// both are jpeg.
TEST(AISaveDialogModel, FirstChoicesComeFromThePreferencesAndTheDeliveredFormat) {
  struct Case {
    const char* name;
    const char* format;                 // of the record
    // Without a value the key stays out of the store, which is not the same as storing an empty
    // text.
    std::optional<const char*> stored;  // saveFormat
    AISaveTarget target;
    AIDeliverableFormat source;
  };
  // The record's format is free text: "JPG" and "JpEg" both have to be read as JPEG, and what is
  // neither JPEG nor PNG, such as webp or an empty text, falls to PNG.
  const std::vector<Case> cases{
      {"nothing stored, a PNG delivery", "png", std::nullopt, AISaveTarget::png, AIDeliverableFormat::png},
      {"nothing stored, a JPEG delivery", "JPG", std::nullopt, AISaveTarget::jpeg, AIDeliverableFormat::jpeg},
      {"jpeg in mixed case", "JpEg", std::nullopt, AISaveTarget::jpeg, AIDeliverableFormat::jpeg},
      {"webp delivered counts as PNG", "webp", std::nullopt, AISaveTarget::png, AIDeliverableFormat::png},
      {"an empty format counts as PNG", "", std::nullopt, AISaveTarget::png, AIDeliverableFormat::png},
      {"a stored webp for a JPEG", "jpeg", "webp", AISaveTarget::webp, AIDeliverableFormat::jpeg},
      {"a stored webp for a PNG", "png", "webp", AISaveTarget::webp, AIDeliverableFormat::png},
      {"a stored original", "png", "original", AISaveTarget::original, AIDeliverableFormat::png},
      {"a stored text that is no target", "jpeg", "gif", AISaveTarget::jpeg, AIDeliverableFormat::jpeg},
  };
  for (const Case& c : cases) {
    clearPreferences();
    if (c.stored)
      Preferences::standard().setString(QString::fromLatin1(kSaveFormatKey), QString::fromLatin1(*c.stored));
    AIImageInfo image;
    image.imageId = QStringLiteral("i");
    image.format = QString::fromLatin1(c.format);
    // Built after the preference is written. The choices are checked with no load in between, so
    // the constructor alone must settle them.
    AISaveDialogModel model(image, at());
    EXPECT_EQ(model.target(), c.target) << c.name;
    EXPECT_EQ(model.source(), c.source) << c.name;
    EXPECT_TRUE(model.compress()) << c.name << ": compress is on when nothing is stored";
    EXPECT_FALSE(model.original() || model.preview() || model.saving() || model.loadFailed()) << c.name;
  }
  // The stored switch, the name before any preview (the plan's extension for `original`).
  clearPreferences();
  Preferences::standard().setBoolean(QString::fromLatin1(kSaveCompressKey), false);
  Preferences::standard().setString(QString::fromLatin1(kSaveFormatKey), QStringLiteral("original"));
  AIImageInfo jpeg;
  jpeg.format = QStringLiteral("jpeg");
  AISaveDialogModel model(jpeg, at());
  EXPECT_FALSE(model.compress());
  // With `original` chosen the ending follows the record's format, and jpeg is written as "jpg".
  // Nothing was loaded, so the name cannot come from a preview.
  EXPECT_EQ(model.fileName(), QStringLiteral("Kelvane_AI_20250307_140509.jpg"));
}

// A stored path counts only when it is absolute and names an existing folder. Four of the five
// rows fail that in different ways and end in downloads, without an error.
TEST(AISaveDialogModel, TheFolderIsTheStoredOneWhileItIsAWritableFolderElseDownloads) {
  clearPreferences();
  // Paths are compared as text, so this one is cleaned first; a trailing slash would be enough to
  // make the same folder look different.
  const QString downloads = QDir::cleanPath(user_folders::downloads());
  QTemporaryDir place;
  const QString chosen = place.filePath(QStringLiteral("chosen"));
  ASSERT_TRUE(QDir().mkpath(chosen));
  const QString file = place.filePath(QStringLiteral("a-file"));
  ASSERT_TRUE(test::writeFile(file, "x"));
  struct Case {
    const char* name;
    std::optional<QString> stored;
    QString expected;
  };
  const std::vector<Case> cases{
      {"nothing stored", std::nullopt, downloads},
      {"a folder", chosen, chosen},
      {"a folder that was deleted", place.filePath(QStringLiteral("gone")), downloads},
      {"a file", file, downloads},
      {"a relative path", QStringLiteral("chosen"), downloads},
  };
  for (const Case& c : cases) {
    Preferences::standard().remove(QString::fromLatin1(kSaveDirKey));
    if (c.stored) Preferences::standard().setString(QString::fromLatin1(kSaveDirKey), *c.stored);
    // An empty image record will do, because the folder does not depend on the image.
    EXPECT_EQ(AISaveDialogModel(AIImageInfo{}, at()).directory(), c.expected) << c.name;
  }
  // The last round left the relative path in the store, and the default is still downloads.
  EXPECT_EQ(AISaveDialogModel::defaultDirectory(), downloads);
}

// A payload is kept per pair of target and compress switch. The count of started computations
// follows from that: png 1, webp 2, back to png still 2, jpeg 3, webp and jpeg again still 3, and
// the switch turned off 4.
TEST(AISaveDialogModel, EachChoiceIsComputedOnceAndAKeptOneIsShownAtOnce) {
  clearPreferences();
  SavePage page;
  const QByteArray png = test::encoded(test::picture(96, 64, true), "png");
  AISaveDialogModel model(page.delivered(png, "png"), at());
  EXPECT_EQ(model.target(), AISaveTarget::png);
  finish(AISaveDialogModel::load(QPointer(&model), QPointer(page.model.get())));
  ASSERT_EQ(model.original(), png);
  // The first computation runs: nothing to show yet.
  EXPECT_FALSE(model.preview());
  // The load leaves one computation running, and its payload arrives later through the event loop.
  // That is why the preview is waited for next and not asserted.
  EXPECT_EQ(model.computationsRunning(), 1);
  ASSERT_TRUE(waitFor([&] { return model.preview().has_value(); }));
  // Loading computes the current choice alone, not one payload per format.
  EXPECT_EQ(model.computationsStarted(), 1);

  model.setTarget(AISaveTarget::webp);
  // The bitmap dialogue stores the format as soon as it is chosen, before a payload exists and
  // without a save.
  EXPECT_EQ(Preferences::standard().string(QString::fromLatin1(kSaveFormatKey)), QStringLiteral("webp"));
  EXPECT_FALSE(model.preview()) << "the new choice is being computed";
  EXPECT_EQ(model.fileName(), QStringLiteral("Kelvane_AI_20250307_140509.webp")) << "the plan's extension meanwhile";
  ASSERT_TRUE(waitFor([&] { return model.preview().has_value(); }));
  EXPECT_EQ(model.preview()->format, KVConcreteFormat::webp);
  // A copy, because the model's preview changes with the next choices and this payload must be
  // recognised when it comes back.
  const AISavePayload webp = *model.preview();

  // Back to PNG: from the kept payloads, no computation.
  model.setTarget(AISaveTarget::png);
  ASSERT_TRUE(model.preview());
  EXPECT_EQ(model.preview()->format, KVConcreteFormat::png);
  EXPECT_EQ(model.computationsStarted(), 2);
  EXPECT_EQ(model.computationsRunning(), 0);

  // A cached choice while another computation runs: shown at once and not replaced when the other
  // one comes back; that one is kept for later.
  model.setTarget(AISaveTarget::jpeg);
  // Choosing a kept payload lets the running jpeg computation finish. A choice that has to be
  // computed would cancel it instead, as ASupersededComputationIsDroppedAndNotKept shows.
  EXPECT_EQ(model.computationsRunning(), 1);
  model.setTarget(AISaveTarget::webp);
  ASSERT_TRUE(model.preview());
  EXPECT_EQ(*model.preview(), webp);
  ASSERT_TRUE(waitFor([&] { return model.computationsRunning() == 0; }));
  EXPECT_EQ(*model.preview(), webp) << "the jpeg payload came back and did not replace what is shown";
  // png, webp and jpeg, all with the switch on. The jpeg payload counts although it came back
  // while webp was shown.
  EXPECT_EQ(model.cachedCount(), 3u);
  model.setTarget(AISaveTarget::jpeg);
  ASSERT_TRUE(model.preview());
  EXPECT_EQ(model.preview()->format, KVConcreteFormat::jpeg);
  EXPECT_EQ(model.computationsStarted(), 3);

  // The format already chosen: nothing happens and nothing is stored.
  Preferences::standard().remove(QString::fromLatin1(kSaveFormatKey));
  // The key was removed first so that even a write of the same value would show. The switch below
  // behaves differently: it stores its current value again.
  model.setTarget(AISaveTarget::jpeg);
  EXPECT_FALSE(Preferences::standard().contains(QString::fromLatin1(kSaveFormatKey)));
  // The switch at its current value: stored, and the preview step runs again (from the cache).
  Preferences::standard().remove(QString::fromLatin1(kSaveCompressKey));
  model.setCompress(true);
  EXPECT_EQ(Preferences::standard().boolean(QString::fromLatin1(kSaveCompressKey)), true);
  EXPECT_TRUE(model.preview());
  // Off: a new key, computed once.
  model.setCompress(false);
  EXPECT_EQ(Preferences::standard().boolean(QString::fromLatin1(kSaveCompressKey)), false);
  EXPECT_FALSE(model.preview());
  ASSERT_TRUE(waitFor([&] { return model.preview().has_value(); }));
  EXPECT_EQ(model.computationsStarted(), 4);
}

// The two setters run with no wait between them, so the first computation is overtaken before its
// result can be taken in.
TEST(AISaveDialogModel, ASupersededComputationIsDroppedAndNotKept) {
  clearPreferences();
  SavePage page;
  const QByteArray png = test::encoded(test::picture(96, 64, true), "png");
  AISaveDialogModel model(page.delivered(png, "png"), at());
  // This leaves png|true among the kept payloads, the first of the two counted below.
  loadAndSettle(page, model);
  model.setTarget(AISaveTarget::webp);  // starts webp|true
  model.setCompress(false);             // cancels it, starts webp|false
  // Zero running computations are waited for, not just a preview: the preview may be there before
  // the cancelled computation has come back, and the count of kept payloads would then be read too
  // early.
  ASSERT_TRUE(waitFor([&] { return model.computationsRunning() == 0; }));
  ASSERT_TRUE(model.preview());
  EXPECT_EQ(model.cachedCount(), 2u) << "png|true and webp|false; the cancelled webp|true is not kept";
  model.setCompress(true);
  EXPECT_FALSE(model.preview()) << "webp|true was not kept, so it is computed again";
  ASSERT_TRUE(waitFor([&] { return model.preview().has_value(); }));
}

// Free names are sought per full name, ending included. The webp, the first png and the jpg
// therefore share one stem without a number, while the second and third png get -1 and -2.
TEST(AISaveDialogModel, SavesWriteTheShownBytesUnderFreeNamesAndIndependentReadersDecodeThem) {
  clearPreferences();
  QTemporaryDir folder;
  Preferences::standard().setString(QString::fromLatin1(kSaveDirKey), folder.path());
  SavePage page;
  // The source carries XMP so that each written file can show that the metadata came through its
  // transform; the text expected back is "test".
  const QByteArray png = test::withXMP(test::encoded(test::picture(96, 64, true), "png"), QStringLiteral("png"));
  AISaveDialogModel model(page.delivered(png, "png"), at());
  loadAndSettle(page, model);

  struct Case {
    AISaveTarget target;
    bool compress;
    const char* name;  // written
  };
  const std::vector<Case> cases{
      {AISaveTarget::webp, true, "Kelvane_AI_20250307_140509.webp"},
      {AISaveTarget::png, true, "Kelvane_AI_20250307_140509.png"},
      {AISaveTarget::jpeg, false, "Kelvane_AI_20250307_140509.jpg"},
      {AISaveTarget::png, false, "Kelvane_AI_20250307_140509-1.png"},
      {AISaveTarget::png, false, "Kelvane_AI_20250307_140509-2.png"},
  };
  for (const Case& c : cases) {
    model.setTarget(c.target);
    // The order matters for the count below. Choosing jpeg starts jpeg|true, and turning the
    // switch off cancels it and starts jpeg|false, so jpeg|true is not among the four kept
    // payloads.
    model.setCompress(c.compress);
    ASSERT_TRUE(waitFor([&] { return model.preview().has_value(); }));
    // Copied before the save, so that the file is compared with what was on show and not with
    // something the save made anew.
    const AISavePayload shown = *model.preview();
    // The page is not passed to a bitmap save: the model has held the delivered bytes since the
    // load.
    const auto outcome = finish(AISaveDialogModel::save(QPointer(&model)));
    ASSERT_TRUE(outcome) << c.name;
    EXPECT_FALSE(model.saving());
    const QString path = outcome->url.toLocalFile();
    EXPECT_EQ(QFileInfo(path).fileName(), QString::fromLatin1(c.name));
    EXPECT_EQ(readFile(path), shown.data) << c.name << ": the bytes whose size was shown";
    EXPECT_EQ(outcome->originalBytes, png.size());
    EXPECT_EQ(outcome->savedBytes, shown.data.size());
    EXPECT_EQ(outcome->format, shown.format);
    EXPECT_TRUE(outcome->hasXMP) << c.name;
    EXPECT_FALSE(outcome->fellBack) << c.name;
    EXPECT_TRUE(independentlyDecodes(path)) << c.name;
    EXPECT_EQ(test::xmpDescription(path), QStringLiteral("test")) << c.name;
  }
  EXPECT_EQ(model.cachedCount(), 4u) << "png and webp compressed, jpeg and png plain; saves add none";
  // Nothing but the five files is left in the folder (no temporary file).
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 5);
}

TEST(AISaveDialogModel, ASaveBeforeThePreviewComputesItsOwnPayload) {
  clearPreferences();
  QTemporaryDir folder;
  Preferences::standard().setString(QString::fromLatin1(kSaveDirKey), folder.path());
  // Stored before the model is built, so the load itself starts the jpeg computation and no setter
  // is needed.
  Preferences::standard().setString(QString::fromLatin1(kSaveFormatKey), QStringLiteral("jpeg"));
  SavePage page;
  const QByteArray png = test::encoded(test::picture(96, 64, true), "png");
  AISaveDialogModel model(page.delivered(png, "png"), at());
  finish(AISaveDialogModel::load(QPointer(&model), QPointer(page.model.get())));
  // Asserted without a wait, because the case exists only while the preview is still missing.
  ASSERT_FALSE(model.preview());
  const auto outcome = finish(AISaveDialogModel::save(QPointer(&model)));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->format, KVConcreteFormat::jpeg);
  EXPECT_EQ(QFileInfo(outcome->url.toLocalFile()).fileName(), QStringLiteral("Kelvane_AI_20250307_140509.jpg"));
  EXPECT_TRUE(independentlyDecodes(outcome->url.toLocalFile()));
  // The computation started by the load can outlast the save. The model is a local object, so the
  // test lets that work end before the model goes.
  ASSERT_TRUE(waitFor([&] { return model.computationsRunning() == 0; }));
}

TEST(AISaveDialogModel, AFailedTransformWritesTheDeliveredBytes) {
  clearPreferences();
  QTemporaryDir folder;
  Preferences::standard().setString(QString::fromLatin1(kSaveDirKey), folder.path());
  Preferences::standard().setString(QString::fromLatin1(kSaveFormatKey), QStringLiteral("webp"));
  SavePage page;
  // WebP holds at most 16383 pixels a side: the real engine cannot make this one.
  const QByteArray wide = test::encoded(test::picture(16400, 2, false), "png");
  AISaveDialogModel model(page.delivered(wide, "png"), at());
  loadAndSettle(page, model);
  ASSERT_TRUE(model.preview());
  // The fallback happens in the computation, so the dialogue can already show a name ending in png
  // while the target is still webp.
  EXPECT_TRUE(model.preview()->fellBack);
  EXPECT_EQ(model.fileName(), QStringLiteral("Kelvane_AI_20250307_140509.png")) << "the preview's format names it";
  const auto outcome = finish(AISaveDialogModel::save(QPointer(&model)));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->fellBack);
  EXPECT_EQ(readFile(outcome->url.toLocalFile()), wide);
  EXPECT_TRUE(independentlyDecodes(outcome->url.toLocalFile()));
}

// The error of a save is a variant: missing bytes come as AIClientError, a refusal by the writer
// as KVSafeWriteError. In both cases saving() must be false again, or the model would stay busy
// after a failure.
TEST(AISaveDialogModel, FailuresLeaveTheModelAsItWas) {
  clearPreferences();
  QTemporaryDir folder;
  Preferences::standard().setString(QString::fromLatin1(kSaveDirKey), folder.path());
  SavePage page;

  // A record whose fresh copy has no address: the load fails, and a save says the bytes are missing.
  AISaveDialogModel gone(page.record("img gone", std::nullopt, std::nullopt), at());
  finish(AISaveDialogModel::load(QPointer(&gone), QPointer(page.model.get())));
  EXPECT_TRUE(gone.loadFailed());
  EXPECT_FALSE(gone.original());
  const auto unloaded = finish(AISaveDialogModel::save(QPointer(&gone)));
  ASSERT_FALSE(unloaded);
  ASSERT_TRUE(std::holds_alternative<AIClientError>(unloaded.error()));
  EXPECT_EQ(std::get<AIClientError>(unloaded.error()),
            AIClientError::network(QStringLiteral("deliverable not loaded")));
  EXPECT_FALSE(gone.saving());

  // A PNG cut short passes the type sniff but decodes with no reader: the writer refuses it.
  Preferences::standard().setString(QString::fromLatin1(kSaveFormatKey), QStringLiteral("png"));
  // With PNG chosen and the switch off, the delivered bytes reach the writer unchanged, so the
  // writer itself has to notice the damage.
  Preferences::standard().setBoolean(QString::fromLatin1(kSaveCompressKey), false);
  const QByteArray whole = test::encoded(test::picture(96, 64, true), "png");
  // The first 200 bytes keep the 8-byte PNG signature, which is enough for the sniff, but not the
  // end of the image.
  AISaveDialogModel cut(page.delivered(whole.left(200), "png", "cut"), at());
  loadAndSettle(page, cut);
  ASSERT_TRUE(cut.original());
  const auto refused = finish(AISaveDialogModel::save(QPointer(&cut)));
  ASSERT_FALSE(refused);
  ASSERT_TRUE(std::holds_alternative<KVSafeWriteError>(refused.error()));
  EXPECT_EQ(std::get<KVSafeWriteError>(refused.error()),
            KVSafeWriteError::guardBlocked(KVGuardVerdict::rejectUndecodable()));
  EXPECT_FALSE(cut.saving());
  EXPECT_TRUE(cut.original() && cut.preview()) << "the model keeps its state";
  EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "nothing written";
}

// A free name found before writing is only a first guess. The publish step must fail on an
// existing file instead of replacing it, and the writer then has to go on to the next number.
TEST(AISaveDialogModel, ANameTakenBetweenTheCheckAndTheWriteEndsInANumberedSibling) {
  clearPreferences();
  QTemporaryDir folder;
  Preferences::standard().setString(QString::fromLatin1(kSaveDirKey), folder.path());
  Preferences::standard().setBoolean(QString::fromLatin1(kSaveCompressKey), false);
  const QString wanted = folder.filePath(QStringLiteral("Kelvane_AI_20250307_140509.png"));
  // Another program creates the wanted file just before the writer publishes its own.
  KVWriteSteps steps = KVWriteSteps::live();
  auto publish = steps.publish;
  bool raced = false;
  // The live step was copied out beforehand and is captured by value; calling steps.publish from
  // inside its own replacement would recurse.
  steps.publish = [&, publish](const QString& from, const QString& to) {
    // The other file is made on the first call only. The second try, for the name ending in -1,
    // goes straight to the live step.
    if (!raced) {
      raced = true;
      EXPECT_EQ(to, wanted) << "the first try is the wanted name";
      test::writeFile(wanted, "theirs");
    }
    return publish(from, to);
  };
  SavePage page;
  const QByteArray png = test::encoded(test::picture(32, 32, true), "png");
  AISaveDialogModel model(page.delivered(png, "png"), at(steps));
  loadAndSettle(page, model);
  const auto outcome = finish(AISaveDialogModel::save(QPointer(&model)));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(raced);
  EXPECT_EQ(QFileInfo(outcome->url.toLocalFile()).fileName(), QStringLiteral("Kelvane_AI_20250307_140509-1.png"));
  EXPECT_EQ(readFile(wanted), "theirs") << "the other file is untouched";
  EXPECT_EQ(readFile(outcome->url.toLocalFile()), png);
}

TEST(AISaveDialogModel, TheChosenFolderIsStoredAndAFolderRemovedSinceIsMadeAgain) {
  clearPreferences();
  QTemporaryDir place;
  const QString first = place.filePath(QStringLiteral("first"));
  const QString second = place.filePath(QStringLiteral("second"));
  ASSERT_TRUE(QDir().mkpath(first) && QDir().mkpath(second));
  Preferences::standard().setString(QString::fromLatin1(kSaveDirKey), first);
  std::vector<std::pair<QString, std::function<void(std::optional<QString>)>>> asked;
  AISaveDialogModel::Options options = at();
  // Takes the chooser's place and keeps the start folder and the callback of each call in order,
  // so the test can answer when it likes, even after the model is gone.
  options.chooseFolder = [&](QWidget*, const QString& start, std::function<void(std::optional<QString>)> done) {
    asked.emplace_back(start, std::move(done));
  };
  SavePage page;
  const QByteArray png = test::encoded(test::picture(32, 32, true), "png");
  // Held by pointer so that the model can be destroyed below while a chooser is still unanswered.
  auto model = std::make_unique<AISaveDialogModel>(page.delivered(png, "png"), options);
  model->chooseDirectory(nullptr);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, first) << "the chooser starts in the dialogue's folder";
  asked[0].second(std::nullopt);  // cancelled
  EXPECT_EQ(model->directory(), first);
  EXPECT_EQ(Preferences::standard().string(QString::fromLatin1(kSaveDirKey)), first);

  model->chooseDirectory(nullptr);
  asked[1].second(second);
  EXPECT_EQ(model->directory(), second);
  EXPECT_EQ(Preferences::standard().string(QString::fromLatin1(kSaveDirKey)), second);

  // The folder goes away after it was chosen: the save makes it again.
  ASSERT_TRUE(QDir(second).removeRecursively());
  loadAndSettle(page, *model);
  const auto outcome = finish(AISaveDialogModel::save(QPointer(model.get())));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(QFileInfo(outcome->url.toLocalFile()).path(), second);
  EXPECT_TRUE(independentlyDecodes(outcome->url.toLocalFile()));

  // A folder confirmed after the dialogue closed is still the next default.
  model->chooseDirectory(nullptr);
  model.reset();
  // The model no longer exists here, so the callback must not touch it; storing the folder has to
  // work without it.
  asked[2].second(first);
  EXPECT_EQ(Preferences::standard().string(QString::fromLatin1(kSaveDirKey)), first);
}

}  // namespace
}  // namespace kelvane
