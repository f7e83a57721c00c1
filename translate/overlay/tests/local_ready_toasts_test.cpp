// The corner toasts owed after an overlay closed during pack downloads: which languages of the
// closing session are noted, one toast per language once it is ready while no overlay holds a
// session, none for a language that became ready while an overlay was open, and the real corner
// toast with the text in the lower-right corner (timed on a virtual clock).
#include <QApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include "clock.h"
#include "corner_toast.h"
#include "desktop_testing.h"
#include "fake_langpacks.h"
#include "l10n.h"
#include "local_ready_toasts.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("translate_local_ready_toasts_test", [] { test::programHome(); });

using test::FakeLangPacks;

TEST(TranslateLocalReadyToasts, OneToastPerLanguageTheClosedOverlayWaitedFor) {
  FakeLangPacks packs;
  bool overlayOpen = false;
  QStringList shown;
  TranslateLocalReadyToasts toasts(
      &packs, [&] { return overlayOpen; }, [&](const QString& text) { shown << text; });
  const QString de = QStringLiteral("de"), ja = QStringLiteral("ja"), fr = QStringLiteral("fr"),
                pt = QStringLiteral("pt"), it = QStringLiteral("it");
  packs.setState(de, LangPackState::downloading(1, 9));
  packs.setState(ja, LangPackState::waiting(LangPackState::WaitReason::pendingStart, 0, 1));
  packs.setState(fr, LangPackState::interrupted(LangPackState::InterruptReason::network, std::nullopt, 1, 2));
  packs.setState(pt, LangPackState::verifying());
  packs.setState(it, LangPackState::ready(1));
  TranslateLocalSession session;
  session.setDownloading(de);
  session.setMissing({ja, pt});
  session.setPartialMissing({fr, it, QStringLiteral("ko")});
  toasts.overlayClosed(session);
  EXPECT_EQ(toasts.owed(), (std::set<QString>{de, fr, pt}));

  // Ready while another overlay is open: struck off, no toast.
  overlayOpen = true;
  emit packs.readyEvent(pt, true);
  overlayOpen = false;
  emit packs.readyEvent(de, true);
  emit packs.readyEvent(de, true);
  emit packs.readyEvent(ja, false);
  const QString name = QStringLiteral("德语");
  EXPECT_EQ(shown, QStringList{l10n::localizedString(QStringLiteral("desktop.screenshot.translate.local.toastReady"),
                                                     {name, name})});
  EXPECT_EQ(toasts.owed(), std::set<QString>{fr});
}

TEST(TranslateLocalReadyToasts, TheCornerToastNamesTheLanguage) {
  VirtualClock clock(WallTime(std::chrono::seconds(1800000000)));
  KVCornerToast::useScheduler(&clock);
  KVCornerToast::assumeCompositing(false);
  FakeLangPacks packs;
  TranslateLocalReadyToasts toasts(&packs, [] { return false; });
  packs.setState(QStringLiteral("ja"), LangPackState::downloading(1, 9));
  TranslateLocalSession session;
  session.setDownloading(QStringLiteral("ja"));
  toasts.overlayClosed(session);
  emit packs.readyEvent(QStringLiteral("ja"), true);
  KVCornerToastPill* toast = KVCornerToast::current();
  ASSERT_NE(toast, nullptr);
  EXPECT_TRUE(toast->text().contains(QStringLiteral("日语")));
  const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(toast->geometry().bottomRight(), visible.bottomRight() - QPoint(4, 4));
  clock.advance(std::chrono::milliseconds(3600));
  EXPECT_EQ(KVCornerToast::current(), nullptr);
  KVCornerToast::useScheduler(nullptr);
  KVCornerToast::assumeCompositing(std::nullopt);
}

}  // namespace
}  // namespace kelvane
