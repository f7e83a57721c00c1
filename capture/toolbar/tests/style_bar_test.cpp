// The style bar over a real overlay model: which controls each kind shows and in what order, the
// exact-value chip selection, writes that record no undo step, and the frame and chips in light
// and dark.
#include <gtest/gtest.h>

#include <QTest>

#include "color_chooser.h"
#include "size_control.h"
#include "style_bar.h"
#include "toolbar_colors.h"
#include "toolbar_testing.h"

namespace kelvane::toolbar {
namespace {

// Builds style bars over an overlay model and checks both directions of their connection. Clicks
// and commits on the controls are read back through the model's getters, and values set on the
// model are read back from the chips' selected state. layoutOf() reduces a bar's widgets to a list
// of Item values, so that the controls and their order can be compared with a table. The last test
// samples pixels from a grabbed bar instead.
enum class Item { chooser, divider, size, spotlight, shadow };

// The items arrive as plain QWidget pointers, so each is recognised by comparing its address with
// the bar's accessors. Dividers are recognised by a predicate instead. A widget that matches none
// of these adds nothing to the result.
std::vector<Item> layoutOf(const StyleBar& bar) {
  std::vector<Item> result;
  for (QWidget* widget : bar.items()) {
    if (widget == bar.colorChooser())
      result.push_back(Item::chooser);
    else if (isSecondaryBarDivider(widget))
      result.push_back(Item::divider);
    else if (widget == bar.sizeControl())
      result.push_back(Item::size);
    else if (widget == bar.spotlight())
      result.push_back(Item::spotlight);
    else if (widget == bar.textShadow())
      result.push_back(Item::shadow);
  }
  return result;
}

TEST(StyleBar, ControlsOfEachKind) {
  auto model = test::annotatingModel();
  using enum Item;
  // Dividers stand only between neighbouring controls: three controls in the text bar take two,
  // and a lone control takes none.
  const struct {
    KVStyleKind kind;
    std::vector<Item> items;
  } cases[] = {
      {KVStyleKind::shape, {chooser, divider, size}},
      {KVStyleKind::highlight, {spotlight}},
      {KVStyleKind::text, {chooser, divider, size, divider, shadow}},
      {KVStyleKind::number, {chooser}},
      {KVStyleKind::mosaic, {size}},
  };
  for (const auto& c : cases) {
    StyleBar bar(*model, c.kind, {}, ui::ColorScheme::light);
    EXPECT_EQ(layoutOf(bar), c.items) << static_cast<int>(c.kind);
  }
  // The size controls' presets, ranges and bound values.
  const struct {
    KVStyleKind kind;
    double firstPreset;
    double typedHigh;
    // A pointer to the getter of the value that this kind's size control is bound to, so one loop
    // body can check three different model properties.
    double (KVOverlayModel::*read)() const;
  } sizes[] = {{KVStyleKind::shape, 3, 40, &KVOverlayModel::shapeLineWidth},
               {KVStyleKind::text, 16, 120, &KVOverlayModel::textFontSize},
               {KVStyleKind::mosaic, 18, 120, &KVOverlayModel::mosaicBrush}};
  for (const auto& s : sizes) {
    StyleBar bar(*model, s.kind, {}, ui::ColorScheme::light);
    bar.sizeControl()->selectPreset(0);
    EXPECT_EQ(((*model).*s.read)(), s.firstPreset);
    bar.sizeControl()->field()->setText(QStringLiteral("999"));
    // Commits directly, so the bar needs neither a window nor focus. 999 is clamped to the top of
    // the range: 40 for shape, 120 for text and mosaic.
    bar.sizeControl()->commitText();
    EXPECT_EQ(((*model).*s.read)(), s.typedHigh);
  }
}

TEST(StyleBar, ChipsSelectOnlyExactValues) {
  auto model = test::annotatingModel();
  StyleBar bar(*model, KVStyleKind::highlight, {}, ui::ColorScheme::light);
  SpotlightControls* spotlight = bar.spotlight();
  model->setSpotlightDim(0.5);
  EXPECT_TRUE(spotlight->dimChip(1)->selected());
  model->setSpotlightDim(0.45);
  // 0.45 is close to the middle chip's 0.5, but no chip may light up for a value it would not
  // write itself.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(spotlight->dimChip(i)->selected());
  QTest::mouseClick(spotlight->cornerChip(2), Qt::LeftButton);
  EXPECT_EQ(model->spotlightCorner(), 16);
  EXPECT_TRUE(spotlight->cornerChip(2)->selected());
  EXPECT_FALSE(spotlight->cornerChip(1)->selected());
  QTest::mouseClick(spotlight->dimChip(0), Qt::LeftButton);
  EXPECT_EQ(model->spotlightDim(), 0.3);

  // The highlight bar is still alive here, so two bars of different kinds are attached to the same
  // model.
  StyleBar text(*model, KVStyleKind::text, {}, ui::ColorScheme::light);
  QTest::mouseClick(text.textShadow()->chip(2), Qt::LeftButton);
  EXPECT_EQ(model->textShadow(), 2);
  EXPECT_TRUE(text.textShadow()->chip(2)->selected());
  EXPECT_EQ(text.textShadow()->chip(1)->accessibleName(), QStringLiteral("柔和阴影"));
  // Changes the model behind the bar; the chip has to follow without a click.
  model->setTextShadow(0);
  EXPECT_TRUE(text.textShadow()->chip(0)->selected());
}

TEST(StyleBar, ColourWritesRecordNoUndoStep) {
  auto model = test::annotatingModel();
  model->addItem([] {
    KVAnnoItem item;
    item.rect = QRectF(0, 0, 10, 10);
    return item;
  }());
  // Counted after the item is added, so whatever that records is not part of the comparison below.
  const std::size_t undoSteps = model->undoStack().size();
  StyleBar bar(*model, KVStyleKind::shape, {}, ui::ColorScheme::light);
  bar.show();
  ColorChooser* chooser = bar.colorChooser();
  // Swatches are circles inside the chooser rather than widgets of their own, so the click goes to
  // the chooser at the centre of the fourth circle.
  QTest::mouseClick(chooser, Qt::LeftButton, {}, chooser->swatches()[3].circle.center().toPoint());
  EXPECT_EQ(model->colorHex(), QStringLiteral("#2767D6"));
  bar.sizeControl()->selectPreset(2);
  // Covers both writes above, the colour and the line width.
  EXPECT_EQ(model->undoStack().size(), undoSteps);
  // The model's flag drives the panel; choosing a tool closes it again.
  QTest::mouseClick(chooser->customButton(), Qt::LeftButton);
  EXPECT_TRUE(model->customColorPickerOpen());
  EXPECT_NE(chooser->panel(), nullptr);
  model->setTool(KVAnnoTool::arrow);
  EXPECT_FALSE(model->customColorPickerOpen());
  EXPECT_EQ(chooser->panel(), nullptr);
}

TEST(StyleBar, FrameAndSelectedChipInBothSchemes) {
  auto model = test::annotatingModel();
  // 8 is the middle corner chip's value, which makes cornerChip(1) the selected one whose border
  // is sampled below.
  model->setSpotlightCorner(8);
  for (ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    StyleBar bar(*model, KVStyleKind::highlight, {}, scheme);
    bar.show();
    // The points sampled below are in the bar's own coordinates and index this image directly,
    // which relies on a device pixel ratio of 1.
    const QImage image = bar.grab().toImage();
    const QRectF card = bar.cardRect();
    // The card's fill just inside its left edge (a grab has no backdrop: the fill's own colour).
    const QColor fill = image.pixelColor(QPointF(card.left() + 6, card.center().y()).toPoint());
    EXPECT_TRUE(test::near(fill, scheme == ui::ColorScheme::dark ? hex("#131A24") : hex("#FFFFFF")))
        << fill.name().toStdString();
    // The selected corner chip's border, on its left edge midway down.
    StyleOptionChip* chip = bar.spotlight()->cornerChip(1);
    const QPoint edge = chip->mapTo(&bar, QPoint(0, 12));
    EXPECT_TRUE(test::near(image.pixelColor(edge), selectedAccent(scheme), 60))
        << image.pixelColor(edge).name().toStdString();
  }
}

}  // namespace
}  // namespace kelvane::toolbar
