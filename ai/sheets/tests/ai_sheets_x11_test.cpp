// The consent cards, the sheets and the gate overlay on a real desktop (scripts/x11-session),
// driven with the pointer and the keyboard through xdotool, over the page's view model with the
// program's live client against the fake cloud image service. A stand-in page holds the consent
// prompt under a button that counts its clicks, lays the gate overlay over itself while a gate
// stands and shows the sheet the view model's modal names in the middle. Screenshots in light and
// dark under build/screenshots/ai/sheets/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonDocument>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "ai_consent_cards.h"
#include "ai_controls.h"
#include "ai_gate_consent.h"
#include "ai_gate_overlay.h"
#include "ai_portrait_sheet.h"
#include "ai_report_sheet.h"
#include "ai_service_info.h"
#include "ai_sheets_testing.h"
#include "desktop_testing.h"
#include "fake_ai_api.h"
#include "fake_api_server.h"
#include "l10n.h"
#include "preferences.h"
#include "test_requirements.h"
#include "theme.h"

namespace kelvane {
namespace {

// Drives the consent, gate, report, service and portrait widgets with real input and checks both
// what the page shows and what reaches the fake service. Each test runs once per colour scheme on
// a fresh Desk, which wires server, gate and view model together. Configuration JSON goes through
// the feature gate into the view model, whose changed signal makes StandInPage rebuild its overlay
// and sheet. Clicks and keys come back through the X server, so results are polled with waitUntil,
// not read at once. The pinned scheme is shared by the whole process, and each test puts it back
// to light at its end.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-sheets-x11-test", [] { test::programHome(); });

using test::waitUntil;
// Milliseconds, so one minute at most for each wait. It is a ceiling for slow machines: a wait
// ends as soon as its condition holds.
constexpr int kWait = 60000;

const std::array<ui::ColorScheme, 2> kSchemes = {ui::ColorScheme::light, ui::ColorScheme::dark};
QString suffix(ui::ColorScheme scheme) { return scheme == ui::ColorScheme::dark ? "dark" : "light"; }

// A real click on the centre of `widget` (or `point` of it), from the corner so the move always
// goes somewhere.
bool clickOn(QWidget* widget, std::optional<QPoint> point = std::nullopt) {
  // xdotool works in screen coordinates, so the point is mapped when the click is made. The widget
  // must already be laid out and on screen, or the click lands elsewhere.
  const QPoint at = widget->mapToGlobal(point.value_or(widget->rect().center()));
  // The click itself is handled later by Qt's event loop, so a true result does not mean the
  // widget has reacted yet. Callers wait for the effect.
  return test::xdotool({"mousemove", "0", "0"}) &&
         test::xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}
// The key goes to whatever holds the keyboard focus, not to a named widget, so the page must be
// the active window first.
bool press(const QString& key) { return test::xdotool({"key", key}); }

// The page: a button that counts clicks at the top, the consent prompt under it, the gate overlay
// over everything while a gate stands, and the modal's sheet in the middle.
class StandInPage : public QWidget {
 public:
  // The model must exist before the page, and its state is read once at the end, because the
  // changed signal tells only of later changes.
  explicit StandInPage(AIImageViewModel& model) : model_(&model) {
    resize(860, 720);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    pageButton = new QPushButton(QStringLiteral("page"), this);
    connect(pageButton, &QPushButton::clicked, this, [this] { ++pageClicks; });
    column->addWidget(pageButton, 0, Qt::AlignLeft);
    prompt = new AIConsentPromptView(model, this);
    column->addWidget(prompt);
    // Takes up the spare height, so the button and the prompt stay at the top instead of spreading
    // down the page.
    column->addStretch(1);
    connect(&model, &AIImageViewModel::changed, this, [this] { sync(); });
    connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, this, [this] { paint(); });
    paint();
    sync();
  }
  // Brings the page in line with the model: first the gate overlay, then the modal's sheet. It
  // runs on every changed signal, so it must do nothing when neither differs from what is already
  // up.
  void sync() {
    if (!model_) return;
    const std::optional<AIGateKind> kind = gateKind(*model_);
    // One overlay lives through a run of gates and is only told its new kind, so going from login
    // to region does not stack a second one.
    if (kind && !gate) {
      gate = new AIGateOverlay(*kind, *model_, this);
      // A child added to a page that is already visible stays hidden until it is shown explicitly.
      gate->show();
    } else if (kind) {
      gate->setKind(*kind);
    } else if (gate) {
      // Deletion waits for the event loop, so a change set off by the overlay's own button does
      // not destroy it while its handler is still running. The pointer is cleared at once, which
      // is what the tests take as the gate being gone.
      gate->deleteLater();
      gate = nullptr;
    }
    const QString id = model_->published().modal ? model_->published().modal->id() : QString();
    // Changes that leave the modal alone must not rebuild the sheet, or a ticked box, a typed note
    // and the focus would be lost. A modal with the same id is therefore built anew only after
    // another modal, or none, has come between.
    if (id == sheetId) return;
    sheetId = id;
    if (sheet) {
      // Hidden at once because the deletion comes later; otherwise the old sheet could still be
      // seen beside its successor.
      sheet->hide();
      sheet->deleteLater();
      sheet = nullptr;
    }
    if (!model_->published().modal) return;
    const auto& modal = model_->published().modal->sheet;
    // The modal holds one alternative at a time, so at most one of these four branches builds a
    // sheet.
    if (const auto* report = std::get_if<AIModal::Report>(&modal))
      sheet = new AIReportSheet(*model_, report->imageId, this);
    if (const auto* portrait = std::get_if<AIModal::Portrait>(&modal))
      sheet = new AIPortraitConfirmSheet(*model_, portrait->refIds, this);
    if (std::holds_alternative<AIModal::ServiceInfo>(modal)) sheet = new AIServiceInfoPanel(*model_, this);
    if (std::holds_alternative<AIModal::WithdrawCrossBorder>(modal))
      sheet = new AIWithdrawCrossBorderDialog(*model_, this);
    // A modal of some other kind has no sheet here; the pointer is still null and there is nothing
    // to place.
    if (!sheet) return;
    sheet->adjustSize();
    // Centred from the size adjustSize() has just given: a sheet 400 wide on the page's 860 starts
    // at x = 230. This happens once, so a sheet that grows later is not centred again.
    sheet->move((width() - sheet->width()) / 2, (height() - sheet->height()) / 2);
    sheet->show();
    // Puts the sheet above its siblings, a standing gate overlay included.
    sheet->raise();
  }
  // Sets the background colour and is not a paint event handler. It starts from the current
  // palette, so the other colour roles are kept.
  void paint() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ui::currentScheme() == ui::ColorScheme::dark ? QColor(0x0E, 0x13, 0x1B)
                                                                                    : QColor(0xF4, 0xF6, 0xFA));
    setPalette(palette);
  }
  template <class Sheet>
  Sheet* shown() const {
    // Null when there is no sheet, when it is hidden, or when it is of another type, so a wait on
    // this also proves that the right sheet is up. A child counts as visible only while the page
    // itself is shown.
    return sheet && sheet->isVisible() ? dynamic_cast<Sheet*>(sheet.data()) : nullptr;
  }

  QPointer<AIImageViewModel> model_;
  QPushButton* pageButton = nullptr;
  int pageClicks = 0;
  AIConsentPromptView* prompt = nullptr;
  // The page owns the overlay and the sheet as their Qt parent. These pointers only watch, and
  // turn null when the widget is destroyed.
  QPointer<AIGateOverlay> gate;
  QPointer<QWidget> sheet;
  QString sheetId;
};

// Everything one visit needs. The order of the members matters: they are destroyed from the last
// to the first, so the page goes before the model, the model before the gate, cache and account it
// points to, and the server last.
struct Desk {
  test::FakeApiServer server;
  // Must come after the server it is built on. It knows one image, img-1, the one the report test
  // reports.
  test::FakeAIApi api{server, R"({"images":{"img-1":{"image":{"image_id":"img-1","format":"png"}}}})"};
  QTemporaryDir folder;
  test::ScriptedStreams streams;
  test::FakeAccountProfile account;
  // Stored under the temporary folder, which is removed with the Desk, so no run finds images left
  // by an earlier one.
  AIImageCache cache{folder.path() + QStringLiteral("/AIImage"), 1 << 20, 50, test::offlineFetcher()};
  std::unique_ptr<AIImageFeatureGate> gate;
  std::unique_ptr<AIImageViewModel> model;
  std::unique_ptr<StandInPage> page;

  explicit Desk(ui::ColorScheme scheme) {
    ui::ThemeWatcher::shared().pinScheme(scheme);
    // Written before either live client is made, so the fake server's address is in place for
    // both.
    Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"),
                                      QString::fromStdString(server.baseUrl()));
    gate = std::make_unique<AIImageFeatureGate>(AIImageClient::live());
    AIImageViewModel::Parts parts;
    // The gate, cache and account are handed over as plain pointers; the Desk keeps owning them
    // and must outlive the model's use of them.
    parts.gate = gate.get();
    parts.client = AIImageClient::live();
    parts.cache = &cache;
    parts.streamer = streams.streamer();
    parts.account = &account;
    model = std::make_unique<AIImageViewModel>(std::move(parts));
  }
  // The service's configuration from now on, fetched.
  bool configure(const char* json) {
    api.setConfig(json);
    // The spy is set up before the refetch, so a signal sent during the call is not missed.
    QSignalSpy applied(gate.get(), &AIImageFeatureGate::configChanged);
    gate->refetch(true);
    // A configuration from an earlier call is not enough: a new signal must have come, no fetch
    // may be running, and a configuration must be there.
    return waitUntil([&] { return !applied.isEmpty() && !gate->inFlight() && gate->config(); }, kWait);
  }
  bool open() {
    page = std::make_unique<StandInPage>(*model);
    page->show();
    page->activateWindow();
    // Being exposed means the window can be drawn; being active is what lets it take keys. The
    // tests that type or press keys need both.
    return QTest::qWaitForWindowExposed(page.get(), kWait) && waitUntil([&] { return page->isActiveWindow(); }, kWait);
  }
  bool shoot(const QString& name, ui::ColorScheme scheme) {
    QTest::qWait(50);  // the first frame of what just appeared
    // The scheme ends the name: "gate-login" in the dark scheme is saved as "gate-login-dark".
    return test::saveWindowScreenshot(page.get(), QStringLiteral("ai/sheets"), name + "-" + suffix(scheme));
  }
  // The kinds in the order the service received them. A body with no kind gives an empty string
  // instead of being skipped, so an odd request still shows up in the comparison.
  std::vector<QString> consentKinds() const {
    std::vector<QString> kinds;
    for (const std::string& body : api.consentBodies())
      kinds.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(body))["kind"].toString());
    return kinds;
  }
  // Matches the end of the path, so callers need not spell out the prefix, and the method, so a
  // DELETE is not counted with a POST to the same address.
  std::vector<test::FakeRequest> requestsEndingIn(const std::string& tail, const std::string& method) const {
    std::vector<test::FakeRequest> found;
    for (const auto& request : server.requests())
      if (request.path.ends_with(tail) && request.method == method) found.push_back(request);
    return found;
  }
};

TEST(AIGateOverlayX11, TheGatesCoverThePageAndOnlyTheirActionAnswers) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  for (const ui::ColorScheme scheme : kSchemes) {
    SCOPED_TRACE(suffix(scheme).toStdString());
    Desk desk(scheme);
    int logins = 0;
    desk.model->onLogin = [&] { ++logins; };
    // Signed out, no configuration yet: the login gate.
    desk.account.set(std::nullopt);
    ASSERT_TRUE(desk.open());
    ASSERT_TRUE(desk.page->gate);
    EXPECT_EQ(desk.page->gate->kind(), AIGateKind::login);
    EXPECT_EQ(desk.page->prompt->shown(), AIConsentPromptView::Shown::none);
    EXPECT_TRUE(desk.shoot("gate-login", scheme));
    // The page's button lies under the backdrop: the click stops at the overlay.
    ASSERT_TRUE(clickOn(desk.page->pageButton));
    ASSERT_TRUE(clickOn(desk.page->gate->actionButton()));
    ASSERT_TRUE(waitUntil([&] { return logins == 1; }, kWait));
    // This zero means something because the login click was sent after the page click and has
    // already been answered, so the earlier click has had its turn.
    EXPECT_EQ(desk.page->pageClicks, 0);

    desk.account.set(test::signedInProfile());
    for (const auto& [state, kind, name] : std::vector<std::tuple<const char*, AIGateKind, const char*>>{
             {"region_unsupported", AIGateKind::region, "gate-region"},
             {"suspended", AIGateKind::suspended, "gate-suspended"}}) {
      // For the second row this gives {"enabled": true, "gate": {"state": "suspended"}}.
      const std::string json = std::string(R"({"enabled": true, "gate": {"state": ")") + state + R"("}})";
      ASSERT_TRUE(desk.configure(json.c_str()));
      // The overlay is already up from the login gate, so the wait is for its kind to change, not
      // for it to appear.
      ASSERT_TRUE(waitUntil([&] { return desk.page->gate && desk.page->gate->kind() == kind; }, kWait));
      EXPECT_EQ(desk.page->gate->actionButton(), nullptr);
      EXPECT_EQ(desk.page->gate->supportLink() != nullptr, kind == AIGateKind::suspended);
      EXPECT_TRUE(desk.shoot(QString::fromLatin1(name), scheme));
      ASSERT_TRUE(clickOn(desk.page->pageButton));
      // Aims 30 pixels below the card's top edge, at half its width, to show that the card itself
      // lets no click through either.
      ASSERT_TRUE(clickOn(desk.page->gate->card(), QPoint(desk.page->gate->card()->width() / 2, 30)));
    }
    // These two gates have no action button whose answer could be awaited, so a fixed pause gives
    // a stray click time to arrive before the count is read.
    QTest::qWait(100);
    EXPECT_EQ(desk.page->pageClicks, 0);
    // The gate lifted: the page answers again.
    ASSERT_TRUE(desk.configure(R"({"enabled": true, "gate": {"state": "ready"}})"));
    ASSERT_TRUE(waitUntil([&] { return !desk.page->gate; }, kWait));
    ASSERT_TRUE(clickOn(desk.page->pageButton));
    // Exactly one: this click counts, and none of the blocked ones was delivered late.
    ASSERT_TRUE(waitUntil([&] { return desk.page->pageClicks == 1; }, kWait));
  }
  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::light);
}

TEST(AIConsentCardsX11, TheFirstVisitAsksForTheNoticeAndTheCrossBorderConsent) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  for (const ui::ColorScheme scheme : kSchemes) {
    SCOPED_TRACE(suffix(scheme).toStdString());
    Desk desk(scheme);
    // The notice is due and the cross-border consent is required but not granted, so one card must
    // ask for both. The 7 retention days have to turn up in the card's first item.
    ASSERT_TRUE(desk.configure(R"({"enabled": true, "retention_days": 7, "gate": {"state": "consent_required",
        "consent_kind": "notice", "consent_version": 3, "cross_border": {"version": 2, "granted": false, "required": true}}})"));
    ASSERT_TRUE(desk.open());
    AIConsentCard* card = desk.page->prompt->noticeCard();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(card->crossBorder());
    EXPECT_TRUE(card->itemBody(0).contains(QStringLiteral(" 7 天")));
    EXPECT_TRUE(desk.shoot("consent-notice", scheme));
    // One box is not enough.
    ASSERT_TRUE(clickOn(card->agreeBox(), card->agreeBox()->boxRect().center().toPoint()));
    ASSERT_TRUE(waitUntil([&] { return card->agreed(); }, kWait));
    // The first box is ticked, yet the button stays disabled until the cross-border box below is
    // ticked too.
    EXPECT_TRUE(card->button()->inputs().disabled);
    AICheckbox* second = card->agreement()->checkbox();
    ASSERT_TRUE(clickOn(second, second->boxRect().center().toPoint()));
    ASSERT_TRUE(waitUntil([&] { return !card->button()->inputs().disabled; }, kWait));
    EXPECT_TRUE(desk.shoot("consent-notice-ticked", scheme));
    ASSERT_TRUE(clickOn(card->button()));
    // The card goes once the consents are recorded; the configuration is fetched again after.
    ASSERT_TRUE(waitUntil([&] { return desk.page->prompt->shown() == AIConsentPromptView::Shown::none; }, kWait));
    // The card can vanish while the submission is still running, so the requests are counted only
    // after this.
    ASSERT_TRUE(waitUntil([&] { return !desk.model->published().consentSubmitting; }, kWait));
    EXPECT_EQ(desk.consentKinds(), (std::vector<QString>{"notice", "cross_border"}));
    const QJsonDocument notice = QJsonDocument::fromJson(QByteArray::fromStdString(desk.api.consentBodies()[0]));
    // The two versions differ, 3 for the notice and 2 for the cross-border consent, so sending one
    // in place of the other would be noticed.
    EXPECT_EQ(notice["version"].toInt(), 3);
    const QJsonDocument crossBorder = QJsonDocument::fromJson(QByteArray::fromStdString(desk.api.consentBodies()[1]));
    EXPECT_EQ(crossBorder["version"].toInt(), 2);

    // Another visit where only the cross-border consent is due: its own card.
    Desk again(scheme);
    ASSERT_TRUE(again.configure(R"({"enabled": true, "gate": {"state": "consent_required",
        "consent_kind": "cross_border", "cross_border": {"version": 4, "granted": false, "required": true}}})"));
    ASSERT_TRUE(again.open());
    AICrossBorderCard* alone = again.page->prompt->crossBorderCard();
    ASSERT_NE(alone, nullptr);
    EXPECT_TRUE(again.shoot("consent-cross-border", scheme));
    ASSERT_TRUE(clickOn(alone->agreement()->checkbox(), alone->agreement()->checkbox()->boxRect().center().toPoint()));
    ASSERT_TRUE(waitUntil([&] { return !alone->button()->inputs().disabled; }, kWait));
    ASSERT_TRUE(clickOn(alone->button()));
    ASSERT_TRUE(waitUntil([&] { return again.page->prompt->shown() == AIConsentPromptView::Shown::none; }, kWait));
    ASSERT_TRUE(waitUntil([&] { return !again.model->published().consentSubmitting; }, kWait));
    EXPECT_EQ(again.consentKinds(), (std::vector<QString>{"cross_border"}));
  }
  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::light);
}

TEST(AIReportSheetX11, ADeliveredImageIsReportedWithAReasonAndANote) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  for (const ui::ColorScheme scheme : kSchemes) {
    SCOPED_TRACE(suffix(scheme).toStdString());
    Desk desk(scheme);
    ASSERT_TRUE(desk.configure(R"({"enabled": true, "report_enabled": true, "gate": {"state": "ready"}})"));
    ASSERT_TRUE(desk.open());
    desk.model->publish(
        [](AIImageViewModel::Published& state) { state.modal = AIModal{AIModal::Report{QStringLiteral("img-1")}}; });
    // Read without a wait, which relies on publish() reaching the page's sync() before it returns.
    AIReportSheet* sheet = desk.page->shown<AIReportSheet>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == sheet; }, kWait));
    EXPECT_TRUE(desk.shoot("report", scheme));
    // Submit does nothing before a reason.
    ASSERT_TRUE(clickOn(sheet->submitButton()));
    ASSERT_TRUE(clickOn(sheet->row(5)));
    ASSERT_TRUE(waitUntil([&] { return sheet->reason() == QStringLiteral("other"); }, kWait));
    ASSERT_TRUE(clickOn(sheet->noteBox()));
    ASSERT_TRUE(waitUntil([&] { return sheet->noteBox()->hasFocus(); }, kWait));
    // The spaces at both ends are deliberate: the sheet's note keeps them as typed, while the
    // request must carry just "wrong hands".
    ASSERT_TRUE(test::xdotool({"type", "--delay", "20", "  wrong hands  "}));
    ASSERT_TRUE(waitUntil([&] { return sheet->note() == QStringLiteral("  wrong hands  "); }, kWait));
    EXPECT_TRUE(desk.shoot("report-filled", scheme));
    EXPECT_TRUE(desk.requestsEndingIn("/report", "POST").empty());
    ASSERT_TRUE(clickOn(sheet->submitButton()));
    ASSERT_TRUE(waitUntil([&] { return !desk.model->published().modal; }, kWait));
    const auto reports = desk.requestsEndingIn("/report", "POST");
    // One request although the button was clicked twice, so the click without a reason sent
    // nothing.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].path, "/api/ai/images/img-1/report");
    const QJsonDocument body = QJsonDocument::fromJson(QByteArray::fromStdString(reports[0].body));
    EXPECT_EQ(body["reason"].toString(), QStringLiteral("other"));
    EXPECT_EQ(body["note"].toString(), QStringLiteral("wrong hands"));
    ASSERT_FALSE(desk.model->published().toasts.empty());
    EXPECT_EQ(desk.model->published().toasts.back().text, test::text("desktop.aiimage.toast.reported"));

    // Escape closes a fresh sheet without a request.
    desk.model->publish(
        [](AIImageViewModel::Published& state) { state.modal = AIModal{AIModal::Report{QStringLiteral("img-1")}}; });
    ASSERT_TRUE(waitUntil([&] { return desk.page->shown<AIReportSheet>() != nullptr; }, kWait));
    // A reason is picked first, so it is Escape, and not a missing reason, that keeps a second
    // report from being sent.
    ASSERT_TRUE(clickOn(desk.page->shown<AIReportSheet>()->row(2)));
    ASSERT_TRUE(press("Escape"));
    ASSERT_TRUE(waitUntil([&] { return !desk.model->published().modal; }, kWait));
    EXPECT_EQ(desk.requestsEndingIn("/report", "POST").size(), 1u);
  }
  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::light);
}

TEST(AIServiceInfoX11, WithdrawingTheCrossBorderConsentFromTheServicePanel) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  for (const ui::ColorScheme scheme : kSchemes) {
    SCOPED_TRACE(suffix(scheme).toStdString());
    Desk desk(scheme);
    // Starts with both a disclosure and a granted cross-border consent. The second line holds tags
    // that must reach the label unchanged.
    ASSERT_TRUE(desk.configure(R"({"enabled": true, "gate": {"state": "ready",
        "cross_border": {"version": 2, "granted": true, "required": true}},
        "disclosure": {"title": "关于 AI 生图", "lines": ["图片由云端模型生成。", "<b>不是标记</b>"]}})"));
    ASSERT_TRUE(desk.open());
    ASSERT_TRUE(hasServiceInfo(*desk.model));
    desk.model->publish([](AIImageViewModel::Published& state) { state.modal = AIModal{AIModal::ServiceInfo{}}; });
    AIServiceInfoPanel* panel = desk.page->shown<AIServiceInfoPanel>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->title(), QStringLiteral("关于 AI 生图"));
    ASSERT_EQ(panel->lineLabels().size(), 2u);
    EXPECT_EQ(panel->lineLabels()[1]->text(), QStringLiteral("<b>不是标记</b>"));
    ASSERT_NE(panel->withdrawButton(), nullptr);
    EXPECT_TRUE(desk.shoot("service-info", scheme));

    ASSERT_TRUE(clickOn(panel->withdrawButton()));
    ASSERT_TRUE(waitUntil([&] { return desk.page->shown<AIWithdrawCrossBorderDialog>() != nullptr; }, kWait));
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == desk.page->sheet; }, kWait));
    EXPECT_TRUE(desk.shoot("withdraw", scheme));
    // Escape goes back to the panel.
    ASSERT_TRUE(press("Escape"));
    ASSERT_TRUE(waitUntil([&] { return desk.page->shown<AIServiceInfoPanel>() != nullptr; }, kWait));
    ASSERT_TRUE(clickOn(desk.page->shown<AIServiceInfoPanel>()->withdrawButton()));
    ASSERT_TRUE(waitUntil([&] { return desk.page->shown<AIWithdrawCrossBorderDialog>() != nullptr; }, kWait));
    // Opening the dialog, leaving it and opening it again must not withdraw anything; only the
    // confirm button may.
    EXPECT_TRUE(desk.requestsEndingIn("/consents/cross_border", "DELETE").empty());

    // The service now has the consent withdrawn but asks for nothing: no card comes back.
    desk.api.setConfig(R"({"enabled": true, "gate": {"state": "ready",
        "cross_border": {"version": 2, "granted": false, "required": true}}})");
    ASSERT_TRUE(clickOn(desk.page->shown<AIWithdrawCrossBorderDialog>()->confirmButton()));
    // Both are awaited, as the dialog closing alone would not show that the submission has ended.
    ASSERT_TRUE(waitUntil([&] { return !desk.model->published().modal && !desk.model->published().withdrawSubmitting; },
                          kWait));
    EXPECT_EQ(desk.requestsEndingIn("/consents/cross_border", "DELETE").size(), 1u);
    EXPECT_EQ(desk.model->published().toasts.back().text, test::text("desktop.aiimage.toast.crossBorderWithdrawn"));
    EXPECT_EQ(desk.page->prompt->shown(), AIConsentPromptView::Shown::none);
    EXPECT_FALSE(hasServiceInfo(*desk.model));
    // Once the refetched configuration requires it, the cross-border card returns.
    ASSERT_TRUE(
        desk.configure(R"({"enabled": true, "gate": {"state": "consent_required", "consent_kind": "cross_border",
        "cross_border": {"version": 3, "granted": false, "required": true}}})"));
    ASSERT_TRUE(
        waitUntil([&] { return desk.page->prompt->shown() == AIConsentPromptView::Shown::crossBorder; }, kWait));
    EXPECT_TRUE(desk.shoot("cross-border-again", scheme));
  }
  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::light);
}

TEST(AIPortraitSheetX11, ThePortraitQuestionAnswersReturnAndEscape) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  for (const ui::ColorScheme scheme : kSchemes) {
    SCOPED_TRACE(suffix(scheme).toStdString());
    Desk desk(scheme);
    ASSERT_TRUE(desk.configure(R"({"enabled": true, "gate": {"state": "ready"}})"));
    ASSERT_TRUE(desk.open());
    std::vector<AIComposerRef> refs;
    // Two clearly different colours, so the screenshot shows which reference the sheet is asking
    // about.
    for (const QColor colour : {QColor(0xE0, 0x60, 0x40), QColor(0x40, 0xA0, 0xE0)}) {
      AIComposerRef ref = test::readyRef();
      ref.thumbnail = QImage(64, 64, QImage::Format_ARGB32);
      // A new QImage has undefined pixels until it is filled.
      ref.thumbnail.fill(colour);
      refs.push_back(ref);
    }
    // The references and the modal are published together, because the sheet is built during this
    // change and has to find its reference in the composer.
    desk.model->publish([&](AIImageViewModel::Published& state) {
      state.composer.refs = refs;
      state.modal = AIModal{AIModal::Portrait{{refs[1].id}}};
    });
    AIPortraitConfirmSheet* sheet = desk.page->shown<AIPortraitConfirmSheet>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->shownRef(), refs[1].id);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == sheet; }, kWait));
    EXPECT_TRUE(desk.shoot("portrait", scheme));
    ASSERT_TRUE(clickOn(sheet->rememberBox(), sheet->rememberBox()->boxRect().center().toPoint()));
    ASSERT_TRUE(waitUntil([&] { return sheet->remember(); }, kWait));
    ASSERT_TRUE(press("Return"));
    ASSERT_TRUE(waitUntil([&] { return !desk.model->published().modal; }, kWait));
    // Return accepts: the ticked box is remembered on this side at once and both references stay.
    // The consent request takes its own time, so it is awaited below.
    EXPECT_TRUE(desk.model->held().portraitRememberedLocally);
    EXPECT_EQ(desk.model->published().composer.refs.size(), 2u);
    ASSERT_TRUE(waitUntil([&] { return desk.consentKinds() == std::vector<QString>{"portrait"}; }, kWait));

    // Publishing the modal directly brings the question up again even though the answer was
    // remembered.
    desk.model->publish(
        [&](AIImageViewModel::Published& state) { state.modal = AIModal{AIModal::Portrait{{refs[1].id}}}; });
    ASSERT_TRUE(waitUntil(
        [&] { return desk.page->shown<AIPortraitConfirmSheet>() && QApplication::focusWidget() == desk.page->sheet; },
        kWait));
    ASSERT_TRUE(press("Escape"));
    ASSERT_TRUE(waitUntil([&] { return !desk.model->published().modal; }, kWait));
    // Escape declines, and that removes the reference in question: of the two, only the first is
    // left.
    ASSERT_EQ(desk.model->published().composer.refs.size(), 1u);
    EXPECT_EQ(desk.model->published().composer.refs[0].id, refs[0].id);
  }
  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::light);
}

}  // namespace
}  // namespace kelvane
