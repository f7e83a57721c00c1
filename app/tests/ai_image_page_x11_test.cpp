// The cloud image page in the main window on the test display (scripts/x11-session), over the
// program's own account session (its cookie in gnome-keyring on a private bus) and the live cloud
// image client, both against the fake API server, driven with xdotool as a user would: signed out,
// the page shows the login gate and its button opens the sign-in dialogue; once signed in on the
// fake server the gate fades and the two columns remain. The delete dialog over the lightbox takes
// the keyboard and blocks every click beside it; Escape closes it without a request, and Delete
// pressed twice sends one. Screenshots in light and dark in build/screenshots/ai/page-root/.
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStackedWidget>

#include <cstdlib>
#include <tuple>
#include <type_traits>

#include "ai_chat_column.h"
#include "ai_consent_cards.h"
#include "ai_controls.h"
#include "ai_conversation_list_view.h"
#include "ai_delete_session_dialog.h"
#include "ai_gate_overlay.h"
#include "ai_image_page_testing.h"
#include "ai_screen_helpers.h"
#include "ai_service_info.h"
#include "ai_toast_view.h"
#include "ai_wallet_chip.h"
#include "ai_wallet_panel.h"
#include "l10n.h"
#include "locations.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

using test::click;
using test::CloudPageWindow;
using test::kReadyConfig;
using test::kSignedOutConfig;
using test::kWaitMs;
using test::PressSpy;
using test::schemeName;
using test::waitUntil;

TEST(AIImagePageScreens, SignedOutTheLoginGateOpensSignInAndFadesOnceSignedIn) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  REQUIRE_KEYRING();
  CloudPageWindow w(keyring);
  ASSERT_TRUE(w.open());
  SidebarRow* row = w.cloudRow();
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(click(row));
  ASSERT_TRUE(waitUntil([&] { return w.page() != nullptr && w.page()->isVisible(); }, kWaitMs));
  EXPECT_EQ(w.app.console->currentPage(), w.page());
  ASSERT_TRUE(waitUntil(
      [&] { return w.page()->gateOverlay() && w.page()->gateFade().state() == QAbstractAnimation::Stopped; }, kWaitMs));
  AIGateOverlay* overlay = w.page()->gateOverlay();
  EXPECT_EQ(overlay->kind(), AIGateKind::login);
  EXPECT_EQ(overlay->geometry(), w.page()->rect());
  // The gate's own card: its title, over both columns, the card centred on the page.
  EXPECT_EQ(overlay->titleText(), AIGateOverlay::textsFor(AIGateKind::login).title);
  EXPECT_LE(std::abs(overlay->card()->geometry().center().x() - w.page()->rect().center().x()), 1);
  for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    w.useScheme(scheme);
    EXPECT_TRUE(w.shot(QStringLiteral("login-gate-") + QLatin1String(schemeName(scheme))));
  }
  w.useScheme(ui::ColorScheme::light);

  // The gate's button opens the sign-in dialogue.
  ASSERT_NE(overlay->actionButton(), nullptr);
  ASSERT_TRUE(click(overlay->actionButton()));
  ASSERT_TRUE(waitUntil([&] { return w.app.shell.showLogin(); }, kWaitMs));
  ASSERT_TRUE(w.app.settled(w.app.console->loginLayer(), true));
  EXPECT_TRUE(w.shot(QStringLiteral("login-gate-sign-in")));

  // Signed in on the fake server: the service lets the account in, the gate fetches again on the
  // sign-in, and the overlay fades with the page curve; the two columns stay.
  w.ai.setConfig(kReadyConfig);
  ASSERT_TRUE(w.app.signIn());
  ASSERT_TRUE(w.app.settled(w.app.console->loginLayer(), false));
  ASSERT_TRUE(waitUntil([&] { return w.page()->shownGate() == std::nullopt; }, kWaitMs));
  ASSERT_TRUE(waitUntil([&] { return w.page()->gateOverlay() == nullptr; }, kWaitMs));
  EXPECT_TRUE(w.page()->conversationList()->isVisible());
  EXPECT_TRUE(w.page()->chatColumn()->isVisible());
  EXPECT_EQ(w.page()->conversationList()->width(), 236);
  // The page refreshed for the account: the conversation list was asked for.
  ASSERT_TRUE(waitUntil([&] { return w.requests("GET", "/api/ai/sessions") >= 1; }, kWaitMs));
  for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    w.useScheme(scheme);
    EXPECT_TRUE(w.shot(QStringLiteral("signed-in-") + QLatin1String(schemeName(scheme))));
  }
}

TEST(AIImagePageScreens, TheDeleteDialogOverTheLightboxBlocksClicksAndSendsOneRequest) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  REQUIRE_KEYRING();
  CloudPageWindow w(keyring);
  w.ai.setConfig(kReadyConfig);
  ASSERT_TRUE(w.app.signIn());
  ASSERT_TRUE(w.open());
  ASSERT_TRUE(click(w.cloudRow()));
  ASSERT_TRUE(waitUntil([&] { return w.page() && w.page()->isVisible() && !w.page()->gateOverlay(); }, kWaitMs));

  AISessionInfo session;
  session.sessionId = QStringLiteral("s1");
  session.title = QStringLiteral("周末的海报");
  const auto openDialog = [&] {
    w.model->publish([&](AIImageViewModel::Published& state) {
      state.lightbox = AILightboxState{QStringLiteral("t1"), 0};
      state.modal = AIModal{AIModal::DeleteSession{session}};
    });
    return waitUntil(
        [&] {
          return w.layer()->sheet() && w.layer()->sheetAnimation().state() == QAbstractAnimation::Stopped &&
                 w.layer()->lightboxFade().state() == QAbstractAnimation::Stopped;
        },
        kWaitMs);
  };
  ASSERT_TRUE(openDialog());
  auto* dialog = qobject_cast<AIDeleteSessionDialog*>(w.layer()->sheet());
  ASSERT_NE(dialog, nullptr);
  for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    w.useScheme(scheme);
    EXPECT_TRUE(w.shot(QStringLiteral("delete-over-lightbox-") + QLatin1String(schemeName(scheme))));
  }
  w.useScheme(ui::ColorScheme::light);

  // Beside the sheet, over the lightbox, the sidebar and the header: nothing below hears a click,
  // and the sheet stays.
  PressSpy onLightbox(w.layer()->lightbox());
  PressSpy onSidebar(w.app.console->sidebar());
  PressSpy onHeader(w.app.console->header());
  for (const QPoint at : {QPoint(40, 400), QPoint(600, 20), QPoint(1100, 700)})
    ASSERT_TRUE(click(w.app.console.get(), at));
  QTest::qWait(200);
  EXPECT_EQ(onLightbox.presses + onSidebar.presses + onHeader.presses, 0);
  EXPECT_TRUE(w.model->published().modal.has_value());
  EXPECT_EQ(w.layer()->sheet(), dialog);

  // The sheet has the keyboard: Escape closes it without deleting.
  ASSERT_TRUE(test::xdotool({"key", "Escape"}));
  ASSERT_TRUE(waitUntil([&] { return !w.model->published().modal.has_value(); }, kWaitMs));
  EXPECT_EQ(w.requests("DELETE", "/api/ai/sessions/s1"), 0u);
  // Only the sheet closed; the lightbox below has the keyboard again.
  EXPECT_TRUE(w.model->published().lightbox.has_value());
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == w.layer()->lightbox(); }, kWaitMs));

  // Delete pressed twice: one request, and its outcome as a toast.
  ASSERT_TRUE(openDialog());
  dialog = qobject_cast<AIDeleteSessionDialog*>(w.layer()->sheet());
  ASSERT_NE(dialog, nullptr);
  const QPoint at = dialog->deleteButton()->mapToGlobal(dialog->deleteButton()->rect().center());
  ASSERT_TRUE(test::xdotool(
      {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "--repeat", "2", "--delay", "40", "1"}));
  ASSERT_TRUE(waitUntil([&] { return !w.model->published().toasts.empty(); }, kWaitMs));
  QTest::qWait(300);
  EXPECT_EQ(w.requests("DELETE", "/api/ai/sessions/s1"), 1u);
  ASSERT_TRUE(waitUntil([&] { return w.layer()->toastViews().size() == 1u && w.layer()->toastViews()[0]->isVisible(); },
                        kWaitMs));
  EXPECT_EQ(w.layer()->toastViews()[0]->mapTo(w.app.console.get(), QPoint(0, 0)).y(), 64);
  ASSERT_TRUE(waitUntil([&] { return w.layer()->lightboxFade().state() == QAbstractAnimation::Stopped; }, kWaitMs));
  QTest::qWait(300);
  EXPECT_TRUE(w.shot(QStringLiteral("deleted-toast")));
}

// The wallet fixture of the wallet's own tests: buckets of the three groups and 26 ledger entries.
std::string walletFixture() {
  QFile file(QString::fromUtf8(test::location("KELVANE_SOURCE_DIR")) +
             QStringLiteral("/ai/wallet/tests/wallet_fixture.json"));
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

TEST(AIImagePageScreens, TheHeaderHoldsThePointsChipOnTheCloudPageOnly) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  REQUIRE_KEYRING();
  const std::string fixture = walletFixture();
  ASSERT_FALSE(fixture.empty());
  CloudPageWindow w(keyring, fixture);
  w.ai.setConfig(kReadyConfig);
  ASSERT_TRUE(w.app.signIn());
  ASSERT_TRUE(w.open());
  EXPECT_EQ(w.app.console->header()->walletChip(), nullptr);
  ASSERT_TRUE(click(w.cloudRow()));
  ASSERT_TRUE(waitUntil([&] { return w.page() && w.page()->isVisible(); }, kWaitMs));
  auto* host = qobject_cast<AIWalletChipHost*>(w.app.console->header()->walletChip());
  ASSERT_NE(host, nullptr);
  // The page's refresh brings the wallet: the fixture's 1,250 points.
  ASSERT_TRUE(waitUntil([&] { return host->chip() && w.model->wallet().balance().has_value(); }, kWaitMs));
  AIWalletChip* chip = host->chip();
  ASSERT_TRUE(waitUntil([&] { return chip->isVisible() && !chip->rolling(); }, kWaitMs));
  EXPECT_EQ(chip->amountText(), formatPoints(1250));
  // Before the theme toggle, in the header's row.
  EXPECT_LT(chip->mapTo(w.app.console->header(), QPoint(0, 0)).x(), w.app.console->header()->themeToggle()->x());
  for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    w.useScheme(scheme);
    EXPECT_TRUE(w.shot(QStringLiteral("wallet-chip-") + QLatin1String(schemeName(scheme))));
  }
  w.useScheme(ui::ColorScheme::light);

  // A click opens the panel under the chip.
  ASSERT_TRUE(click(chip));
  ASSERT_TRUE(waitUntil([&] { return chip->panel() && chip->panel()->isVisible(); }, kWaitMs));
  EXPECT_TRUE(w.model->published().walletPanelOpen);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(chip->panel(), kWaitMs));
  QTest::qWait(300);
  EXPECT_TRUE(
      test::saveWindowScreenshot(chip->panel(), QStringLiteral("ai/page-root"), QStringLiteral("wallet-panel")));
  ASSERT_TRUE(test::xdotool({"key", "Escape"}));
  ASSERT_TRUE(waitUntil([&] { return !w.model->published().walletPanelOpen; }, kWaitMs));

  // Another page takes the chip away.
  w.app.shell.setActiveFeature(KVFeature::workbench);
  EXPECT_EQ(w.app.console->header()->walletChip(), nullptr);
}

// Signed in, the service refusing the region and then suspending the account: the page shows the
// real gate card of each, with no button (the support link for the suspension), and a click on
// the card's empty part or beside it reaches nothing beneath.
TEST(AIImagePageScreens, TheRegionAndSuspendedGatesCoverThePage) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  REQUIRE_KEYRING();
  CloudPageWindow w(keyring);
  w.ai.setConfig(R"({"enabled": true, "gate": {"state": "region_unsupported"}})");
  ASSERT_TRUE(w.app.signIn());
  ASSERT_TRUE(w.open());
  ASSERT_TRUE(click(w.cloudRow()));
  ASSERT_TRUE(waitUntil([&] { return w.page() && w.page()->isVisible(); }, kWaitMs));
  for (const auto& [state, kind, name] : std::vector<std::tuple<const char*, AIGateKind, const char*>>{
           {"region_unsupported", AIGateKind::region, "gate-region"},
           {"suspended", AIGateKind::suspended, "gate-suspended"}}) {
    SCOPED_TRACE(state);
    w.ai.setConfig(std::string(R"({"enabled": true, "gate": {"state": ")") + state + R"("}})");
    w.app.gate.refetch(true);
    ASSERT_TRUE(waitUntil(
        [&] {
          return w.page()->gateOverlay() && w.page()->gateOverlay()->kind() == kind &&
                 w.page()->gateFade().state() == QAbstractAnimation::Stopped;
        },
        kWaitMs));
    AIGateOverlay* overlay = w.page()->gateOverlay();
    EXPECT_EQ(overlay->titleText(), AIGateOverlay::textsFor(kind).title);
    EXPECT_EQ(overlay->actionButton(), nullptr);
    EXPECT_EQ(overlay->supportLink() != nullptr, kind == AIGateKind::suspended);
    {
      PressSpy beneath(w.page()->chatColumn());
      PressSpy onOverlay(overlay);
      QWidget* column = w.page()->chatColumn();
      ASSERT_TRUE(click(overlay->card(), QPoint(overlay->card()->width() / 2, 30)));
      ASSERT_TRUE(click(column, QPoint(column->width() / 2, column->height() - 40)));
      // Both presses ended at the overlay; none reached the column.
      ASSERT_TRUE(waitUntil([&] { return onOverlay.presses == 2; }, kWaitMs));
      EXPECT_EQ(beneath.presses, 0);
    }
    for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
      w.useScheme(scheme);
      EXPECT_TRUE(w.shot(QString::fromLatin1(name) + QLatin1Char('-') + QLatin1String(schemeName(scheme))));
    }
    w.useScheme(ui::ColorScheme::light);
  }
}

// The wallet panel's link opens the service information in the window layer; from it the
// cross-border consent is withdrawn (Escape first goes back to the panel), with one request.
TEST(AIImagePageScreens, TheServicePanelFromTheWalletWithdrawsTheCrossBorderConsentOnce) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  REQUIRE_KEYRING();
  // The wallet fixture with one conversation and its finished turn.
  QJsonObject records = QJsonDocument::fromJson(QByteArray::fromStdString(walletFixture())).object();
  ASSERT_FALSE(records.isEmpty());
  records.insert(QStringLiteral("sessions"), QJsonArray{QJsonObject{{"session_id", "s1"}, {"title", "周末的海报"}}});
  records.insert(QStringLiteral("turns"),
                 QJsonArray{QJsonObject{{"turn_id", "t1"},
                                        {"session_id", "s1"},
                                        {"state", "completed"},
                                        {"user", QJsonObject{{"text", "你好"}}},
                                        {"assistant", QJsonObject{{"text", "你好，想画点什么？"}}}}});
  CloudPageWindow w(keyring, QJsonDocument(records).toJson(QJsonDocument::Compact).toStdString());
  w.ai.setConfig(R"({"enabled": true, "gate": {"state": "ready",
      "cross_border": {"version": 2, "granted": true, "required": true}},
      "disclosure": {"title": "关于 AI 生图", "lines": ["图片由云端模型生成。"]}})");
  ASSERT_TRUE(w.app.signIn());
  ASSERT_TRUE(w.open());
  ASSERT_TRUE(click(w.cloudRow()));
  ASSERT_TRUE(waitUntil([&] { return w.page() && w.page()->isVisible(); }, kWaitMs));
  // The conversation open: a consent card would stand below its turn.
  AIConversationRow* row = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (row = w.page()->conversationList()->row(QStringLiteral("s1"))); }, kWaitMs));
  ASSERT_TRUE(click(row));
  ASSERT_TRUE(waitUntil([&] { return w.page()->chatColumn()->rows().size() == 1u; }, kWaitMs));
  EXPECT_EQ(w.page()->chatColumn()->consentPrompt(), nullptr);
  auto* host = qobject_cast<AIWalletChipHost*>(w.app.console->header()->walletChip());
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(
      waitUntil([&] { return host->chip() && host->chip()->isVisible() && w.model->gate().config(); }, kWaitMs));
  AIWalletChip* chip = host->chip();
  ASSERT_TRUE(click(chip));
  ASSERT_TRUE(waitUntil([&] { return chip->panel() && chip->panel()->isVisible(); }, kWaitMs));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(chip->panel(), kWaitMs));
  AILinkButton* link = chip->panel()->serviceLink();
  ASSERT_TRUE(waitUntil([&] { return link->isVisible(); }, kWaitMs));
  ASSERT_TRUE(click(link));

  auto settledOn = [&](auto* none) {
    using Sheet = std::remove_pointer_t<decltype(none)>;
    return waitUntil(
        [&] {
          return qobject_cast<Sheet*>(w.layer()->sheet()) &&
                 w.layer()->sheetAnimation().state() == QAbstractAnimation::Stopped;
        },
        kWaitMs);
  };
  ASSERT_TRUE(settledOn(static_cast<AIServiceInfoPanel*>(nullptr)));
  EXPECT_FALSE(w.model->published().walletPanelOpen);
  auto* panel = qobject_cast<AIServiceInfoPanel*>(w.layer()->sheet());
  EXPECT_EQ(panel->title(), QStringLiteral("关于 AI 生图"));
  ASSERT_NE(panel->withdrawButton(), nullptr);
  for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    w.useScheme(scheme);
    EXPECT_TRUE(w.shot(QStringLiteral("service-info-") + QLatin1String(schemeName(scheme))));
  }
  w.useScheme(ui::ColorScheme::light);

  ASSERT_TRUE(click(panel->withdrawButton()));
  ASSERT_TRUE(settledOn(static_cast<AIWithdrawCrossBorderDialog*>(nullptr)));
  EXPECT_TRUE(w.shot(QStringLiteral("withdraw")));
  ASSERT_TRUE(waitUntil(
      [&] {
        return w.layer()->sheet()->isAncestorOf(QApplication::focusWidget()) ||
               QApplication::focusWidget() == w.layer()->sheet();
      },
      kWaitMs));
  ASSERT_TRUE(test::xdotool({"key", "Escape"}));
  ASSERT_TRUE(settledOn(static_cast<AIServiceInfoPanel*>(nullptr)));
  EXPECT_EQ(w.requests("DELETE", "/api/ai/consents/cross_border"), 0u);
  ASSERT_TRUE(click(qobject_cast<AIServiceInfoPanel*>(w.layer()->sheet())->withdrawButton()));
  ASSERT_TRUE(settledOn(static_cast<AIWithdrawCrossBorderDialog*>(nullptr)));
  // The service asks for the consent again from now on.
  w.ai.setConfig(R"({"enabled": true, "gate": {"state": "consent_required", "consent_kind": "cross_border",
      "cross_border": {"version": 3, "granted": false, "required": true}}})");
  const int fetched = w.ai.configRequests();
  ASSERT_TRUE(click(qobject_cast<AIWithdrawCrossBorderDialog*>(w.layer()->sheet())->confirmButton()));
  ASSERT_TRUE(
      waitUntil([&] { return !w.model->published().modal && !w.model->published().withdrawSubmitting; }, kWaitMs));
  EXPECT_EQ(w.requests("DELETE", "/api/ai/consents/cross_border"), 1u);
  ASSERT_TRUE(waitUntil([&] { return !w.model->published().toasts.empty(); }, kWaitMs));
  EXPECT_EQ(w.model->published().toasts.back().text,
            l10n::localizedString(QStringLiteral("desktop.aiimage.toast.crossBorderWithdrawn")));
  EXPECT_TRUE(w.shot(QStringLiteral("withdrawn-toast")));
  // The configuration fetched after the withdrawal requires it: the cross-border card is back in the column.
  ASSERT_TRUE(waitUntil(
      [&] {
        AIConsentPromptView* prompt = w.page()->chatColumn()->consentPrompt();
        return prompt && prompt->isVisible() && prompt->shown() == AIConsentPromptView::Shown::crossBorder;
      },
      kWaitMs));
  EXPECT_GT(w.ai.configRequests(), fetched);
  ASSERT_TRUE(waitUntil([&] { return w.layer()->sheetAnimation().state() == QAbstractAnimation::Stopped; }, kWaitMs));
  EXPECT_TRUE(w.shot(QStringLiteral("cross-border-card-again")));
}

}  // namespace
}  // namespace kelvane
