// The tray menu's items and their shortcut hints, which follow the stored hot keys, and the
// translate item, which follows the translation capability.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>

#include "console_testing.h"
#include "preferences.h"
#include "status_menu.h"

namespace kelvane {
namespace {

// Modifier bits of a stored combo. The expected hints below show the mapping: kCommand gives Ctrl,
// kControl gives Meta, kOption gives Alt. So kControl | kCommand with "Space" is
// "Meta+Ctrl+Space".
constexpr std::uint64_t kShift = 0x20000, kControl = 0x40000, kOption = 0x80000, kCommand = 0x100000;

// Flattens a menu to object names, with "-" for a separator, so one list comparison checks order,
// grouping and presence without depending on the translated texts.
QStringList itemNames(const QMenu& menu) {
  QStringList names;
  for (const QAction* action : menu.actions())
    names << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
  return names;
}

TEST(StatusMenuHint, FollowsTheStoredPreferenceOrTheDefault) {
  using A = KVHotKeyAction;
  // Two levels of optional: the outer one says whether anything is stored, the inner one whether
  // it holds a key. pref(std::nullopt) is therefore a stored, cleared key, which must not fall
  // back to the default as a plain std::nullopt does.
  const auto pref = [](std::optional<KVKeyCombo> combo) { return std::optional<KVHotKeyPref>(KVHotKeyPref{combo}); };
  const struct {
    const char* name;
    A action;
    // std::nullopt here means nothing stored, so the action's default decides the hint.
    std::optional<KVHotKeyPref> stored;
    // An empty sequence means that no hint is shown, even where a key is stored, as in the F5
    // case.
    QKeySequence hint;
  } cases[] = {
      {"fresh region", A::regionCapture, std::nullopt, QKeySequence(QStringLiteral("Alt+Shift+A"))},
      {"fresh colour pick", A::colorPick, std::nullopt, QKeySequence(QStringLiteral("Alt+Shift+P"))},
      {"fresh compress (default key, no hint)", A::finderCompress, std::nullopt, {}},
      {"fresh full screen", A::fullscreenCapture, std::nullopt, {}},
      {"cleared", A::regionCapture, pref(std::nullopt), {}},
      {"space", A::fullscreenCapture, pref(KVKeyCombo{49, kControl | kCommand, QStringLiteral("Space")}),
       QKeySequence(QStringLiteral("Meta+Ctrl+Space"))},
      {"function key", A::windowCapture, pref(KVKeyCombo{96, kOption, QStringLiteral("F5")}), {}},
      {"punctuation, extra bits dropped", A::record,
       pref(KVKeyCombo{44, kShift | kOption | 0x100, QStringLiteral("/")}),
       QKeySequence(QStringLiteral("Alt+Shift+/"))},
      {"lower-case label", A::scrollCapture, pref(KVKeyCombo{1, kCommand, QStringLiteral("s")}),
       QKeySequence(QStringLiteral("Ctrl+S"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(statusMenuHint(c.action, c.stored), c.hint)
        << statusMenuHint(c.action, c.stored).toString().toStdString();
  }
}

TEST(StatusMenu, ListsItsItemsInOrderWithCurrentHintsAndTranslateOnlyWhileAvailable) {
  // The preferences are shared by the process, so keys left from elsewhere would replace the
  // defaults expected below.
  for (KVHotKeyAction action : hotkeys::allCases()) Preferences::standard().remove(KVHotKeyPref::storageKey(action));
  bool translation = false;
  KVStatusMenuActions actions;
  // Captures by reference, so changing the flag later changes the answer. The flag is declared
  // before the item and so outlives it.
  actions.translationAvailable = [&] { return translation; };
  KVStatusItem item(std::move(actions));
  // This reference is used to the end of the test, so a rebuild has to refill the same QMenu, not
  // replace it.
  QMenu& menu = *item.menu();
  const QStringList withoutTranslate = {"desktop.menu.showMainWindow",
                                        "-",
                                        "desktop.menu.undoLast",
                                        "desktop.menu.openRecycleBin",
                                        "-",
                                        "desktop.menu.captureRegion",
                                        "desktop.menu.captureFullscreen",
                                        "desktop.menu.captureWindow",
                                        "desktop.menu.captureScroll",
                                        "desktop.menu.captureDelayed",
                                        "desktop.menu.recordScreen",
                                        "desktop.menu.colorPick",
                                        "-",
                                        "desktop.menu.quit"};
  EXPECT_EQ(itemNames(menu), withoutTranslate);
  // Searches the menu on each call and keeps no QAction pointer, since a rebuild may replace the
  // actions.
  const auto hint = [&](const char* name) {
    for (const QAction* action : menu.actions())
      if (action->objectName() == QLatin1String(name)) return action->shortcut();
    return QKeySequence(QStringLiteral("unknown"));
  };
  EXPECT_EQ(hint("desktop.menu.captureRegion"), QKeySequence(QStringLiteral("Alt+Shift+A")));
  EXPECT_EQ(hint("desktop.menu.colorPick"), QKeySequence(QStringLiteral("Alt+Shift+P")));
  for (const char* name :
       {"desktop.menu.showMainWindow", "desktop.menu.captureFullscreen", "desktop.menu.recordScreen"})
    EXPECT_TRUE(hint(name).isEmpty()) << name;
  EXPECT_EQ(hint("desktop.menu.quit"), QKeySequence(QStringLiteral("Ctrl+Q")));
  // Index 9 is the delayed capture only while the translate item is absent; with it, the submenu
  // moves to 10.
  const QMenu* delayed = menu.actions()[9]->menu();
  ASSERT_NE(delayed, nullptr);
  EXPECT_EQ(itemNames(*delayed), (QStringList{"desktop.menu.delay3s", "desktop.menu.delay5s"}));
  EXPECT_EQ(menu.actions()[9]->text(), QStringLiteral("延时截图"));

  // The next opening reads the preferences and the capability again.
  KVHotKeyPref::save(std::nullopt, KVHotKeyAction::regionCapture);
  KVHotKeyPref::save(KVKeyCombo{49, kControl | kCommand, QStringLiteral("Space")}, KVHotKeyAction::fullscreenCapture);
  translation = true;
  // QMenu emits this signal just before it opens, so emitting it by hand runs the refresh without
  // a popup on the screen.
  emit menu.aboutToShow();
  QStringList withTranslate = withoutTranslate;
  // The translate item goes between the scroll capture at 8 and the delayed capture, which was at
  // 9.
  withTranslate.insert(9, QStringLiteral("desktop.menu.captureTranslate"));
  EXPECT_EQ(itemNames(menu), withTranslate);
  // A cleared key leaves no hint; the default Alt+Shift+A must not come back.
  EXPECT_TRUE(hint("desktop.menu.captureRegion").isEmpty());
  EXPECT_EQ(hint("desktop.menu.captureFullscreen"), QKeySequence(QStringLiteral("Meta+Ctrl+Space")));
  translation = false;
  // The direct call has to drop the item as well, without the menu being opened.
  item.rebuild();
  EXPECT_EQ(itemNames(menu), withoutTranslate);
  // Removes the two keys saved above so that later tests in this process start from the defaults.
  for (KVHotKeyAction action : hotkeys::allCases()) Preferences::standard().remove(KVHotKeyPref::storageKey(action));
}

}  // namespace
}  // namespace kelvane
