// The viewer's annotation model: presets, the undo history, callout numbers, the flattened
// picture (strokes, mosaic cells cut at the border), copy to the clipboard and a failed write.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFileDialog>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>

#include "desktop_testing.h"
#include "viewer_annotate_model.h"
#include "viewer_tools_testing.h"

namespace kelvane {
namespace {

// Exercises the annotation model without a canvas or pointer input: each test builds its own model
// over a small generated picture, hands it ready-made items, and checks its state, the rendered
// pixels or the file it writes. The tests share the QApplication registered here, which the
// clipboard and the dialog need, and the program home, whose log the failed-write test reads. The
// initialiser runs before main, so the environment is registered before the tests start.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("viewer-annotate-model-test", [] { test::programHome(); });

// RGB32 reads back with full alpha, so pixels compare exactly with qRgb values. The fill is needed
// because a new QImage holds uninitialised pixels.
QImage whiteImage(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::white);
  return image;
}

// The item carries its own colour and width; the flatten test relies on this, expecting #1B2532
// while the model's current colour is still #F1483C.
KVAnnoItem rectItem(QRectF rect, double lineWidth = 5) {
  KVAnnoItem item;
  item.tool = KVAnnoTool::rect;
  item.colorHex = QStringLiteral("#1B2532");
  item.lineWidth = lineWidth;
  item.rect = rect;
  return item;
}

KVAnnoItem callout(int number) {
  KVAnnoItem item;
  item.tool = KVAnnoTool::number;
  item.colorHex = QStringLiteral("#F1483C");
  item.number = number;
  item.position = QPointF(20, 20);
  return item;
}

TEST(ViewerAnnotateModel, PresetsClampTheirIndices) {
  ViewerAnnotateModel model(whiteImage(10, 10));
  EXPECT_EQ(model.tool(), std::nullopt);
  EXPECT_EQ(model.colorHex(), QStringLiteral("#F1483C"));
  EXPECT_EQ(model.lineWidth(), 5);
  EXPECT_EQ(model.fontSize(), 22);
  EXPECT_EQ(model.mosaicBrush(), 30);
  EXPECT_EQ(model.mosaicCell(), 12);
  // Out-of-range indices settle on the nearest end: 7 gives the widest stroke, 8, and -1 the
  // narrowest, 3. One index drives line width, font size and mosaic cell together.
  model.setStrokeIndex(7);
  EXPECT_EQ(model.lineWidth(), 8);
  EXPECT_EQ(model.mosaicCell(), 16);
  model.setStrokeIndex(-1);
  EXPECT_EQ(model.lineWidth(), 3);
  EXPECT_EQ(model.fontSize(), 16);
  model.setColorIndex(9);
  EXPECT_EQ(model.colorHex(), QStringLiteral("#1B2532"));
  model.setColorIndex(-3);
  EXPECT_EQ(model.colorHex(), QStringLiteral("#F1483C"));
}

TEST(ViewerAnnotateModel, HistoryKeepsSixtyStepsAndDropsWhatIsNotMeaningful) {
  ViewerAnnotateModel model(whiteImage(200, 200));
  // One add more than the history holds: the oldest step falls out, so sixty undos stop at the
  // rectangle with i = 0 and a further undo changes nothing.
  for (int i = 0; i < 61; ++i) model.addItem(rectItem(QRectF(i, 0, 10, 10)));
  EXPECT_EQ(model.items().size(), 61u);
  EXPECT_EQ(model.undoDepth(), 60);
  for (int i = 0; i < 60; ++i) model.undo();
  ASSERT_EQ(model.items().size(), 1u);
  EXPECT_EQ(model.items()[0].rect, QRectF(0, 0, 10, 10));
  model.undo();
  EXPECT_EQ(model.items().size(), 1u);
  EXPECT_TRUE(model.canRedo());

  // A 3 x 3 rectangle is dropped and leaves both histories as they were.
  model.addItem(rectItem(QRectF(0, 0, 3, 3)));
  EXPECT_EQ(model.items().size(), 1u);
  EXPECT_TRUE(model.canRedo());
  model.redo();
  EXPECT_EQ(model.items().size(), 2u);
  model.undo();
  // Unlike the 3 x 3 rectangle above, an accepted item discards the steps waiting to be redone.
  model.addItem(rectItem(QRectF(5, 5, 20, 20)));
  EXPECT_FALSE(model.canRedo());
}

TEST(ViewerAnnotateModel, CalloutNumbersFollowTheItems) {
  ViewerAnnotateModel model(whiteImage(100, 100));
  EXPECT_EQ(model.nextNumber(), 1);
  // The gap tells two rules apart: counting the items would give 4, going on from the number 5
  // gives 6.
  for (int n : {1, 2, 5}) model.addItem(callout(n));
  EXPECT_EQ(model.nextNumber(), 6);

  ViewerAnnotateModel again(whiteImage(100, 100));
  // The adds receive 1, 2 and 3; undoing the last frees 3 again, so the number comes from the
  // items present and not from a running counter.
  for (int i = 0; i < 3; ++i) again.addItem(callout(again.nextNumber()));
  again.undo();
  EXPECT_EQ(again.nextNumber(), 3);
}

// The bounding box of the pixels that are not white.
QRect inkBox(const QImage& image) {
  // Starts as a null rectangle, which a union ignores, so the first inked pixel sets the box and
  // an all-white picture returns a null one. The mask leaves alpha out of the comparison.
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) box |= QRect(x, y, 1, 1);
  return box;
}

TEST(ViewerAnnotateModel, FlattenKeepsStrokesInsideTheirRectangleAndCutsMosaicCells) {
  ViewerAnnotateModel model(whiteImage(200, 100));
  model.addItem(rectItem(QRectF(10, 10, 100, 50)));
  const QImage flat = model.render();
  ASSERT_EQ(flat.size(), QSize(200, 100));
  // A 5-pixel stroke centred on the edge would spill outside the item; the exact box shows it is
  // drawn inwards. The left edge therefore covers x = 10 to 14, which contains the pixel at x =
  // 12, and the middle stays unfilled.
  EXPECT_EQ(inkBox(flat), QRect(10, 10, 100, 50));
  EXPECT_EQ(flat.pixel(12, 30), qRgb(0x1B, 0x25, 0x32));
  EXPECT_EQ(flat.pixel(60, 35), qRgb(255, 255, 255));

  // A 1001-pixel picture of two halves: the 10-pixel cells of the last column are 1 pixel wide.
  QImage halves(1001, 20, QImage::Format_RGB32);
  halves.fill(Qt::black);
  for (int y = 0; y < 20; ++y) halves.setPixel(1000, y, qRgb(255, 0, 0));
  ViewerAnnotateModel wide(halves);
  KVAnnoItem mosaic;
  mosaic.tool = KVAnnoTool::mosaic;
  mosaic.rect = QRectF(985, 0, 16, 20);
  mosaic.points = {QPointF(995, 5), QPointF(1000, 15)};
  mosaic.lineWidth = 40;
  mosaic.mosaicBlock = 10;
  wide.addItem(mosaic);
  const QImage cells = wide.render();
  // Cells start at multiples of 10, so x = 990 to 999 is all black and the cell from 1000 holds
  // just the red column. Averaging across that border would mix the two colours.
  EXPECT_EQ(cells.pixel(1000, 5), qRgb(255, 0, 0));
  EXPECT_EQ(cells.pixel(999, 5), qRgb(0, 0, 0));

  // A block of 1.4 pixels draws 2-pixel cells: a 2 x 2 checker of two colours averages to one.
  QImage checker(8, 8, QImage::Format_RGB32);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) checker.setPixel(x, y, (x + y) % 2 ? qRgb(200, 0, 0) : qRgb(0, 0, 200));
  ViewerAnnotateModel small(checker);
  KVAnnoItem fine;
  fine.tool = KVAnnoTool::mosaic;
  // No rect is set here: the points alone are enough for the model to keep and draw a mosaic item.
  fine.points = {QPointF(0, 0), QPointF(8, 8)};
  fine.lineWidth = 40;
  fine.mosaicBlock = 1.4;
  small.addItem(fine);
  const QImage averaged = small.render();
  // Cells of 1 pixel would leave blue at (0,0) beside red at (1,0). Equal neighbours that also
  // differ from the source show that the four pixels were averaged.
  EXPECT_EQ(averaged.pixel(0, 0), averaged.pixel(1, 1));
  EXPECT_EQ(averaged.pixel(0, 0), averaged.pixel(1, 0));
  EXPECT_NE(averaged.pixel(0, 0), checker.pixel(0, 0));
}

TEST(ViewerAnnotateModel, CopyPutsTheFullSizePictureOnTheClipboard) {
  ViewerAnnotateModel model(whiteImage(640, 480));
  model.addItem(rectItem(QRectF(10, 10, 100, 50)));
  model.copyImage();
  const QImage copied = QApplication::clipboard()->image();
  EXPECT_EQ(copied.size(), QSize(640, 480));
  // An empty answer means nothing is missing. Without a desktop session the test ends here, having
  // checked the clipboard inside the process; with one, another program must be able to read the
  // PNG too.
  if (!test::missingDesktopSession().empty()) return;
  const QImage throughXclip = QImage::fromData(test::clipboardThroughXclip({"-t", "image/png"}), "PNG");
  EXPECT_EQ(throughXclip.size(), QSize(640, 480));
}

TEST(ViewerAnnotateModel, WritesAPngAndReportsAFailedWrite) {
  QTemporaryDir dir;
  ViewerAnnotateModel model(whiteImage(64, 48));
  model.addItem(rectItem(QRectF(4, 4, 30, 30)));
  const QString path = dir.filePath(QStringLiteral("annotated.png"));
  ASSERT_TRUE(model.writeImage(path));
  QImage read(path);
  EXPECT_EQ(read.size(), QSize(64, 48));
  EXPECT_EQ(read.pixel(5, 20) & 0xFFFFFF, 0x1B2532u);

  // The parent folder does not exist and writeImage does not create it, so the write fails. The
  // log is polled because the message may arrive after the call returns.
  EXPECT_FALSE(model.writeImage(dir.filePath(QStringLiteral("missing/annotated.png"))));
  EXPECT_TRUE(test::waitUntil([] { return test::loggedText(test::programHome()).contains("标注图片保存失败"); }));
}

TEST(ViewerAnnotateModel, SaveDialogProposesTheNameAndWritesWhereChosen) {
  QTemporaryDir dir;
  // Declared before the model that takes its address, so it is destroyed after the model.
  QWidget sheet;
  ViewerAnnotateModel model(whiteImage(64, 48), &sheet);
  model.addItem(rectItem(QRectF(4, 4, 30, 30)));
  // saveImage returns while the dialog is still open, which lets the test choose a path and accept
  // it.
  QPointer<QFileDialog> dialog = model.saveImage(&sheet);
  ASSERT_NE(dialog, nullptr);
  ASSERT_FALSE(dialog->selectedFiles().isEmpty());
  EXPECT_TRUE(dialog->selectedFiles().first().endsWith(QStringLiteral("/annotated.png")));
  const QString path = dir.filePath(QStringLiteral("annotated.png"));
  dialog->selectFile(path);
  // accept is protected in QFileDialog but public in QDialog; the call is virtual, so the file
  // dialog's own version still runs.
  static_cast<QDialog*>(dialog.data())->accept();
  ASSERT_TRUE(QFile::exists(path));
  EXPECT_EQ(QImage(path).size(), QSize(64, 48));
  // A model with a null picture has nothing to save and returns no dialog.
  EXPECT_EQ(ViewerAnnotateModel(QImage()).saveImage(&sheet), nullptr);
}

}  // namespace
}  // namespace kelvane
