// The compare sheet of a finished task: the chip text, whether a missing score is expected, where the
// two images come from, and how it follows the task.
#include <QBuffer>
#include <QDialog>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

#include "../../tests/qt_test_files.h"
#include "buttons.h"
#include "compare_sheet.h"
#include "compare_slider.h"
#include "formatters.h"
#include "l10n.h"
#include "still_image.h"
#include "views_testing.h"

namespace kelvane {
namespace {

using l10n::localizedString;

// A picture of one colour. PNG loses nothing, so a pixel read back can be compared exactly and
// tells which source it came from.
QByteArray pngOf(QColor colour, QSize size = {60, 40}) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Sizes are fixed; only the quality used and the HEIC flag vary, the two fields the table below
// depends on.
KVTaskResult resultWith(std::optional<std::uint8_t> qualityUsed = std::nullopt, bool heicPassthrough = false) {
  KVTaskResult r;
  r.inputSize = 9000;
  r.outputSize = 3000;
  r.qualityUsed = qualityUsed;
  r.outputIsHeicPassthrough = heicPassthrough;
  return r;
}

TEST(CompareSheet, ParameterChipAndExpectedScore) {
  // Formatted by the program's own function, so the table does not repeat its rounding or unit.
  const QString compact = ui::formatCompactByteCount(102400);
  struct Case {
    const char* name;
    std::optional<KVQualityMode> mode;
    std::optional<KVTaskResult> result;
    std::optional<QString> chip;
    bool noScoreExpected;
  };
  // A chip is expected for target size and custom alone. Custom shows the quality of the result
  // and not the one asked for, so without it there is no chip, while target size falls back to the
  // size. A missing score is expected for every target-size row and where HEIC was kept as HEIC.
  const Case cases[] = {
      {"no applied options", std::nullopt, resultWith(72), std::nullopt, false},
      {"target size with a quality", KVQualityMode::targetSize(102400), resultWith(72),
       localizedString("desktop.quality.compareParamSize", {compact, "72"}), true},
      {"target size without a quality", KVQualityMode::targetSize(102400), resultWith(),
       localizedString("desktop.quality.dockChipSize", {compact}), true},
      {"target size without a result", KVQualityMode::targetSize(102400), std::nullopt,
       localizedString("desktop.quality.dockChipSize", {compact}), true},
      {"custom with a quality", KVQualityMode::custom(64), resultWith(64),
       localizedString("desktop.quality.compareParamQuality", {"64"}), false},
      {"custom without a quality", KVQualityMode::custom(64), resultWith(), std::nullopt, false},
      {"custom, HEIC kept as HEIC", KVQualityMode::custom(64), resultWith(std::nullopt, true), std::nullopt, true},
      {"custom without a result", KVQualityMode::custom(64), std::nullopt, std::nullopt, false},
      {"smart", KVQualityMode::smart(), resultWith(80), std::nullopt, false},
      {"smart, HEIC kept as HEIC", KVQualityMode::smart(), resultWith(std::nullopt, true), std::nullopt, true},
      {"high fidelity", KVQualityMode::highFidelity(), resultWith(90), std::nullopt, false},
      {"extreme", KVQualityMode::extreme(), resultWith(40), std::nullopt, false},
      {"lossless", KVQualityMode::lossless(), resultWith(), std::nullopt, false},
  };
  for (const Case& c : cases) {
    KVFileTask task(QUrl::fromLocalFile("/tmp/a.png"), "a.png", 9000);
    task.setResult(c.result);
    // Without a mode the applied options stay unset, which is the first case and differs from any
    // default mode.
    if (c.mode) task.appliedOptions = KVCompressOptions{.qualityMode = *c.mode};
    EXPECT_EQ(CompareSheet::parameterText(task), c.chip) << c.name;
    EXPECT_EQ(CompareSheet::noScoreExpected(task), c.noScoreExpected) << c.name;
  }
  // A target-size task passes true even when it has a score.
  KVFileTask scored(QUrl::fromLocalFile("/tmp/a.png"), "a.png", 9000);
  KVTaskResult r = resultWith(70);
  r.perceptualScore = 93.0;
  scored.setResult(r);
  scored.appliedOptions = KVCompressOptions{.qualityMode = KVQualityMode::targetSize(50000)};
  EXPECT_TRUE(CompareSheet::noScoreExpected(scored));
}

// The colours tell where a picture came from: the source is red, the bytes in memory are green,
// and a test writes its saved file in blue. The members are public because the `spoil` functions
// of a test reach them through a reference to the fixture.
class CompareSheetImages : public ::testing::Test {
 public:
  // Also called by hand between the cases of a test, so it must restore everything a case may have
  // spoilt: it writes the source again and replaces the task.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    source = dir.filePath(QStringLiteral("一张很长很长的照片名字-holiday-2026-final-version.png"));
    test::writeFile(source, pngOf(Qt::red));
    // The display name differs from the file name on purpose of the check below: the sheet's title
    // must use the name of the source file.
    task = std::make_unique<KVFileTask>(QUrl::fromLocalFile(source), "photo.png", 9000);
    task->compressedData = pngOf(Qt::green);
    task->appliedOptions = KVCompressOptions{.qualityMode = KVQualityMode::custom(70)};
    KVTaskResult r = resultWith(70);
    r.perceptualScore = 90.2;
    task->setResult(r);
  }
  // Writes the file first and then sets a copy of the result that points at it, since setting the
  // result is what makes an open sheet read again. The task must already have a result.
  void saveTo(const QString& path, QColor colour) {
    test::writeFile(path, pngOf(colour));
    KVTaskResult r = *task->result();
    r.writtenURL = QUrl::fromLocalFile(path);
    task->setResult(r);
  }
  // Without a slider this is an invalid colour, which equals none of the expected ones.
  static QColor resultColour(const CompareSheet& sheet) {
    return sheet.slider() ? sheet.slider()->inputs().compressedImage.pixelColor(5, 5) : QColor();
  }
  static bool showsFailure(const CompareSheet& sheet) {
    // The sheet is not shown in these tests, so visibility is asked relative to the sheet. A
    // hidden label with the failure text does not count.
    for (auto* label : sheet.findChildren<QLabel*>())
      if (label->isVisibleTo(&sheet) && label->text() == localizedString("desktop.sheet.compareLoadFailed"))
        return true;
    return false;
  }

  QTemporaryDir dir;
  QString source;
  std::unique_ptr<KVFileTask> task;
};

TEST_F(CompareSheetImages, ShowsTheResultFromTheFileOrFromMemory) {
  int dismissed = 0;
  CompareSheet sheet(*task, [&] { ++dismissed; });
  EXPECT_EQ(sheet.width(), CompareSheet::kWidth);
  EXPECT_EQ(sheet.titleText(), localizedString("desktop.sheet.compareTitle", {QFileInfo(source).fileName()}));
  EXPECT_EQ(sheet.chipText(), localizedString("desktop.quality.compareParamQuality", {"70"}));

  // Unsaved: the bytes in memory, no reveal button.
  ASSERT_TRUE(sheet.slider());
  // Pixel (5, 5) is well inside the 60 by 40 picture, and green means the bytes in memory.
  EXPECT_EQ(resultColour(sheet), QColor(Qt::green));
  EXPECT_EQ(sheet.slider()->inputs().originalImage.pixelColor(5, 5), QColor(Qt::red));
  EXPECT_FALSE(sheet.revealButton());
  EXPECT_EQ(sheet.slider()->inputs().perceptualScore, 90.2);
  EXPECT_FALSE(sheet.slider()->inputs().compressedURL);

  // Saved: the written file's picture, and the reveal button.
  const QString written = dir.filePath("photo-out.png");
  saveTo(written, Qt::blue);
  // Checked right after the result was set: the sheet rebuilds during setResult(). Sliders from
  // before that call must not be used again.
  ASSERT_TRUE(sheet.slider());
  EXPECT_EQ(resultColour(sheet), QColor(Qt::blue));
  EXPECT_TRUE(sheet.revealButton());
  EXPECT_EQ(sheet.slider()->inputs().compressedURL, QUrl::fromLocalFile(written));

  // The written file deleted: back to the bytes in memory; with neither, the failure text.
  ASSERT_TRUE(QFile::remove(written));
  // The copy still names the deleted file, so the sheet has to notice by itself that the file is
  // gone.
  KVTaskResult r = *task->result();
  r.outputSize = 3001;  // a new result rebuilds the sheet
  task->setResult(r);
  EXPECT_EQ(resultColour(sheet), QColor(Qt::green));
  // Dropping the bytes changes nothing on screen; the new result two lines below makes the sheet
  // look for them.
  task->compressedData.reset();
  r.outputSize = 3002;
  task->setResult(r);
  EXPECT_FALSE(sheet.slider());
  EXPECT_TRUE(showsFailure(sheet));
  EXPECT_FALSE(sheet.revealButton());

  // A status change alone keeps what is shown.
  task->compressedData = pngOf(Qt::green);
  // Usable bytes are back in memory, yet neither clearing the result nor the new status brings up
  // a picture.
  task->setResult(std::nullopt);
  EXPECT_TRUE(showsFailure(sheet));
  task->setStatus(KVTaskStatus::compressing);
  EXPECT_TRUE(showsFailure(sheet));
  // No rebuild and no failure along the way may call the dismiss action.
  EXPECT_EQ(dismissed, 0);
}

TEST_F(CompareSheetImages, UnreadableSourcesAndCorruptResultsShowTheFailureText) {
  struct Case {
    const char* name;
    std::function<void(CompareSheetImages&)> spoil;
  };
  const Case cases[] = {
      {"source deleted", [](CompareSheetImages& t) { QFile::remove(t.source); }},
      {"source not an image", [](CompareSheetImages& t) { test::writeFile(t.source, "not a picture"); }},
      {"result bytes damaged", [](CompareSheetImages& t) { t.task->compressedData = pngOf(Qt::green).left(40); }},
      {"no result", [](CompareSheetImages& t) { t.task->setResult(std::nullopt); }},
  };
  for (const Case& c : cases) {
    // gtest has run this once already; the repeat gives each case an unspoilt source and task. The
    // sheet of the case before is gone by then, so none is left on the task being replaced.
    SetUp();
    c.spoil(*this);
    CompareSheet sheet(*task, [] {});
    EXPECT_FALSE(sheet.slider()) << c.name;
    EXPECT_TRUE(showsFailure(sheet)) << c.name;
  }
}

TEST(CompareSheet, StillImagesReadHeifAndRefuseWhatIsNotAPicture) {
  KELVANE_REQUIRE_TOOLS("heif-enc");
  KELVANE_REQUIRE_CORPUS("heif/park.heic", "heif/sample.avif");
  QTemporaryDir dir;
  const QString png = dir.filePath("red.png");
  test::writeFile(png, pngOf(QColor(200, 30, 30), {64, 48}));
  const QString heic = dir.filePath("red.heic");
  ASSERT_EQ(QProcess::execute("heif-enc", {"-q", "90", png, "-o", heic}), 0);
  const QImage fromHeic = decodeStillImageFile(heic);
  ASSERT_EQ(fromHeic.size(), QSize(64, 48));
  const QColor c = fromHeic.pixelColor(30, 20);
  // HEIC at quality 90 is lossy and stores colour in another form, so the values may be off by up
  // to 12. The pixel lies away from the edges.
  EXPECT_NEAR(c.red(), 200, 12);
  EXPECT_NEAR(c.green(), 30, 12);
  EXPECT_EQ(decodeStillImage(test::corpusFile("heif/sample.avif")).size(), QSize(23, 42));
  // The corpus's park.heic ends before the data its index points at.
  EXPECT_TRUE(decodeStillImageFile(test::corpusPath("heif/park.heic")).isNull());
  // Has the "ftypheic" mark at offset 4, where a HEIF file has it, but nothing valid after it.
  // Recognising the type must not be enough to return a picture.
  EXPECT_TRUE(decodeStillImage(QByteArray("....ftypheic garbage")).isNull());
  EXPECT_TRUE(decodeStillImageFile("/nonexistent/x.png").isNull());
}

TEST(CompareSheet, PresentedSheetClosesWithItsTask) {
  auto task = std::make_unique<KVFileTask>(QUrl::fromLocalFile("/tmp/none.png"), "none.png", 1);
  // The QPointer turns null when the dialog is deleted, which is what the last line waits for. The
  // source file does not exist, and the sheet must open all the same.
  QPointer<QDialog> dialog = CompareSheet::present(*task, nullptr);
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->isVisible());
  task.reset();
  // The dialog may be deleted only once the event loop runs, so its end is polled for and not
  // checked at once.
  EXPECT_TRUE(test::waitUntil([&] { return dialog.isNull(); }));
}

}  // namespace
}  // namespace kelvane
