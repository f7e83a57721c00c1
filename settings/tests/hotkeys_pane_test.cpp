// The hot-key pane offscreen: what each row shows in each state, its tooltip and menu, the groups,
// and where the bubble goes.
#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>
#include <QApplication>
#include <QDBusConnection>
#include <QMenu>

#include "desktop_testing.h"
#include "fake_global_hotkeys.h"
#include "hotkeys_pane.h"
#include "l10n.h"
#include "pane_parts.h"
#include "preferences.h"
#include "settings_testing.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using A = KVHotKeyAction;

constexpr std::uint64_t kOption = 0x80000, kCommand = 0x100000, kShift = 0x20000;
QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }
QColor hex(const char* h, double alpha = 1.0) {
  QColor c(QString::fromLatin1(h));
  c.setAlphaF(alpha);
  return c;
}

class HotKeysPaneTest : public ::testing::Test {
 protected:
  HotKeysPaneTest() {
    qputenv("KELVANE_COLOR_SCHEME", "light");
    test::programHome();
    for (A action : hotkeys::allCases()) Preferences::standard().remove(KVHotKeyPref::storageKey(action));
    auto fake = std::make_unique<FakeGlobalHotKeyBackend>();
    fake_ = fake.get();
    registry_ = std::make_unique<KVGlobalHotKey>(std::move(fake), KVHotKeyServices{});
    registry_->registerAll();
    model_ = new KVHotKeyPanelModel(*registry_, clock_, {});
    pane_ = std::make_unique<SettingsHotkeysPane>(model_, [this] { return translation_; });
    model_->setParent(pane_.get());
    pane_->resize(560, 900);
    pane_->show();
  }
  QStringList menuItems(A action) {
    std::unique_ptr<QMenu> menu(pane_->row(action)->buildMenu(nullptr));
    QStringList items;
    for (QAction* item : menu->actions()) items << item->text();
    return items;
  }
  KVHotKeyComboControl* control(A action) { return pane_->row(action)->control(); }

  VirtualClock clock_{WallTime{}};
  bool translation_ = false;
  FakeGlobalHotKeyBackend* fake_ = nullptr;
  std::unique_ptr<KVGlobalHotKey> registry_;
  KVHotKeyPanelModel* model_ = nullptr;
  std::unique_ptr<SettingsHotkeysPane> pane_;
};

TEST_F(HotKeysPaneTest, RowStatesFollowTheirPrecedence) {
  const QString reset = l10n::localizedString(QStringLiteral("desktop.settings.hotkeys.menu.reset"), {"Alt+Shift+A"});
  const QString clear = text("desktop.settings.hotkeys.menu.clear");

  // A fresh row of an action with a default: its keycaps, a neutral border, the rerecord tip, clear only.
  EXPECT_EQ(control(A::regionCapture)->keycaps(), (QStringList{"Alt", "Shift", "A"}));
  EXPECT_EQ(control(A::regionCapture)->borderColor(), hex("#E9EEF5"));
  EXPECT_EQ(control(A::regionCapture)->toolTip(), text("desktop.settings.hotkeys.tip.rerecord"));
  EXPECT_EQ(menuItems(A::regionCapture), QStringList{clear});
  // Never set, no default: the unset text, no menu at all.
  EXPECT_TRUE(pane_->row(A::windowCapture)->state().isUnset);
  EXPECT_FALSE(pane_->row(A::windowCapture)->moreButton()->isVisible());
  EXPECT_EQ(control(A::windowCapture)->toolTip(), text("desktop.settings.hotkeys.tip.record"));
  EXPECT_EQ(control(A::windowCapture)->borderColor(), hex("#D2DAE6"));

  // Cleared default: unset, and the menu offers only the reset.
  model_->clearCombo(A::regionCapture);
  EXPECT_TRUE(pane_->row(A::regionCapture)->state().isUnset);
  EXPECT_TRUE(pane_->row(A::regionCapture)->moreButton()->isVisible());
  EXPECT_EQ(menuItems(A::regionCapture), QStringList{reset});

  // Customised: both items, the customised tip naming the default.
  model_->startRecording(A::regionCapture);
  // Recording: no menu, no badge, no tooltip, brand border.
  EXPECT_TRUE(control(A::regionCapture)->keycaps().isEmpty());
  EXPECT_FALSE(pane_->row(A::regionCapture)->moreButton()->isVisible());
  EXPECT_EQ(control(A::regionCapture)->toolTip(), QString());
  EXPECT_EQ(control(A::regionCapture)->borderColor(), hex("#2767D6"));
  model_->handleRecordedKey({{40, XKB_KEY_k}, kCommand | kOption}, A::regionCapture);
  EXPECT_EQ(menuItems(A::regionCapture), (QStringList{reset, clear}));
  EXPECT_EQ(control(A::regionCapture)->toolTip(),
            l10n::localizedString(QStringLiteral("desktop.settings.hotkeys.tip.customized"), {"Alt+Shift+A"}));
  // Saved: green border for the bubble's 2.5 s, keycaps of the new combination.
  EXPECT_EQ(control(A::regionCapture)->keycaps(), (QStringList{"Ctrl", "Alt", "K"}));
  EXPECT_EQ(control(A::regionCapture)->borderColor(), hex("#1FAE76"));
  clock_.advance(2500ms);
  EXPECT_EQ(control(A::regionCapture)->borderColor(), hex("#E9EEF5"));

  // Refused: red keycaps of the refused keys for 0.6 s, then the previous state.
  model_->startRecording(A::windowCapture);
  model_->handleRecordedKey({{0, XKB_KEY_a}, kShift}, A::windowCapture);
  EXPECT_EQ(control(A::windowCapture)->keycaps(), (QStringList{"Shift", "A"}));
  EXPECT_FALSE(pane_->row(A::windowCapture)->state().isUnset);
  EXPECT_EQ(control(A::windowCapture)->borderColor(), hex("#D92D20", 0.55));
  clock_.advance(600ms);
  EXPECT_TRUE(pane_->row(A::windowCapture)->state().isUnset);

  // Occupied: badge, amber border, the occupied tip; a saved flash would come first, so wait it out.
  fake_->occupy({37, kCommand | kOption});
  model_->startRecording(A::record);
  model_->handleRecordedKey({{37, XKB_KEY_l}, kCommand | kOption}, A::record);
  EXPECT_TRUE(pane_->row(A::record)->badge()->isVisible());
  EXPECT_EQ(control(A::record)->borderColor(), hex("#B54708", 0.55));
  EXPECT_EQ(control(A::record)->toolTip(), text("desktop.settings.hotkeys.occupiedTip"));
  // Another program's hold is not the desktop binding nothing: no note about that.
  EXPECT_FALSE(model_->desktopUnsupported());
  EXPECT_FALSE(pane_->unsupportedNote()->isVisible());
  model_->startRecording(A::record);
  EXPECT_FALSE(pane_->row(A::record)->badge()->isVisible());
  model_->stopRecording();

  // Reset removes the stored preference: only clear is offered again.
  model_->resetToDefault(A::regionCapture);
  EXPECT_EQ(menuItems(A::regionCapture), QStringList{clear});
}

TEST_F(HotKeysPaneTest, TheCaptureGroupListsTranslationOnlyWhenItIsAvailable) {
  std::vector<A> listed;
  for (KVHotKeyRow* row : pane_->rows()) listed.push_back(row->action());
  EXPECT_EQ(listed, (std::vector<A>{A::finderCompress, A::regionCapture, A::fullscreenCapture, A::windowCapture,
                                    A::scrollCapture, A::delayed, A::record, A::colorPick}));
  translation_ = true;
  pane_->hide();
  pane_->show();
  EXPECT_NE(pane_->row(A::translateCapture), nullptr);
  EXPECT_EQ(hotKeyGroups(true)[1].actions.back(), A::translateCapture);
}

TEST_F(HotKeysPaneTest, TheBubbleHangsUnderItsControlRightAligned) {
  model_->startRecording(A::windowCapture);
  model_->handleRecordedKey({{0, XKB_KEY_a}, 0}, A::windowCapture);
  KVHotKeyBubbleView* bubble = pane_->bubbleView();
  ASSERT_TRUE(bubble->isVisible());
  EXPECT_EQ(bubble->text(), text("desktop.settings.hotkeys.needModifier"));
  EXPECT_EQ(bubble->symbolName(), QStringLiteral("xmark.circle.fill"));
  const QRect control(this->control(A::windowCapture)->mapTo(pane_.get(), QPoint(0, 0)),
                      this->control(A::windowCapture)->size());
  const QRectF body = bubble->bodyRect().translated(bubble->pos());
  EXPECT_NEAR(body.right(), control.right() + 1, 1.0);
  EXPECT_NEAR(body.top(), control.bottom() + 1 + 4, 1.0);

  // A long refusal wraps within 320; the arrow stays 62 from the right edge whatever the width.
  const double shortWidth = bubble->bodyRect().width();
  model_->showBubble(QStringLiteral("windowCapture"), KVHotKeyBubbleKind::rejected(QString(200, QChar(u'长'))));
  EXPECT_LE(bubble->bodyRect().width(), 320.0);
  EXPECT_GT(bubble->bodyRect().width(), shortWidth);
  EXPECT_GT(bubble->bodyRect().height(), 60.0);
  const QRectF arrow = bubble->arrowRect();
  EXPECT_DOUBLE_EQ(bubble->bodyRect().right() - arrow.right(), 62.0);
  EXPECT_NEAR(bubble->bodyRect().top() - arrow.top(), 4.7, 1e-9);
  EXPECT_NEAR(arrow.bottom() - bubble->bodyRect().top(), 1.0, 1e-9);
  // A reason that happens to be a key is shown as it stands.
  model_->showBubble(QStringLiteral("windowCapture"),
                     KVHotKeyBubbleKind::rejected(QStringLiteral("desktop.settings.hotkeys.bubble.saved")));
  EXPECT_EQ(bubble->text(), QStringLiteral("desktop.settings.hotkeys.bubble.saved"));
  model_->stopRecording();
  model_->showBubble(QStringLiteral("nothing"), KVHotKeyBubbleKind::saved());
  EXPECT_FALSE(bubble->isVisible());
}

// A desktop that binds no global hot keys (a Wayland compositor without the GlobalShortcuts
// portal): the card says so, and no row claims that another program holds its keys.
TEST(HotKeysPaneWithoutGlobalShortcuts, SaysTheDesktopBindsNoneAndShowsNoRowOccupied) {
  qputenv("KELVANE_COLOR_SCHEME", "light");
  test::programHome();
  for (A action : hotkeys::allCases()) Preferences::standard().remove(KVHotKeyPref::storageKey(action));
  // The portal's back end without a session bus refuses every binding as unsupported.
  KVGlobalHotKey registry(makePortalHotKeyBackend(QDBusConnection(QStringLiteral("kelvane-no-bus"))),
                          KVHotKeyServices{});
  registry.registerAll();
  VirtualClock clock{WallTime{}};
  QStringList announced;
  auto* model = new KVHotKeyPanelModel(registry, clock, [&](const QString& said) { announced << said; });
  SettingsHotkeysPane pane(model, [] { return false; });
  model->setParent(&pane);
  pane.resize(560, 900);
  pane.show();

  EXPECT_TRUE(model->desktopUnsupported());
  EXPECT_TRUE(model->regOK().empty());
  ASSERT_NE(pane.unsupportedNote(), nullptr);
  EXPECT_TRUE(pane.unsupportedNote()->isVisible());
  EXPECT_EQ(static_cast<panes::PaneText*>(pane.unsupportedNote())->text(),
            text("desktop.settings.hotkeys.unsupported"));
  for (A action : {A::regionCapture, A::colorPick, A::finderCompress}) {
    EXPECT_FALSE(pane.row(action)->state().isOccupied);
    EXPECT_FALSE(pane.row(action)->badge()->isVisible());
    EXPECT_NE(pane.row(action)->control()->toolTip(), text("desktop.settings.hotkeys.occupiedTip"));
  }
  // A recorded combination is saved as such, not said to be taken by another program.
  model->startRecording(A::record);
  model->handleRecordedKey({{37, XKB_KEY_l}, kCommand | kOption}, A::record);
  ASSERT_TRUE(model->bubble());
  EXPECT_EQ(model->bubble()->kind.tag, KVHotKeyBubbleKind::Tag::saved);
  EXPECT_FALSE(pane.row(A::record)->badge()->isVisible());
  EXPECT_FALSE(announced.contains(text("desktop.settings.hotkeys.bubble.savedOccupied")));
}

TEST(BubbleArrow, PointsUpWithItsBaseOpenUnlessClosed) {
  const QRectF r(10, 20, 11.3, 5.7);
  const QPainterPath open = bubbleArrowPath(r, false);
  ASSERT_EQ(open.elementCount(), 3);
  EXPECT_EQ(QPointF(open.elementAt(0)), r.bottomLeft());
  EXPECT_EQ(QPointF(open.elementAt(1)), QPointF(r.center().x(), r.top()));
  EXPECT_EQ(QPointF(open.elementAt(2)), r.bottomRight());
  const QPainterPath closed = bubbleArrowPath(r, true);
  EXPECT_EQ(closed.elementCount(), 4);
  EXPECT_EQ(QPointF(closed.elementAt(3)), r.bottomLeft());
}

}  // namespace
}  // namespace kelvane
