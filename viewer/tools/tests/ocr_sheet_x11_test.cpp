// The text recognition sheet: its three states through a recogniser the test answers, copying all
// of the text, a real recognition compared with the tesseract command, and the sheet opened and
// closed from a viewer window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPromise>
#include <QTemporaryDir>
#include <QTest>

#include "buttons.h"
#include "desktop_testing.h"
#include "image_viewer_view.h"
#include "toast.h"
#include "viewer_ocr_sheet.h"
#include "viewer_tools.h"
#include "viewer_tools_testing.h"

namespace kelvane {
namespace {

// Checks the recognition sheet from the inside out: first with recognisers passed in as functions
// returning futures, then with its default recogniser against the tesseract command, and last when
// opened through the viewer's state. The sheet asks for a result, stays in its running state until
// the future finishes, then shows either the text or the empty message. Results arrive while
// events are processed, so the tests poll running() before looking at the widgets.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("viewer-ocr-x11-test", [] { test::programHome(); });

// Only the text of each line is filled in; an empty list gives a result without lines, which the
// sheet treats as no text.
KVOCRResult resultOf(const QStringList& texts) {
  KVOCRResult result;
  for (const QString& text : texts) {
    KVOCRLine line;
    line.text = text;
    result.lines.push_back(line);
  }
  return result;
}

// Any non-null picture will do; the 64 x 32 size lets the recogniser check that it received this
// one.
QImage someImage() {
  QImage image(64, 32, QImage::Format_RGB32);
  image.fill(Qt::white);
  return image;
}

TEST(ViewerOCRSheet, RunsThenShowsTheLinesAndCopiesThemAll) {
  // Holding the promise open keeps the sheet in its running state for as long as the checks need.
  // It is declared before the sheet, so the recogniser's reference to it stays valid.
  QPromise<KVOCRResult> promise;
  promise.start();
  int asked = 0;
  int closed = 0;
  ViewerOCRSheet sheet(
      someImage(), [&] { ++closed; }, nullptr,
      [&](const QImage& image) {
        ++asked;
        EXPECT_EQ(image.size(), QSize(64, 32));
        return promise.future();
      });
  sheet.show();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(sheet.running());
  EXPECT_EQ(sheet.size(), QSize(520, 460));
  EXPECT_TRUE(sheet.progress()->isVisible());
  EXPECT_FALSE(sheet.copyAllButton()->isVisible());
  EXPECT_FALSE(sheet.emptyLabel()->isVisible());

  // Paragraphs are not used: one line feed between lines, none at the end, texts unchanged.
  promise.addResult(resultOf({QStringLiteral("第一段第一行"), QStringLiteral("  second line "), QStringLiteral("3")}));
  promise.finish();
  ASSERT_TRUE(test::waitUntil([&] { return !sheet.running(); }));
  const QString expected = QStringLiteral("第一段第一行\n  second line \n3");
  EXPECT_EQ(sheet.text(), expected);
  EXPECT_EQ(sheet.textView()->toPlainText(), expected);
  EXPECT_TRUE(sheet.textView()->isVisible());
  EXPECT_TRUE(sheet.copyAllButton()->isVisible());
  EXPECT_FALSE(sheet.progress()->isVisible());
  EXPECT_FALSE(sheet.emptyLabel()->isVisible());

  // The click is sent straight to the button, so this part needs no real pointer; only the xclip
  // comparison depends on a desktop session.
  QTest::mouseClick(sheet.copyAllButton(), Qt::LeftButton);
  EXPECT_EQ(QApplication::clipboard()->text(), expected);
  if (test::missingDesktopSession().empty()) {
    EXPECT_EQ(QString::fromUtf8(test::clipboardThroughXclip()), expected);
  }
  EXPECT_NE(KVScreenshotToast::currentPanel(), nullptr);
  EXPECT_TRUE(sheet.isVisible());
  // Copying leaves the sheet open and does not call the close callback; the close button calls it
  // once.
  EXPECT_EQ(closed, 0);
  QTest::mouseClick(sheet.closeButton(), Qt::LeftButton);
  EXPECT_EQ(closed, 1);
}

TEST(ViewerOCRSheet, NoTextAndNoPictureShowTheEmptyMessage) {
  ViewerOCRSheet noText(someImage(), {}, nullptr,
                        [](const QImage&) { return QtFuture::makeReadyFuture(resultOf({})); });
  noText.show();
  ASSERT_TRUE(test::waitUntil([&] { return !noText.running(); }));
  EXPECT_TRUE(noText.emptyLabel()->isVisible());
  EXPECT_FALSE(noText.copyAllButton()->isVisible());

  int asked = 0;
  // This recogniser would answer "x", so text would appear if it were asked. A null picture skips
  // recognition altogether: the sheet is not running straight after show, and no wait is needed.
  ViewerOCRSheet noPicture(QImage(), {}, nullptr, [&](const QImage&) {
    ++asked;
    return QtFuture::makeReadyFuture(resultOf({QStringLiteral("x")}));
  });
  noPicture.show();
  EXPECT_FALSE(noPicture.running());
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(noPicture.emptyLabel()->isVisible());
  EXPECT_FALSE(noPicture.copyAllButton()->isVisible());
}

// Two paragraphs in Noto Sans, black on white.
QImage renderedParagraphs(const QStringList& lines) {
  // Each entry takes 56 pixels, blank ones included, so an empty string leaves a paragraph gap.
  // For the five entries used below the height is 340 and the baselines are 60, 116, 228 and 284,
  // with 172 left empty.
  QImage image(900, 60 + 56 * lines.size(), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  QFont font(QStringLiteral("Noto Sans"));
  font.setPixelSize(30);
  p.setFont(font);
  p.setPen(Qt::black);
  int y = 60;
  for (const QString& line : lines) {
    if (!line.isEmpty()) p.drawText(40, y, line);
    y += 56;
  }
  return image;
}

// Drops blank lines and collapses runs of spaces, so two recognitions are compared by their words
// and line breaks, not by their spacing.
QStringList nonBlankLines(const QString& text) {
  QStringList lines;
  for (const QString& line : text.split(QLatin1Char('\n')))
    if (!line.trimmed().isEmpty()) lines.append(line.simplified());
  return lines;
}

TEST(ViewerOCRSheet, RecognisesRenderedTextLikeTheTesseractCommand) {
  KELVANE_REQUIRE_TOOLS({"tesseract"});
  const QImage image = renderedParagraphs(
      {QStringLiteral("The quick brown fox jumps"), QStringLiteral("over the lazy dog today."), QString(),
       QStringLiteral("A second paragraph follows"), QStringLiteral("with two more lines of text.")});
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("paragraphs.png"));
  ASSERT_TRUE(image.save(file));
  QProcess tesseract;
  // One thread: tesseract's own threads only slow it down on a busy machine.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Set for the child process alone; the sheet's own recognition does not see it.
  env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
  tesseract.setProcessEnvironment(env);
  tesseract.start(QStringLiteral("tesseract"), {file, QStringLiteral("-")});
  ASSERT_TRUE(tesseract.waitForFinished(180000));
  const QStringList expected = nonBlankLines(QString::fromUtf8(tesseract.readAllStandardOutput()));
  // Guards the comparison below: if the command produced nothing, two empty lists would otherwise
  // count as a match.
  ASSERT_EQ(expected.size(), 4);

  // No recogniser is passed, so the sheet uses its default one.
  ViewerOCRSheet sheet(image, {}, nullptr);
  sheet.show();
  ASSERT_TRUE(test::waitUntil([&] { return !sheet.running(); }, 180000));
  EXPECT_EQ(nonBlankLines(sheet.text()), expected);
  // Four lines joined by three line feeds, so the paragraph gap adds no blank line. This needs its
  // own check because nonBlankLines would hide such a line.
  EXPECT_EQ(sheet.text().count(QLatin1Char('\n')), 3);
  EXPECT_TRUE(test::saveWindowScreenshot(&sheet, "viewer-tools", "ocr-sheet"));
}

TEST(ViewerOCRSheet, OpensFromTheViewerAndItsCloseButtonClearsTheTool) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  const QImage image = renderedParagraphs({QStringLiteral("Kelvane viewer")});
  ViewerState state(test::sequenceOf(QStringLiteral("text.png")), test::servicesShowing(image));
  ImageViewerView view(
      &state, [](bool) {}, viewerToolViews());
  view.resize(900, 640);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 60000));
  state.openTool(KVViewerTool::ocr);
  ViewerOCRSheet* sheet = nullptr;
  ASSERT_TRUE(
      test::waitUntil([&] { return (sheet = view.findChild<ViewerOCRSheet*>()) && !sheet->running(); }, 180000));
  EXPECT_TRUE(sheet->isModal() || sheet->windowModality() == Qt::WindowModal);
  EXPECT_TRUE(sheet->text().contains(QStringLiteral("Kelvane")));
  QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
  // Checked without a wait: the click itself must clear the active tool, while the sheet's
  // deletion may follow later.
  EXPECT_EQ(state.activeTool(), std::nullopt);
  QPointer<ViewerOCRSheet> gone = sheet;
  EXPECT_TRUE(test::waitUntil([&] {
    // Processing events by hand does not deliver deferred deletions outside a running event loop,
    // so they are sent explicitly; otherwise the QPointer might never become null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !gone;
  }));
}

}  // namespace
}  // namespace kelvane
