// The colour chooser: which swatches show, the exact-string selection ring, the custom colour from
// the panel (shown, ringed and stored), the button opening and closing the panel, and where the
// panel opens for each placement; the toolbar's anchor map.
#include <gtest/gtest.h>

#include <QTest>

#include "bar_anchors.h"
#include "color_chooser.h"
#include "custom_color_panel.h"
#include "toolbar_colors.h"
#include "toolbar_testing.h"

namespace kelvane::toolbar {
namespace {

// Drives a ColorChooser inside a plain window, with the fixture playing the host: it holds the
// selected colour, the flag that opens the panel and the list of reported picks. Clicks and typed
// colours come back through onSelect, which updates the selection that the ring is then drawn
// from. A change the test makes to the open flag is followed by refresh(). The last test covers
// the anchor map, which places a bar by the button it belongs to.
const std::vector<QString> kPresets = {"#F1483C", "#FDB022", "#27C28A", "#2767D6", "#1B2532"};

class ColorChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kelvane::test::programHome();
    // A custom colour saved by an earlier test would otherwise still be there for
    // loadCustomColor().
    Preferences::standard().remove(kCustomColorPreferenceKey);
  }

  ColorChooser* make(std::optional<QString> custom, ColorPanelPlacement placement = {},
                     ui::ColorScheme scheme = ui::ColorScheme::light, std::vector<QString> presets = kPresets) {
    ColorChooser::Options options;
    options.presets = std::move(presets);
    options.selected = [this] { return selected_; };
    // Bound to the member itself, so a click on the button changes open_ and a test can open the
    // panel by setting it.
    options.pickerOpen = ui::KVBinding<bool>::to(open_);
    options.panel = placement;
    options.scheme = scheme;
    options.onSelect = [this](const QString& hex) {
      picks_.push_back(hex);
      selected_ = hex;
    };
    options.custom = std::move(custom);
    // Replacing the window deletes the old one together with its child chooser, so a pointer from
    // an earlier make() must not be used after this.
    window_ = std::make_unique<QWidget>();
    window_->resize(400, 400);
    auto* chooser = new ColorChooser(std::move(options), window_.get());
    chooser->move(100, 190);
    window_->show();
    return chooser;
  }

  static QStringList colors(const ColorChooser* chooser) {
    QStringList result;
    for (const auto& swatch : chooser->swatches()) result << swatch.hex;
    return result;
  }

  // The colour of the ring position 11 right of a circle's centre (the ring's radius).
  static QColor ringPixel(ColorChooser* chooser, const QRectF& circle, QColor backdrop) {
    const QImage image = test::rendered(chooser, backdrop);
    return image.pixelColor((circle.center() + QPointF(11, 0)).toPoint());
  }

  QString selected_ = QStringLiteral("#27C28A");
  bool open_ = false;
  std::vector<QString> picks_;
  std::unique_ptr<QWidget> window_;
};

TEST_F(ColorChooserTest, SwatchesShown) {
  struct Case {
    std::optional<QString> custom;
    int expected;
  } cases[] = {
      {std::nullopt, 5},
      {QStringLiteral("#123456"), 6},
      {QStringLiteral("#2767D6"), 5},
  };
  for (const Case& c : cases) {
    ColorChooser* chooser = make(c.custom);
    // A custom colour adds a sixth swatch unless it is already a preset, as #2767D6 is.
    EXPECT_EQ(chooser->swatches().size(), static_cast<std::size_t>(c.expected));
    // The button follows the last swatch.
    EXPECT_EQ(chooser->customButton()->geometry().left(),
              qRound(chooser->swatches().back().circle.right() + ColorChooser::kSpacing));
  }
  // A stored custom colour that normalises to a preset adds no swatch either.
  Preferences::standard().setString(kCustomColorPreferenceKey, QStringLiteral("  #f1483c "));
  EXPECT_EQ(colors(make(loadCustomColor())), QStringList(kPresets.begin(), kPresets.end()));
  // Not a colour: no custom swatch.
  Preferences::standard().setString(kCustomColorPreferenceKey, QStringLiteral("#12345"));
  EXPECT_EQ(make(loadCustomColor())->swatches().size(), 5u);
}

TEST_F(ColorChooserTest, SelectionIsAnExactStringAndClicksReportIt) {
  const std::vector<QString> whites = {"#8A94A6", "#FFFFFF"};
  for (ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    const QColor backdrop = scheme == ui::ColorScheme::dark ? hex("#131A24") : Qt::white;
    // The same white in lower case is a different string from the preset #FFFFFF, so no ring is
    // drawn and the pixel keeps the backdrop's colour.
    selected_ = QStringLiteral("#ffffff");
    ColorChooser* chooser = make(std::nullopt, {}, scheme, whites);
    const QRectF white = chooser->swatches()[1].circle;
    EXPECT_TRUE(test::near(ringPixel(chooser, white, backdrop), backdrop));
    // The selection is read through a callback, so changing the member is enough for the next
    // rendering to show the ring.
    selected_ = QStringLiteral("#FFFFFF");
    EXPECT_TRUE(test::near(ringPixel(chooser, white, backdrop), selectedAccent(scheme), 40));
  }
  ColorChooser* chooser = make(std::nullopt);
  const QRectF third = chooser->swatches()[2].circle;
  QTest::mouseClick(chooser, Qt::LeftButton, {}, third.center().toPoint());
  // Outside every circle (a corner of the square around it): nothing.
  QTest::mouseClick(chooser, Qt::LeftButton, {}, third.topLeft().toPoint() + QPoint(1, 1));
  // Two clicks but one entry: the corner click fell inside the swatch's square yet outside its
  // circle.
  EXPECT_EQ(picks_, std::vector<QString>{"#27C28A"});
}

TEST_F(ColorChooserTest, ButtonTogglesThePanelAndSwatchesLeaveItOpen) {
  ColorChooser* chooser = make(std::nullopt);
  QTest::mouseClick(chooser->customButton(), Qt::LeftButton);
  ASSERT_TRUE(open_);
  ASSERT_NE(chooser->panel(), nullptr);
  // The panel starts from the host's colour.
  EXPECT_EQ(chooser->panel()->state().currentHex(), QStringLiteral("#27C28A"));
  // This pick changes the host's colour while the panel is open, which must not close it.
  QTest::mouseClick(chooser, Qt::LeftButton, {}, chooser->swatches()[0].circle.center().toPoint());
  EXPECT_TRUE(open_);
  EXPECT_NE(chooser->panel(), nullptr);
  QTest::mouseClick(chooser->customButton(), Qt::LeftButton);
  EXPECT_FALSE(open_);
  EXPECT_EQ(chooser->panel(), nullptr);
  // A host that opens the flag itself opens the panel on refresh; an invalid colour opens at red.
  selected_ = QStringLiteral("nonsense");
  open_ = true;
  chooser->refresh();
  ASSERT_NE(chooser->panel(), nullptr);
  EXPECT_EQ(chooser->panel()->state().currentHex(), QStringLiteral("#FF0000"));
  EXPECT_EQ(chooser->panel()->hexField()->text(), QStringLiteral("#FF0000"));
}

TEST_F(ColorChooserTest, PanelColourBecomesARingedStoredSwatch) {
  ColorChooser* chooser = make(std::nullopt);
  open_ = true;
  chooser->refresh();
  CustomColorPanel* panel = chooser->panel();
  ASSERT_NE(panel, nullptr);
  // Entered without the # and in lower case; Return turns it into #3A7BD5, the form that is
  // reported, stored and compared.
  panel->hexField()->setText(QStringLiteral("3a7bd5"));
  QTest::keyClick(panel->hexField(), Qt::Key_Return);
  EXPECT_EQ(picks_, std::vector<QString>{"#3A7BD5"});
  EXPECT_EQ(chooser->custom(), QStringLiteral("#3A7BD5"));
  EXPECT_EQ(Preferences::standard().string(kCustomColorPreferenceKey), QStringLiteral("#3A7BD5"));
  ASSERT_EQ(chooser->swatches().size(), 6u);
  EXPECT_EQ(chooser->swatches().back().hex, QStringLiteral("#3A7BD5"));
  // The ring appears because onSelect put the very same string into selected_ as the new swatch
  // carries.
  EXPECT_TRUE(test::near(ringPixel(chooser, chooser->swatches().back().circle, Qt::white),
                         selectedAccent(ui::ColorScheme::light), 40));
  // Typing alone reports nothing.
  QTest::keyClicks(panel->hexField(), QStringLiteral("00"));
  EXPECT_EQ(picks_.size(), 1u);
}

TEST_F(ColorChooserTest, PanelDistanceForEachPlacement) {
  struct Case {
    ColorPanelPlacement placement;
    double gap;
  } cases[] = {{{true, false}, 18}, {{true, true}, 80}, {{false, false}, 18}, {{false, true}, 80}};
  for (const Case& c : cases) {
    // The previous round left the flag set. Clearing it gives each new chooser a closed start, so
    // the panel opens on refresh() with the placement under test.
    open_ = false;
    ColorChooser* chooser = make(std::nullopt, c.placement);
    open_ = true;
    chooser->refresh();
    CustomColorPanel* panel = chooser->panel();
    ASSERT_NE(panel, nullptr);
    // The button is mapped into the window because the card is measured from the panel's position
    // there.
    const QRect button(chooser->customButton()->mapTo(window_.get(), QPoint(0, 0)), chooser->customButton()->size());
    const QRectF card = panel->cardRect().translated(panel->pos());
    if (c.placement.below) {
      // Top plus height is used because QRect::bottom() is one less than the real edge: top 190
      // and height 30 give 219, not 220. The card is a QRectF, whose bottom() is exact.
      EXPECT_DOUBLE_EQ(card.top() - (button.top() + button.height()), c.gap);
    } else {
      EXPECT_DOUBLE_EQ(button.top() - card.bottom(), c.gap);
    }
    EXPECT_NEAR(card.center().x(), button.left() + button.width() / 2.0, 1.0);
  }
}

TEST(BarAnchorKey, LaterReportsWinAndBarsCentreOnTheirButton) {
  QWidget toolbar;
  toolbar.resize(300, 40);
  auto* first = new QWidget(&toolbar);
  first->setGeometry(10, 5, 30, 30);
  auto* group = new QWidget(&toolbar);
  group->setGeometry(100, 0, 200, 40);
  auto* second = new QWidget(group);
  second->setGeometry(20, 5, 30, 30);
  // Both widgets take the same key on purpose; the one collected later, inside the group, has to
  // win.
  setBarAnchor(first, QStringLiteral("rect"));
  setBarAnchor(second, QStringLiteral("rect"));
  BarAnchorKey anchors = collectBarAnchors(&toolbar);
  // Bounds are in the toolbar's coordinates: the group's (100, 0) plus the button's (20, 5) gives
  // (120, 5).
  EXPECT_EQ(anchors.bounds(QStringLiteral("rect")), QRectF(120, 5, 30, 30));
  // The button's centre is 120 + 15 = 135, and half of the 100 wide bar to its left is 85. That
  // lies within 0 to 200, so the bar fits in 300.
  EXPECT_DOUBLE_EQ(anchors.barLeft(QStringLiteral("rect"), 100, 300), 85);
  // No button reported this key, so the bar is centred in the whole width: (300 - 100) / 2 = 100.
  EXPECT_DOUBLE_EQ(anchors.barLeft(QStringLiteral("qr"), 100, 300), 100);

  BarAnchorKey later;
  later.report(QStringLiteral("rect"), QRectF(0, 0, 1, 1));
  later.report(QStringLiteral("qr"), QRectF(2, 2, 1, 1));
  // Merging replaces the bounds of a key both maps hold and adds the new one, hence two entries
  // rather than three.
  anchors.merge(later);
  EXPECT_EQ(anchors.bounds(QStringLiteral("rect")), QRectF(0, 0, 1, 1));
  EXPECT_EQ(anchors.size(), 2u);
  EXPECT_EQ(BarAnchorKey().size(), 0u);
}

}  // namespace
}  // namespace kelvane::toolbar
