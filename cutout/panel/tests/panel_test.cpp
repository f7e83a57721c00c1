// The side panel offscreen: value texts, undo grouping of the feather and opacity sliders by
// drag, keys, page steps and wheel, tool settings outside undo, the layer list's order and
// controls, and the background modes.
#include <QApplication>
#include <QStyleOptionSlider>
#include <QWheelEvent>
#include <QtTest/QTest>
#include <cstring>

#include "../../editor/tests/editor_fixture.h"
#include "background_history.h"
#include "buttons.h"
#include "desktop_testing.h"
#include "editor_model.h"
#include "editor_panel.h"
#include "l10n.h"
#include "panel_controls.h"
#include "panel_style.h"

namespace kelvane::cutout {
namespace {

// The value is not read here; what matters is its initialiser, which runs during static
// initialisation and so registers the QApplication environment before the tests that build widgets
// start.
const bool kApplication =
    kelvane::test::addApplicationEnvironment<QApplication>("cutout_panel_test", [] { kelvane::test::programHome(); });

using panel::EditingSlider;

// Brush size is cut down to whole pixels, while the other texts round halves up: 4.99 gives "4
// px", but a feather of 2.5 gives "3 px". The two visibility rules follow the rounding, so the tag
// or percentage appears just where its text would differ from "0 px" or "100%".
TEST(PanelTexts, ValuesRoundAsShown) {
  EXPECT_EQ(panel::brushSizeText(4.99), QStringLiteral("4 px"));
  EXPECT_EQ(panel::brushSizeText(61.9), QStringLiteral("61 px"));
  EXPECT_EQ(panel::hardnessText(0.125), QStringLiteral("13%"));
  EXPECT_EQ(panel::hardnessText(0.8), QStringLiteral("80%"));
  EXPECT_EQ(panel::toleranceText(99.5), QStringLiteral("100"));
  EXPECT_EQ(panel::toleranceText(30.49), QStringLiteral("30"));
  EXPECT_EQ(panel::featherText(19.5), QStringLiteral("20 px"));
  EXPECT_EQ(panel::featherText(2.5), QStringLiteral("3 px"));
  EXPECT_EQ(panel::percentText(0.994), QStringLiteral("99%"));
  EXPECT_EQ(panel::percentText(0.995), QStringLiteral("100%"));
  EXPECT_EQ(panel::angleText(134.5), QStringLiteral("135°"));
  EXPECT_EQ(panel::angleText(0.4), QStringLiteral("0°"));
  EXPECT_FALSE(panel::featherTagShown(0.49));
  EXPECT_TRUE(panel::featherTagShown(0.5));
  EXPECT_TRUE(panel::layerOpacityShown(0.994));
  EXPECT_FALSE(panel::layerOpacityShown(0.995));
}

// The centre of the slider's handle at integer position `position`, in slider coordinates.
QPoint handleAt(EditingSlider* slider, int position) {
  // QSlider keeps initStyleOption() protected, so the option is filled by hand. It must carry the
  // slider's own range and position, or the style would measure a different slider.
  QStyleOptionSlider option;
  option.initFrom(slider);
  option.orientation = Qt::Horizontal;
  option.minimum = slider->minimum();
  option.maximum = slider->maximum();
  option.sliderPosition = slider->sliderPosition();
  option.sliderValue = slider->value();
  option.subControls = QStyle::SC_All;
  const QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
  const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
  // The handle's left edge travels over the groove less the handle's own width, and half a handle
  // more leads to its centre. In a 200 px groove with a 20 px handle, position 50 of 0 to 100 lies
  // 180 / 2 + 10 = 100 px from the groove's left.
  const int span = groove.width() - handle.width();
  return {groove.x() + QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), position, span) +
              handle.width() / 2,
          slider->height() / 2};
}

// sendEvent delivers at once, so callers can check the model on the next line. `buttons` is the
// state after the event, as Qt reports it: left for a press or a drag, none for a release.
void send(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
  QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

// A drag from the handle through the given x positions (slider coordinates).
void drag(EditingSlider* slider, std::initializer_list<int> xs) {
  // The press has to land on the handle, because a press elsewhere on the track changes the value
  // by itself, as the track case of the feather test expects.
  const QPoint start = handleAt(slider, slider->value());
  send(slider, QEvent::MouseButtonPress, start, Qt::LeftButton);
  QPoint last = start;
  for (int x : xs) {
    last = QPoint(x, start.y());
    send(slider, QEvent::MouseMove, last, Qt::LeftButton);
  }
  send(slider, QEvent::MouseButtonRelease, last, Qt::NoButton);
}

void key(EditingSlider* slider, Qt::Key k) { QTest::keyClick(slider, k); }

void wheel(EditingSlider* slider, int steps) {
  QWheelEvent event(QPointF(10, 10), slider->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120 * steps),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(slider, &event);
}

// A new model and panel for each test let undo steps be counted from zero. State outside them,
// such as the pinned colour scheme or the saved custom gradient, outlives a test.
class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model = test::makeModel(64, 48, 255);
    ASSERT_TRUE(model);
    panelWidget = std::make_unique<CutoutEditorPanel>(*model);
    panelWidget->resize(328, 1400);
    panelWidget->show();
  }
  void TearDown() override {
    // The panel was built on a reference to the model and follows its changes, so it has to go
    // first.
    panelWidget.reset();
    model.reset();
  }
  EditingSlider* slider(const char* name) { return panelWidget->slider(QString::fromLatin1(name)); }
  int undoSteps() const { return int(model->undoStack().size()); }

  std::unique_ptr<CutoutEditorModel> model;
  std::unique_ptr<CutoutEditorPanel> panelWidget;
};

TEST_F(PanelTest, FeatherMakesOneStepPerChangeWhateverMadeIt) {
  EditingSlider* feather = slider("feather");
  ASSERT_TRUE(feather);
  // The drag goes to the middle and then past the left end, where the value stops at the minimum.
  // Values change on the way, yet start and end are both 0.
  drag(feather, {feather->width() / 2, -40});
  EXPECT_EQ(model->feather(), 0);
  EXPECT_EQ(undoSteps(), 0) << "there and back again is no change";

  drag(feather, {feather->width() / 3, feather->width() / 2});
  EXPECT_GT(model->feather(), 5);
  EXPECT_EQ(undoSteps(), 1);
  EXPECT_TRUE(panelWidget->undoButton()->isEnabled());

  struct Case {
    const char* what;
    std::function<void()> act;
  };
  // The order matters, because a case starts from the value the one before left behind. Home needs
  // a value above the minimum, which the drag and the two keys provide, and the wheel then has
  // room to rise.
  const Case cases[] = {
      {"arrow key", [&] { key(feather, Qt::Key_Right); }},
      {"page step", [&] { key(feather, Qt::Key_PageUp); }},
      {"home", [&] { key(feather, Qt::Key_Home); }},
      {"wheel", [&] { wheel(feather, 2); }},
      {"click on the track",
       [&] {
         send(feather, QEvent::MouseButtonPress, QPoint(feather->width() - 4, feather->height() / 2), Qt::LeftButton);
         send(feather, QEvent::MouseButtonRelease, QPoint(feather->width() - 4, feather->height() / 2), Qt::NoButton);
       }},
  };
  for (const Case& c : cases) {
    const int before = undoSteps();
    const double was = model->feather();
    c.act();
    EXPECT_NE(model->feather(), was) << c.what;
    EXPECT_EQ(undoSteps(), before + 1) << c.what;
    // A wheel turn has no release that could mark its end, so the slider has to close the edit by
    // itself.
    EXPECT_FALSE(feather->editing()) << c.what;
  }
  model->undo();
  // The slider holds hundredths of a pixel as integers, so 12.34 is 1234. Rounding is needed as
  // the product can fall just short: 0.29 * 100 is 28.999999999999996, which a plain cast would
  // turn into 28.
  EXPECT_EQ(feather->value(), int(std::lround(model->feather() * 100))) << "the slider follows undo";
}

TEST_F(PanelTest, ToolSettingsNeverTouchUndo) {
  panelWidget->toolTile(CutoutEditorTool::erase)->click();
  EXPECT_EQ(model->tool(), CutoutEditorTool::erase);
  EXPECT_TRUE(panelWidget->toolTile(CutoutEditorTool::erase)->isChecked());
  EXPECT_FALSE(panelWidget->toolTile(CutoutEditorTool::move)->isChecked());
  // A checkable button on its own would switch off at a second click, leaving no tool marked.
  panelWidget->toolTile(CutoutEditorTool::erase)->click();
  EXPECT_TRUE(panelWidget->toolTile(CutoutEditorTool::erase)->isChecked()) << "the current tool's tile stays chosen";
  for (const char* name : {"size", "hardness"}) {
    EditingSlider* s = slider(name);
    ASSERT_TRUE(s) << name;
    drag(s, {s->width() / 4});
    key(s, Qt::Key_PageUp);
  }
  // The drag to a quarter of the width gives about 0.25 and the page step about 0.1 more; the
  // allowance covers the handle's width, which keeps position and value from matching exactly.
  EXPECT_NEAR(model->brushHardness(), 0.35, 0.06);
  EXPECT_EQ(panelWidget->findChild<QWidget*>(QStringLiteral("value.size"))->property("text").toString(),
            panel::brushSizeText(model->brushSize()));
  panelWidget->toolTile(CutoutEditorTool::wand)->click();
  key(slider("tolerance"), Qt::Key_End);
  EXPECT_EQ(model->wandTolerance(), 100);
  EXPECT_EQ(undoSteps(), 0);
  EXPECT_FALSE(panelWidget->undoButton()->isEnabled());
  EXPECT_FALSE(panelWidget->redoButton()->isEnabled());
  EXPECT_EQ(CutoutEditorPanel::toolHelpText(CutoutEditorTool::wand), toolLabel(CutoutEditorTool::wand) + "（W）");
  EXPECT_EQ(panelWidget->undoButton()->toolTip(), l10n::localizedString("desktop.cutout.editor.undo") + " (Ctrl+Z)");
}

TEST_F(PanelTest, ToolBlocksFollowTheModel) {
  // A name with no control at the moment gives null, which the checks below use to tell an absent
  // control from a disabled one.
  auto button = [&](const char* name) { return panelWidget->control(QString::fromLatin1(name)); };
  auto hasSubjectOnlyHint = [&] {
    // Labels released with deleteLater() remain children until their deferred delete is handled,
    // and processEvents() alone leaves those events waiting. Without the second call a hint of the
    // previous tool could still be found.
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QString hint = l10n::localizedString("desktop.cutout.editor.subjectOnly.hint");
    for (QLabel* label : panelWidget->findChildren<QLabel*>()) {
      if (label->text() == hint && !label->isHidden()) return true;
    }
    return false;
  };
  // Crop: Apply waits for a rectangle, Cancel comes with it and keeps the tool.
  panelWidget->toolTile(CutoutEditorTool::crop)->click();
  auto* apply = qobject_cast<ui::KVPrimaryButton*>(button("crop.apply"));
  ASSERT_TRUE(apply);
  EXPECT_TRUE(apply->inputs().disabled);
  EXPECT_FALSE(button("crop.cancel"));
  model->setCropDraft(QRectF(4, 4, 20, 10));
  // The button is looked up again because a change of the crop state may have rebuilt the block,
  // which would leave the old pointer dangling.
  apply = qobject_cast<ui::KVPrimaryButton*>(button("crop.apply"));
  EXPECT_FALSE(apply->inputs().disabled);
  ASSERT_TRUE(button("crop.cancel"));
  static_cast<QAbstractButton*>(button("crop.cancel"))->click();
  EXPECT_FALSE(model->cropDraft());
  EXPECT_EQ(model->tool(), CutoutEditorTool::crop);
  EXPECT_FALSE(button("crop.cancel"));
  EXPECT_FALSE(hasSubjectOnlyHint());

  // Selection actions: disabled without a selection; delete keeps it and makes a step each time.
  panelWidget->toolTile(CutoutEditorTool::rectSelect)->click();
  for (const char* name : {"selection.delete", "selection.restore", "selection.invert", "selection.clear"}) {
    EXPECT_FALSE(button(name)->isEnabled()) << name;
  }
  model->selectRect(QRectF(10, 10, 20, 20));
  ASSERT_TRUE(model->selection());
  for (const char* name : {"selection.delete", "selection.restore", "selection.invert", "selection.clear"}) {
    EXPECT_TRUE(button(name)->isEnabled()) << name;
  }
  static_cast<QAbstractButton*>(button("selection.delete"))->click();
  static_cast<QAbstractButton*>(button("selection.delete"))->click();
  // The count runs from the start of the test, so it also shows that setting and cancelling the
  // crop rectangle and making the selection added no steps.
  EXPECT_EQ(undoSteps(), 2);
  EXPECT_TRUE(model->selection());
  static_cast<QAbstractButton*>(button("selection.clear"))->click();
  EXPECT_FALSE(model->selection());
  EXPECT_FALSE(button("selection.delete")->isEnabled());

  // The subject-only hint comes with the first image layer, for the brush, wand and selections.
  model->addImageLayer(test::solidPicture(8, 8, Qt::red));
  for (CutoutEditorTool tool : {CutoutEditorTool::rectSelect, CutoutEditorTool::restore, CutoutEditorTool::wand}) {
    panelWidget->toolTile(tool)->click();
    EXPECT_TRUE(hasSubjectOnlyHint()) << toolKeyLetter(tool).toStdString();
  }
  for (CutoutEditorTool tool : {CutoutEditorTool::crop, CutoutEditorTool::move}) {
    panelWidget->toolTile(tool)->click();
    EXPECT_FALSE(hasSubjectOnlyHint()) << toolKeyLetter(tool).toStdString();
  }
}

// The zoom factor is relative to the fit scale, and the percentage shown is their product: the 64
// by 48 picture fits a 32 by 24 view at 0.5, so 100% is factor 2. Plus multiplies by 1.25 and
// minus divides by it, giving 2.5 from 2 and 0.8 from 1.
TEST_F(PanelTest, ZoomRow) {
  model->setViewportSize(QSizeF(32, 24));  // fit scale 0.5
  ASSERT_DOUBLE_EQ(model->fitScale(), 0.5);
  auto click = [&](const char* name) {
    static_cast<QAbstractButton*>(panelWidget->control(QString::fromLatin1(name)))->click();
  };
  auto percent = [&] { return panelWidget->control("zoom.percent")->property("text").toString(); };
  click("zoom.actual");
  EXPECT_DOUBLE_EQ(model->zoomFactor(), 2);
  EXPECT_EQ(percent(), QStringLiteral("100%"));
  click("zoom.plus");
  EXPECT_DOUBLE_EQ(model->zoomFactor(), 2.5);
  model->setPanOffset(QSizeF(10, 5));
  click("zoom.fit");
  EXPECT_DOUBLE_EQ(model->zoomFactor(), 1);
  EXPECT_EQ(model->panOffset(), QSizeF(0, 0));
  EXPECT_EQ(percent(), QStringLiteral("50%"));
  click("zoom.minus");
  EXPECT_DOUBLE_EQ(model->zoomFactor(), 0.8);
}

TEST_F(PanelTest, LayersListTopFirstWithControlsOfTheActiveOne) {
  for (QColor c : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)}) {
    model->addImageLayer(test::solidPicture(8, 8, c));
  }
  // The model keeps image layers from bottom to top, and the panel lists them the other way round
  // with the subject, as nullopt, last. The ids are copied because indices change when layers
  // move.
  const QUuid a = model->imageLayers()[0].id, b = model->imageLayers()[1].id, c = model->imageLayers()[2].id;
  using Rows = std::vector<std::optional<QUuid>>;
  EXPECT_EQ(panelWidget->listedLayers(), (Rows{c, b, a, std::nullopt}));

  model->setActiveLayer(CutoutActiveLayer::image(b));
  static_cast<QAbstractButton*>(panelWidget->control("moveUp"))->click();
  EXPECT_EQ(panelWidget->listedLayers(), (Rows{b, c, a, std::nullopt}));
  EXPECT_FALSE(panelWidget->control("moveUp")->isEnabled()) << "B is on top now";
  EXPECT_TRUE(panelWidget->control("moveDown")->isEnabled());
  // The single step is the move; adding three layers and choosing one count for nothing here.
  EXPECT_EQ(undoSteps(), 1);

  // Opacity: the row shows it below 0.995, the header always.
  struct Case {
    double opacity;
    QString row;
    QString header;
  };
  for (const Case& k : {Case{0.995, {}, "100%"}, Case{0.994, "99%", "99%"}, Case{0.125, "13%", "13%"}}) {
    model->setActiveLayerOpacity(k.opacity);
    EXPECT_EQ(panelWidget->rowTrailingText(b), k.row) << k.opacity;
    EXPECT_EQ(panelWidget->opacityHeaderText(), k.header) << k.opacity;
    EXPECT_EQ(panelWidget->control("value.opacity")->property("text").toString(), k.header);
  }
  // A whole opacity drag is one step; the eye is none.
  EditingSlider* opacity = slider("opacity");
  ASSERT_TRUE(opacity);
  const int before = undoSteps();
  drag(opacity, {opacity->width() / 2, opacity->width() - 10});
  EXPECT_EQ(undoSteps(), before + 1);
  // The number in the name follows the order of adding, so "eye.1" is the red layer at the bottom.
  // B is active, which makes this the case of hiding a layer that is not active.
  static_cast<QAbstractButton*>(panelWidget->control("eye.1"))->click();
  EXPECT_FALSE(model->imageLayers()[0].visible);
  EXPECT_EQ(model->activeLayer(), CutoutActiveLayer::image(b)) << "the eye leaves the active layer";
  EXPECT_EQ(undoSteps(), before + 1);

  // The subject's feather tag.
  model->setFeather(0.49);
  EXPECT_EQ(panelWidget->rowTrailingText(std::nullopt), QString());
  model->setFeather(0.5);
  EXPECT_EQ(panelWidget->rowTrailingText(std::nullopt),
            l10n::localizedString("desktop.cutout.editor.layers.featherTag", {"1"}));
  static_cast<QAbstractButton*>(panelWidget->control("layer.subject"))->click();
  EXPECT_TRUE(model->activeLayer().isSubject());
  EXPECT_FALSE(panelWidget->control("moveUp")) << "no controls under the subject";
}

// Samples one pixel just inside the tile's left edge at half height. A difference below 8 per
// channel passes, so a channel of 100 accepts 93 to 107. The accent is that of the light scheme,
// so the caller must have pinned it.
bool tileHighlighted(QWidget* tile) {
  const QImage image = tile->grab().toImage();
  const QColor edge = image.pixelColor(1, image.height() / 2);
  const QColor accent = panel::color(panel::Role::accent, ui::ColorScheme::light);
  return std::abs(edge.red() - accent.red()) < 8 && std::abs(edge.green() - accent.green()) < 8 &&
         std::abs(edge.blue() - accent.blue()) < 8;
}

TEST_F(PanelTest, BackgroundModes) {
  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::light);
  EXPECT_EQ(panelWidget->currentBgMode(), BgMode::transparent);
  panelWidget->selectBgMode(BgMode::color);
  EXPECT_EQ(model->background(), CutoutEditorBackground::ofColor({1, 1, 1})) << "the custom colour, white at first";
  panelWidget->setCustomColor(Qt::red);
  // A swatch sets the background without replacing the custom colour, so red comes back further
  // down when the colour mode is entered afresh.
  static_cast<QAbstractButton*>(panelWidget->control("swatch1"))->click();
  EXPECT_EQ(model->background(), CutoutEditorBackground::ofColor(backgroundPalette()[1]));
  panelWidget->selectBgMode(BgMode::color);
  EXPECT_EQ(model->background(), CutoutEditorBackground::ofColor(backgroundPalette()[1])) << "the current mode again";
  panelWidget->selectBgMode(BgMode::transparent);
  panelWidget->selectBgMode(BgMode::color);
  EXPECT_EQ(model->background(), CutoutEditorBackground::ofColor({1, 0, 0}));

  panelWidget->setCustomGradientAngle(45);
  panelWidget->selectBgMode(BgMode::transparent);
  panelWidget->selectBgMode(BgMode::gradient);
  EXPECT_EQ(model->background(), CutoutEditorBackground::ofGradient(gradientPresetValue(CutoutGradientPreset::brand)));
  // With the default custom gradient both the brand and the custom tile are highlighted.
  panelWidget->setCustomGradientAngle(135);
  panelWidget->setCustomGradientStart(QColor("#4E9BF8"));
  panelWidget->setCustomGradientEnd(QColor("#26C0D2"));
  for (const char* name : {"preset0", "gradCustom", "preset1"}) {
    auto* tile = static_cast<QAbstractButton*>(panelWidget->control(name));
    const bool expected = std::strcmp(name, "preset1") != 0;
    EXPECT_EQ(tileHighlighted(tile), expected) << name;
    EXPECT_EQ(tile->isChecked(), expected) << name;
  }
  // Since 45 was saved earlier, reading the default back shows that the later changes were saved
  // as well.
  EXPECT_EQ(loadCustomGradient(), defaultCustomGradient()) << "each change of the custom gradient is saved";

  // While a picture is awaited the panel reports image mode and the model keeps its gradient, so
  // the mode cannot be told from the background's kind alone.
  panelWidget->selectBgMode(BgMode::image);
  EXPECT_EQ(panelWidget->currentBgMode(), BgMode::image);
  EXPECT_EQ(model->background().kind, CutoutEditorBackground::Kind::gradient) << "pending until a picture comes";
  panelWidget->setPicturePicker([](QWidget*) { return QString(); });
  static_cast<QAbstractButton*>(panelWidget->control("add"))->click();
  EXPECT_FALSE(panelWidget->pendingImageMode());
  EXPECT_EQ(panelWidget->currentBgMode(), BgMode::gradient) << "a cancelled picker returns to the mode before";

  panelWidget->toggleBackgroundExpanded();
  EXPECT_FALSE(panelWidget->backgroundSection()->isVisible());
  // The watcher is shared across the process, so a pin left behind would reach later tests. The
  // checks above are non-fatal, which means this line is reached even when one fails.
  ui::ThemeWatcher::shared().pinScheme(std::nullopt);
}

}  // namespace
}  // namespace kelvane::cutout
