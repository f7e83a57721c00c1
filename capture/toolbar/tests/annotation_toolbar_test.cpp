// The annotation toolbar over a real overlay model: which secondary bar shows and where, button
// states, badges and tips, actions flushing pending edits, the scroll guard and the translate
// button's presence and announcement.
#include <gtest/gtest.h>

#include <QTest>

#include "annotation_toolbar.h"
#include "l10n.h"
#include "overlay_model.h"
#include "qr_result_panel.h"
#include "scroll_guard_bubble.h"
#include "style_bar.h"
#include "symbols.h"
#include "tool_buttons.h"
#include "toolbar_testing.h"
#include "translate_button.h"
#include "translate_capability.h"

namespace kelvane::toolbar {
namespace {

using l10n::localizedString;

// A rectangle with just its tool and frame set. Tests add it after pushUndo() to give the model
// something that can be undone or that the scroll guard has to protect.
KVAnnoItem rectItem() {
  KVAnnoItem item;
  item.tool = KVAnnoTool::rect;
  item.rect = QRectF(20, 20, 30, 30);
  return item;
}

// The tests drive one model both directly and through clicks on toolbars built over it. Steps
// within a test build on the state left by the steps before, so their order matters.
class AnnotationToolbarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = test::annotatingModel();
    overlay_ = std::make_unique<QWidget>();
    overlay_->resize(1600, 900);
    // The capability lookup is a replaceable global. An empty capability gives no translate
    // button, so item counts and positions do not depend on the machine running the tests.
    currentTranslateCapability = [] { return KVTranslateCapability{}; };
  }
  void TearDown() override {
    // Tests replace the global with their own lambdas; without this reset a later test would
    // inherit the last one.
    currentTranslateCapability = [] { return KVTranslateCapability{}; };
  }
  // The overlay owns the returned bar, so callers need not delete it. A second call adds another
  // toolbar over the same model beside the first. The default placement opens secondary bars below
  // the toolbar; {true, false, 1600} opens them above.
  AnnotationToolbar* make(AnnotationToolbar::Placement placement = {false, true, 1600}) {
    auto* bar = new AnnotationToolbar(*model_, placement, ui::ColorScheme::light, overlay_.get());
    bar->show();
    // The middle of the 1600 x 900 overlay, which leaves room for a bar or bubble on either side.
    bar->placeCentredAt({800, 450});
    return bar;
  }
  // Sends a real mouse click instead of calling the model, so the button's own enabled check is
  // exercised as well.
  void click(AnnotationToolbar* bar, const char* name) {
    QTest::mouseClick(bar->button(QLatin1String(name)), Qt::LeftButton);
  }

  // Declared before the overlay on purpose: members are destroyed in reverse order, so the
  // toolbars, as children of the overlay, go before the model they were given by reference.
  std::unique_ptr<KVOverlayModel> model_;
  std::unique_ptr<QWidget> overlay_;
};

TEST_F(AnnotationToolbarTest, SecondaryBarChoiceAndKey) {
  AnnotationToolbar* bar = make();
  EXPECT_EQ(bar->secondaryChoice(), SecondaryBarChoice::none);
  EXPECT_EQ(bar->secondaryBar(), nullptr);
  // The key is "text" even with no tool chosen and no bar shown, so the key alone does not tell
  // whether a bar is present.
  EXPECT_EQ(activeBarKey(*model_), QStringLiteral("text"));

  click(bar, "rect");
  EXPECT_EQ(model_->tool(), KVAnnoTool::rect);
  EXPECT_EQ(activeBarKey(*model_), QStringLiteral("rect"));
  // Checks the type once, since the static_casts that follow depend on the bar being a StyleBar.
  ASSERT_TRUE(qobject_cast<StyleBar*>(bar->secondaryBar()));
  EXPECT_EQ(static_cast<StyleBar*>(bar->secondaryBar())->kind(), KVStyleKind::shape);
  // A change of kind replaces the bar.
  click(bar, "mosaic");
  EXPECT_EQ(static_cast<StyleBar*>(bar->secondaryBar())->kind(), KVStyleKind::mosaic);
  // Picking the current tool again deselects it.
  click(bar, "mosaic");
  EXPECT_EQ(model_->tool(), std::nullopt);
  EXPECT_EQ(bar->secondaryChoice(), SecondaryBarChoice::none);

  click(bar, "rect");
  // The rect tool is still chosen here, so this shows a panel taking precedence over a style bar.
  // Beautify then replaces the watermark panel without it being closed first.
  click(bar, "watermark");
  EXPECT_EQ(bar->secondaryChoice(), SecondaryBarChoice::watermark);
  EXPECT_EQ(activeBarKey(*model_), QStringLiteral("watermark"));
  click(bar, "beautify");
  EXPECT_EQ(bar->secondaryChoice(), SecondaryBarChoice::beautify);
  EXPECT_EQ(activeBarKey(*model_), QStringLiteral("beautify"));

  // Colour picking has no style bar; its button shows active.
  click(bar, "beautify");
  // Pen would normally bring up a style bar, so the later `none` is due to colour picking and not
  // to a missing tool.
  click(bar, "pen");
  click(bar, "colorPick");
  EXPECT_TRUE(static_cast<ToolIconButton*>(bar->button(QStringLiteral("colorPick")))->active());
  EXPECT_EQ(bar->secondaryChoice(), SecondaryBarChoice::none);

  // The guard hides a bar that would go above.
  model_->setColorPicking(false);
  model_->setTool(KVAnnoTool::rect);
  model_->setScrollGuardVisible(true);
  // The flag says whether the bar opens above the toolbar. The guard itself sits above the scroll
  // button, so only a bar on that side has to give way; the same model still yields the style bar
  // below.
  EXPECT_EQ(secondaryBarChoice(*model_, true), SecondaryBarChoice::none);
  EXPECT_EQ(secondaryBarChoice(*model_, false), SecondaryBarChoice::style);
}

TEST(SecondaryBarPlacement, KeptInsideTheScreen) {
  struct Case {
    // anchorX and left are measured from the toolbar's left edge, toolbarLeft from the screen's.
    // The result therefore has to lie between 8 - toolbarLeft and screenWidth - toolbarLeft - 8 -
    // width.
    double anchorX, width, screenWidth, toolbarLeft, left;
  };
  // The start value is anchorX - width / 2. In the third row 20 - 100 = -80 is raised to 8 - 2 =
  // 6. In the fourth, -700 meets a left limit of 8 - 300 = -292 and a right limit of 1440 - 300 -
  // 8 - 1600 = -468; the left limit wins, so the start of the bar stays visible. A screen width of
  // zero or less skips both limits.
  const Case cases[] = {
      {100, 200, 1440, 300, 0},      // centred on its button
      {600, 200, 1440, 1000, 232},   // right edge held 8 inside: 1440 - 1000 - 8 - 200
      {20, 200, 1440, 2, 6},         // left edge held 8 inside
      {100, 1600, 1440, 300, -292},  // wider than the screen: 8 from its left edge
      {100, 1600, 0, 300, -700},     // no screen width: just centred
      {100, 200, -1, 300, 0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(secondaryBarLeft(c.anchorX, c.width, c.screenWidth, c.toolbarLeft), c.left)
        << c.anchorX << " " << c.width << " " << c.screenWidth;
}

TEST_F(AnnotationToolbarTest, SecondaryBarSitsUnderOrOverItsButton) {
  AnnotationToolbar* below = make();
  model_->setTool(KVAnnoTool::arrow);
  auto* bar = dynamic_cast<SecondaryBarChrome*>(below->secondaryBar());
  ASSERT_TRUE(bar);
  // The card is measured, not the widget around it; adding pos() brings it into the coordinates of
  // the toolbar's geometry.
  const QRectF card = bar->cardRect().translated(bar->pos());
  const QRect arrow = QRect(below->button(QStringLiteral("arrow"))->mapTo(overlay_.get(), QPoint()), QSize(30, 30));
  // QRect::center() works in whole pixels: for a 30 wide button it gives left + 14, where the
  // exact mean of first and last pixel is left + 14.5.
  EXPECT_NEAR(card.center().x(), arrow.center().x() + 0.5, 1);
  // QRect::bottom() is the last row inside the toolbar, so 1 is added to reach its edge before the
  // gap of 10. The top edge used for the upper placement needs no such correction.
  EXPECT_NEAR(card.top(), below->geometry().bottom() + 1 + 10, 1);
  EXPECT_EQ(model_->toolbarFrame, QRectF(below->geometry()));
  // The placement changes on a live toolbar, and the bar is looked up again because the earlier
  // pointer may no longer be the current one.
  below->setPlacement({true, false, 1600});
  auto* above = dynamic_cast<SecondaryBarChrome*>(below->secondaryBar());
  ASSERT_TRUE(above);
  EXPECT_NEAR(above->cardRect().translated(above->pos()).bottom(), below->geometry().top() - 10, 1);
}

TEST_F(AnnotationToolbarTest, EnabledStatesBadgesAndTips) {
  AnnotationToolbar* bar = make();
  auto* undo = static_cast<ToolIconButton*>(bar->button(QStringLiteral("undo")));
  auto* redo = static_cast<ToolIconButton*>(bar->button(QStringLiteral("redo")));
  auto* qr = static_cast<ToolIconButton*>(bar->button(QStringLiteral("qr")));
  EXPECT_FALSE(undo->toolEnabled());
  EXPECT_FALSE(redo->toolEnabled());
  EXPECT_FALSE(qr->toolEnabled());
  EXPECT_FALSE(bar->badgeShown(QStringLiteral("qr")));
  // pushUndo() records the state before the change, so it has to come before addItem(); undo then
  // returns to the empty list.
  model_->pushUndo();
  model_->addItem(rectItem());
  EXPECT_TRUE(undo->toolEnabled());
  click(bar, "undo");
  EXPECT_TRUE(model_->items().empty());
  EXPECT_TRUE(redo->toolEnabled());
  // A disabled button ignores clicks.
  model_->setTool(KVAnnoTool::pen);
  click(bar, "qr");
  EXPECT_FALSE(model_->qrPanelOpen());

  EXPECT_FALSE(bar->badgeShown(QStringLiteral("watermark")));
  // Opening the panel adds a watermark, but the badge stays off while the panel is open and
  // appears once it is closed.
  click(bar, "watermark");
  EXPECT_FALSE(bar->badgeShown(QStringLiteral("watermark")));
  click(bar, "watermark");
  EXPECT_TRUE(bar->badgeShown(QStringLiteral("watermark")));
  EXPECT_FALSE(bar->badgeShown(QStringLiteral("beautify")));
  // The badge follows the stored settings, not the panel, which is never opened here. A shadow
  // with no radius or padding is enough, and default settings clear it.
  model_->setBeautify({.radius = 0, .shadow = 4, .padding = 0});
  EXPECT_TRUE(bar->badgeShown(QStringLiteral("beautify")));
  model_->setBeautify({});
  EXPECT_FALSE(bar->badgeShown(QStringLiteral("beautify")));

  // A drawing tool's tip joins name, hint and key with this dot; undo and redo show the name
  // alone.
  const QString dot = QStringLiteral(" \u00B7 ");
  EXPECT_EQ(static_cast<ToolIconButton*>(bar->button(QStringLiteral("rect")))->tip()->text(),
            localizedString(QStringLiteral("desktop.screenshot.tool.rect")) + dot +
                localizedString(QStringLiteral("desktop.screenshot.tip.rect")) + dot + QStringLiteral("1"));
  EXPECT_EQ(undo->tip()->text(), localizedString(QStringLiteral("desktop.screenshot.tool.undo")));
  EXPECT_EQ(redo->tip()->text(), localizedString(QStringLiteral("desktop.screenshot.tool.redo")));
}

TEST_F(AnnotationToolbarTest, EveryControlShowsItsIcon) {
  AnnotationToolbar* bar = make();
  const std::pair<const char*, const char*> icons[] = {
      {"rect", "rectangle"},
      {"ellipse", "circle"},
      {"arrow", "arrow.up.right"},
      {"pen", "scribble.variable"},
      {"highlight", "rectangle.center.inset.filled"},
      {"number", "list.number"},
      {"mosaic", "checkerboard.rectangle"},
      {"watermark", "circle.rectangle.filled.pattern.diagonalline"},
      {"beautify", "sparkles"},
      {"colorPick", "eyedropper"},
      {"pin", "pin"},
      {"scroll", "rectangle.expand.vertical"},
      {"ocr", "text.viewfinder"},
      {"qr", "qrcode.viewfinder"},
      {"undo", "arrow.uturn.backward"},
      {"redo", "arrow.uturn.forward"},
      {"cancel", "xmark"},
      {"save", "square.and.arrow.down"},
  };
  for (const auto& [name, symbol] : icons) {
    auto* button = static_cast<ToolIconButton*>(bar->button(QLatin1String(name)));
    ASSERT_TRUE(button) << name;
    // Two separate checks: the button names the expected symbol, and the symbol set actually
    // contains that name.
    EXPECT_EQ(button->symbol(), QLatin1String(symbol)) << name;
    EXPECT_TRUE(ui::hasSymbol(button->symbol())) << name;
  }
  // The text tool draws a letter instead of a symbol, so it is missing from the table above.
  EXPECT_EQ(static_cast<ToolIconButton*>(bar->button(QStringLiteral("text")))->glyph(), QStringLiteral("T"));
  for (const char* symbol :
       {"link", "wifi", "envelope", "phone", "message", "map", "person.crop.circle", "text.alignleft", "checkmark"})
    EXPECT_TRUE(ui::hasSymbol(QLatin1String(symbol))) << symbol;
  // Buttons, then dividers after pin, QR and redo.
  const QList<QWidget*> items = bar->items();
  // 20 buttons and 3 dividers. The translate button would be the 24th item, and as it follows the
  // recognise-text button it would move the last two dividers from 16 and 19 to 17 and 20.
  ASSERT_EQ(items.size(), 24 - 1);
  for (int at : {12, 16, 19}) EXPECT_EQ(items[at]->objectName(), QStringLiteral("toolbarDivider")) << at;
}

TEST_F(AnnotationToolbarTest, ActionsFlushFirstCancelDoesNot) {
  // One log shared by the three callbacks, so that their relative order can be compared.
  QStringList log;
  model_->flushPendingEdits = [&log] { log << QStringLiteral("flush"); };
  model_->onAction = [&log](ScreenshotAction action) { log << QString::number(static_cast<int>(action)); };
  model_->onCancel = [&log] { log << QStringLiteral("cancel"); };
  AnnotationToolbar* bar = make();
  const std::pair<const char*, ScreenshotAction> fired[] = {{"save", ScreenshotAction::save},
                                                            {"pin", ScreenshotAction::pin},
                                                            {"ocr", ScreenshotAction::ocr},
                                                            {"done", ScreenshotAction::complete}};
  for (const auto& [name, action] : fired) {
    log.clear();
    click(bar, name);
    // Comparing the whole list proves the order and also that neither callback ran twice.
    EXPECT_EQ(log, (QStringList{QStringLiteral("flush"), QString::number(static_cast<int>(action))})) << name;
  }
  log.clear();
  click(bar, "cancel");
  EXPECT_EQ(log, QStringList{QStringLiteral("cancel")});
  // Without callbacks nothing happens.
  model_->flushPendingEdits = nullptr;
  model_->onAction = nullptr;
  // Passes only if fire() checks both callbacks before calling them.
  bar->fire(ScreenshotAction::save);
}

TEST_F(AnnotationToolbarTest, TranslateButtonPresence) {
  struct Case {
    KVTranslateCapability capability;
    bool present;
  };
  // For the local engine, clearing either the second or the fourth flag removes the button; the
  // third is not varied here. The system engine needs only the first flag.
  const Case cases[] = {
      {{}, false},
      {{KVTranslateEngineChoice::local, false, true, true, true}, true},
      {{KVTranslateEngineChoice::local, false, true, true, false}, false},
      {{KVTranslateEngineChoice::local, false, false, true, true}, false},
      {{KVTranslateEngineChoice::system, true, false, false, false}, true},
      {{KVTranslateEngineChoice::system, false, false, false, false}, false},
  };
  // Baseline taken under the empty capability from SetUp, before the loop replaces it.
  const qsizetype without = make()->items().size();
  for (const Case& c : cases) {
    // Captures a copy, because the global lambda stays installed after the loop has ended. It is
    // set before make() so that the new toolbar sees it.
    currentTranslateCapability = [c] { return c.capability; };
    AnnotationToolbar* bar = make();
    EXPECT_EQ(bar->translateButton() != nullptr, c.present);
    EXPECT_EQ(bar->items().size(), without + (c.present ? 1 : 0));
    if (c.present) {
      // It follows the recognise-text button.
      const int at = bar->items().indexOf(bar->button(QStringLiteral("ocr")));
      EXPECT_EQ(bar->items().value(at + 1), bar->translateButton());
    }
    delete bar;
  }
}

TEST_F(AnnotationToolbarTest, TranslateAnnouncement) {
  Preferences prefs = Preferences::standard();
  // The flag lives in the standard preferences, which outlast a toolbar, so it is cleared to make
  // the announcement due again.
  prefs.remove(QString::fromLatin1(kTranslateEntryBadgeSeenKey));
  const KVTranslateCapability local{KVTranslateEngineChoice::local, false, true, true, true};
  const KVTranslateCapability system{KVTranslateEngineChoice::system, true, false, false, false};
  EXPECT_TRUE(translateEntryBadgeDue(local, prefs));
  // The flag is unset for both engines, yet only the local one is announced.
  EXPECT_FALSE(translateEntryBadgeDue(system, prefs));

  // Time moves only through advance(), so the three second rest is tested without waiting.
  VirtualClock clock(WallTime{});
  int actions = 0;
  bool seenWhenActing = false;
  QWidget host;
  auto* button = new TranslateGlyphButton(
      QStringLiteral("tip"), ui::ColorScheme::light, true,
      [&] {
        ++actions;
        // Read inside the action, since checking after the click could not tell which came first.
        seenWhenActing = prefs.boolean(QString::fromLatin1(kTranslateEntryBadgeSeenKey)).value_or(false);
      },
      &host, clock);
  host.show();
  EXPECT_TRUE(button->announcing());
  EXPECT_TRUE(button->badge());
  EXPECT_TRUE(button->bubble());
  // A rest of 2.9 s, then leaving and coming back: still announcing.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(button, &enter);
  clock.advance(std::chrono::milliseconds(2900));
  QApplication::sendEvent(button, &leave);
  QApplication::sendEvent(button, &enter);
  clock.advance(std::chrono::milliseconds(2900));
  EXPECT_TRUE(button->announcing());
  EXPECT_TRUE(translateEntryBadgeDue(local, prefs));
  // Completes 2900 + 100 = 3000 ms of unbroken rest. The two rests of 2900 ms add up to 5800
  // without ending the announcement, so leaving must restart the count.
  clock.advance(std::chrono::milliseconds(100));
  EXPECT_FALSE(button->announcing());
  EXPECT_FALSE(translateEntryBadgeDue(local, prefs));
  // Resting on the button marks the announcement as seen without starting a translation.
  EXPECT_EQ(actions, 0);

  // A click stores the flag before acting.
  prefs.remove(QString::fromLatin1(kTranslateEntryBadgeSeenKey));
  auto* fresh = new TranslateGlyphButton(
      QStringLiteral("tip"), ui::ColorScheme::light, true,
      [&] {
        ++actions;
        seenWhenActing = prefs.boolean(QString::fromLatin1(kTranslateEntryBadgeSeenKey)).value_or(false);
      },
      &host, clock);
  QTest::mouseClick(fresh, Qt::LeftButton);
  EXPECT_EQ(actions, 1);
  EXPECT_TRUE(seenWhenActing);
  EXPECT_FALSE(fresh->announcing());

  // The next toolbar shows no badge.
  currentTranslateCapability = [local] { return local; };
  AnnotationToolbar* bar = make();
  ASSERT_TRUE(bar->translateButton());
  EXPECT_FALSE(bar->translateButton()->announcing());
}

TEST_F(AnnotationToolbarTest, ScrollGuard) {
  QStringList log;
  model_->flushPendingEdits = [&log] { log << QStringLiteral("flush"); };
  model_->onAction = [&log](ScreenshotAction action) {
    log << (action == ScreenshotAction::scroll ? QStringLiteral("scroll") : QStringLiteral("other"));
  };
  AnnotationToolbar* bar = make();
  // Nothing drawn: scrolling starts at once.
  click(bar, "scroll");
  EXPECT_EQ(log, (QStringList{QStringLiteral("flush"), QStringLiteral("scroll")}));
  EXPECT_FALSE(bar->scrollGuard());

  log.clear();
  model_->pushUndo();
  model_->addItem(rectItem());
  click(bar, "scroll");
  ASSERT_TRUE(bar->scrollGuard());
  // While the guard is open nothing has been flushed or started; both wait for the continue
  // button.
  EXPECT_TRUE(log.isEmpty());
  // Its bottom 8 above the scroll button, centred on it.
  const QRectF card = bar->scrollGuard()->cardRect().translated(bar->scrollGuard()->pos());
  // The middle of the top edge of the 30 wide button.
  const QPoint top = bar->button(QStringLiteral("scroll"))->mapTo(overlay_.get(), QPoint(15, 0));
  EXPECT_NEAR(card.bottom(), top.y() - 8, 1);
  EXPECT_NEAR(card.center().x(), top.x(), 1);
  // A second click on the scroll button closes the guard like cancelling does: no scrolling, and
  // the drawing stays.
  click(bar, "scroll");
  EXPECT_FALSE(bar->scrollGuard());
  EXPECT_EQ(model_->items().size(), 1u);

  click(bar, "scroll");
  QTest::mouseClick(bar->scrollGuard()->cancelButton(), Qt::LeftButton);
  EXPECT_FALSE(model_->scrollGuardVisible());
  EXPECT_TRUE(log.isEmpty());
  click(bar, "scroll");
  QTest::mouseClick(bar->scrollGuard()->continueButton(), Qt::LeftButton);
  EXPECT_EQ(log, (QStringList{QStringLiteral("flush"), QStringLiteral("scroll")}));
  EXPECT_FALSE(model_->scrollGuardVisible());

  // A watermark alone is guarded too; cancelling keeps it.
  log.clear();
  // Removes the rectangle, so that the watermark is the only thing left that can raise the guard.
  model_->resetAnnotations();
  ASSERT_TRUE(model_->items().empty());
  model_->toggleWatermarkPanel();  // opening the bar adds a watermark
  model_->setWatermarkText(QStringLiteral("draft"));
  model_->toggleWatermarkPanel();
  ASSERT_TRUE(model_->watermark());
  // Drops whatever the panel steps may have logged, so the later check covers the guard alone.
  log.clear();
  click(bar, "scroll");
  ASSERT_TRUE(bar->scrollGuard());
  QTest::mouseClick(bar->scrollGuard()->cancelButton(), Qt::LeftButton);
  EXPECT_TRUE(log.isEmpty());
  EXPECT_EQ(model_->watermark()->text, QStringLiteral("draft"));

  // While framing the request does nothing.
  log.clear();
  // The watermark is still set and would otherwise raise the guard, so the silence comes from the
  // framing state. The model is called directly, which shows that the check is not left to the
  // button.
  model_->setSubState(KVOverlayModel::SubState::framing);
  model_->requestScroll();
  EXPECT_TRUE(log.isEmpty());
  EXPECT_FALSE(model_->scrollGuardVisible());
}

}  // namespace
}  // namespace kelvane::toolbar
