// The annotate sheet driven as a user drives it, with real pointer and key input through xdotool:
// a corpus photo opened in a viewer window, annotated with every tool, an undo, Done (the
// clipboard's PNG read back by ImageMagick), and Save through the file dialog (the written file
// decoded by ImageMagick). Screenshots of the sheet in the light and the dark scheme.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "buttons.h"
#include "corpus_location.h"
#include "desktop_testing.h"
#include "image_viewer_view.h"
#include "test_requirements.h"
#include "theme.h"
#include "viewer_annotate_canvas.h"
#include "viewer_annotate_model.h"
#include "viewer_annotate_sheet.h"
#include "viewer_tools.h"
#include "viewer_tools_testing.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("viewer-annotate-show-test", [] { test::programHome(); });

constexpr int kLimitMs = 30000;

QString number(int value) { return QString::number(value); }

// Moves the real pointer to a point of `widget` and waits until the server has it there.
bool pointerTo(QWidget* widget, QPoint local) {
  const QPoint global = widget->mapToGlobal(local);
  return test::xdotool({"mousemove", number(global.x()), number(global.y())}) &&
         test::waitUntil([&] { return QCursor::pos() == global; }, kLimitMs);
}

bool clickOn(QWidget* widget, std::optional<QPoint> local = {}) {
  return pointerTo(widget, local.value_or(widget->rect().center())) && test::xdotool({"click", "1"});
}

struct ShowSheet {
  ViewerAnnotateSheet* sheet = nullptr;
  ViewerAnnotateModel* model() const { return sheet->model(); }
  ViewerAnnotateCanvas* canvas() const { return sheet->canvas(); }
  ViewerAnnotateToolbar* bar() const { return sheet->toolbar(); }

  // A canvas point at a share of the fitted picture.
  QPoint at(double fx, double fy) const {
    const QRectF r = canvas()->imageLayout().rect;
    return QPointF(r.left() + r.width() * fx, r.top() + r.height() * fy).toPoint();
  }
  bool waitForItems(std::size_t count) const {
    return test::waitUntil([&] { return model()->items().size() == count; }, kLimitMs);
  }
  bool choose(KVAnnoTool tool) const {
    return clickOn(bar()->toolButton(tool)) && test::waitUntil([&] { return model()->tool() == tool; }, kLimitMs);
  }
  // Presses at the first point, moves through the others and lets go at the last; true once the
  // model holds one more item.
  bool drag(const std::vector<QPoint>& path) const {
    const std::size_t before = model()->items().size();
    if (!pointerTo(canvas(), path.front()) || !test::xdotool({"mousedown", "1"}) ||
        !test::waitUntil([&] { return canvas()->draft().has_value(); }, kLimitMs))
      return false;
    // Each move is seen before the next one is made, so the window system does not merge them.
    for (std::size_t i = 1; i < path.size(); ++i) {
      const KVAnnoItem shown = *canvas()->draft();
      if (!pointerTo(canvas(), path[i]) ||
          !test::waitUntil([&] { return canvas()->draft() && !(*canvas()->draft() == shown); }, kLimitMs))
        return false;
    }
    return test::xdotool({"mouseup", "1"}) && waitForItems(before + 1);
  }
};

std::optional<ShowSheet> openSheet(ViewerState& state, ImageViewerView& view) {
  state.openTool(KVViewerTool::annotate);
  ShowSheet show;
  if (!test::waitUntil(
          [&] {
            show.sheet = view.findChild<ViewerAnnotateSheet*>();
            return show.sheet && show.sheet->isVisible();
          },
          kLimitMs) ||
      !QTest::qWaitForWindowExposed(show.sheet, 60000))
    return std::nullopt;
  return show;
}

// What ImageMagick's `identify` says of `bytes` with `format`.
QString identify(const QByteArray& bytes, const QString& format) {
  QProcess identify;
  identify.start(QStringLiteral("identify"), {QStringLiteral("-format"), format, QStringLiteral("-")});
  identify.write(bytes);
  identify.closeWriteChannel();
  identify.waitForFinished(kLimitMs);
  return QString::fromUtf8(identify.readAllStandardOutput()).trimmed();
}

TEST(ViewerAnnotateShow, AnnotatesACorpusPhotoCopiesAndSavesIt) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "xclip", "identify");
  KELVANE_REQUIRE_CORPUS("photo/LadyBird.jpg");
  const QImage photo(QString::fromStdString((test::corpus_dir() / "photo/LadyBird.jpg").string()));
  ASSERT_EQ(photo.size(), QSize(2560, 1600));

  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::light);
  ViewerState state(test::sequenceOf(QStringLiteral("LadyBird.jpg")), test::servicesShowing(photo));
  ImageViewerView view(
      &state, [](bool) {}, viewerToolViews());
  view.resize(1100, 760);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 60000));

  std::optional<ShowSheet> light = openSheet(state, view);
  ASSERT_TRUE(light);
  const ShowSheet& s = *light;
  // The sheet opens with nothing chosen: a click on the picture draws nothing.
  ASSERT_TRUE(clickOn(s.canvas(), s.at(0.5, 0.5)));
  QTest::qWait(50);
  EXPECT_TRUE(s.model()->items().empty());

  ASSERT_TRUE(s.choose(KVAnnoTool::rect));
  ASSERT_TRUE(s.drag({s.at(0.08, 0.1), s.at(0.2, 0.2), s.at(0.35, 0.4)}));
  ASSERT_TRUE(s.choose(KVAnnoTool::arrow));
  ASSERT_TRUE(s.drag({s.at(0.7, 0.15), s.at(0.6, 0.25), s.at(0.5, 0.35)}));
  ASSERT_TRUE(clickOn(s.bar()->swatch(3)));
  ASSERT_TRUE(s.choose(KVAnnoTool::pen));
  ASSERT_TRUE(s.drag({s.at(0.1, 0.7), s.at(0.15, 0.62), s.at(0.2, 0.75), s.at(0.25, 0.63), s.at(0.3, 0.74)}));
  EXPECT_EQ(s.model()->items().back().points.size(), 5u);
  ASSERT_TRUE(s.choose(KVAnnoTool::text));
  ASSERT_TRUE(clickOn(s.canvas(), s.at(0.62, 0.55)));
  ASSERT_TRUE(
      test::waitUntil([&] { return s.canvas()->activeField() && s.canvas()->activeField()->hasFocus(); }, kLimitMs));
  ASSERT_TRUE(test::xdotool({"type", "--delay", "30", "Ladybird on a leaf"}));
  ASSERT_TRUE(test::waitUntil([&] { return s.canvas()->activeField()->text() == "Ladybird on a leaf"; }, kLimitMs));
  ASSERT_TRUE(test::xdotool({"key", "Return"}));
  ASSERT_TRUE(s.waitForItems(4));
  EXPECT_EQ(s.model()->items().back().text, QStringLiteral("Ladybird on a leaf"));
  ASSERT_TRUE(clickOn(s.bar()->swatch(0)));
  ASSERT_TRUE(s.choose(KVAnnoTool::number));
  ASSERT_TRUE(clickOn(s.canvas(), s.at(0.45, 0.6)));
  ASSERT_TRUE(s.waitForItems(5));
  ASSERT_TRUE(clickOn(s.canvas(), s.at(0.55, 0.8)));
  ASSERT_TRUE(s.waitForItems(6));
  EXPECT_EQ(s.model()->items().back().number, 2);
  ASSERT_TRUE(s.choose(KVAnnoTool::mosaic));
  ASSERT_TRUE(s.drag({s.at(0.75, 0.7), s.at(0.8, 0.75), s.at(0.88, 0.72), s.at(0.92, 0.8)}));

  // An ellipse too many, taken back with the undo button.
  ASSERT_TRUE(s.choose(KVAnnoTool::ellipse));
  ASSERT_TRUE(s.drag({s.at(0.4, 0.1), s.at(0.5, 0.2)}));
  ASSERT_TRUE(clickOn(s.bar()->undoButton()));
  ASSERT_TRUE(s.waitForItems(7));
  EXPECT_TRUE(s.bar()->redoButton()->isEnabled());
  EXPECT_TRUE(test::saveWindowScreenshot(s.sheet, "viewer-tools", "annotate-sheet-light"));

  // Done: the annotated photo at full size on the clipboard, the sheet gone.
  QPointer<ViewerAnnotateSheet> first = s.sheet;
  ASSERT_TRUE(clickOn(s.bar()->doneButton()));
  ASSERT_TRUE(test::waitUntil([&] { return !first || !first->isVisible(); }, kLimitMs));
  EXPECT_EQ(state.activeTool(), std::nullopt);
  const QByteArray pasted = test::clipboardThroughXclip({"-t", "image/png"});
  EXPECT_EQ(identify(pasted, QStringLiteral("%m %wx%h")), QStringLiteral("PNG 2560x1600"));

  // Dark: a new sheet starts empty; a rectangle, then Save through the file dialog.
  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::dark);
  std::optional<ShowSheet> dark = openSheet(state, view);
  ASSERT_TRUE(dark);
  const ShowSheet& d = *dark;
  EXPECT_TRUE(d.model()->items().empty());
  ASSERT_TRUE(d.choose(KVAnnoTool::rect));
  ASSERT_TRUE(d.drag({d.at(0.3, 0.3), d.at(0.5, 0.45), d.at(0.7, 0.6)}));
  ASSERT_TRUE(d.choose(KVAnnoTool::number));
  ASSERT_TRUE(clickOn(d.canvas(), d.at(0.3, 0.3)));
  ASSERT_TRUE(d.waitForItems(2));
  EXPECT_TRUE(test::saveWindowScreenshot(d.sheet, "viewer-tools", "annotate-sheet-dark"));

  QTemporaryDir folder;
  const QString target = folder.filePath(QStringLiteral("annotated.png"));
  ASSERT_TRUE(clickOn(d.bar()->saveButton()));
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(
      test::waitUntil([&] { return (dialog = d.sheet->findChild<QFileDialog*>()) && dialog->isVisible(); }, kLimitMs));
  auto* nameField = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_TRUE(nameField);
  EXPECT_EQ(nameField->text(), QStringLiteral("annotated.png"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog, 60000));
  ASSERT_TRUE(clickOn(nameField));
  ASSERT_TRUE(test::waitUntil([&] { return nameField->hasFocus(); }, kLimitMs));
  ASSERT_TRUE(test::xdotool({"key", "ctrl+a"}));
  ASSERT_TRUE(test::xdotool({"type", "--delay", "10", target}));
  ASSERT_TRUE(test::waitUntil([&] { return nameField->text() == target; }, kLimitMs));
  ASSERT_TRUE(test::xdotool({"key", "Return"}));
  ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(target); }, kLimitMs));
  EXPECT_TRUE(d.sheet->isVisible());

  QFile saved(target);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QByteArray png = saved.readAll();
  EXPECT_EQ(identify(png, QStringLiteral("%m %wx%h")), QStringLiteral("PNG 2560x1600"));
  // The rectangle's stroke lies inside its dragged rectangle, in the first colour.
  const QRectF rect = d.model()->items().front().rect;
  const QString onStroke = QStringLiteral("%[pixel:p{%1,%2}]").arg(int(rect.left()) + 2).arg(int(rect.center().y()));
  EXPECT_EQ(identify(png, onStroke), QStringLiteral("srgba(241,72,60,1)"));

  // Cancel: the sheet goes and the tool is cleared.
  QPointer<ViewerAnnotateSheet> second = d.sheet;
  ASSERT_TRUE(clickOn(d.bar()->cancelButton()));
  ASSERT_TRUE(test::waitUntil([&] { return !second || !second->isVisible(); }, kLimitMs));
  EXPECT_EQ(state.activeTool(), std::nullopt);
  ui::ThemeWatcher::shared().pinScheme(std::nullopt);
}

}  // namespace
}  // namespace kelvane
