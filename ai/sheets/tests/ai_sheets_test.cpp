// The consent cards, the sheets and the gate overlay offscreen, over the page's view model with a
// scripted service: which card the consent state calls for and what it says, the boxes that enable
// its button, the consents it sends (once, however often it is pressed); the portrait question's
// thumbnail and answers; the report's rows, note box and submit guard; the service information
// panel's contents and the withdrawal dialog's keys; the gate overlay's cards, its blocking of the
// page beneath, and the pages the views open (https on the maker's site only).
#include <QApplication>
#include <QDesktopServices>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "ai_consent_cards.h"
#include "ai_controls.h"
#include "ai_dialog_shell.h"
#include "ai_gate_overlay.h"
#include "ai_image_loader.h"
#include "ai_portrait_sheet.h"
#include "ai_report_sheet.h"
#include "ai_service_info.h"
#include "ai_sheet_parts.h"
#include "ai_sheets_testing.h"
#include "ai_wrapped_text.h"
#include "desktop_testing.h"
#include "l10n.h"

namespace kelvane {
namespace {

// The initialiser runs during static initialisation, ahead of the tests, which is why the
// environment is registered through a constant and not from a test body.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-sheets-test", [] { test::programHome(); });

using test::crossBorderRecord;
using test::gateConfig;
using test::Page;
using test::settle;
using test::text;

// Records every https address handed to the desktop while it lives.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  // The handler takes the https scheme for the whole process, so openUrl calls this object instead
  // of starting a browser. It is found by its name, so open must stay a slot that takes a QUrl.
  UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
  // Gives the scheme back, so addresses opened by later tests do not come here.
  ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
  std::vector<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls.push_back(url); }
};

// Joins the strings instead of resolving them, so the expected address is not computed the way
// webPageUrl computes its own.
QUrl onSite(const char* path) { return QUrl(QStringLiteral(KELVANE_WEB_BASE_URL) + QString::fromLatin1(path)); }

// The events go to the given widget itself, at its centre, and not to whatever may lie on top of
// it there.
void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }

// A shown window holding `view`.
struct Window {
  // The layout makes the view a child of the window, which then deletes it; views passed in are
  // therefore created with new and not deleted by the tests. The tests declare the window after
  // the page, so the view is destroyed before the model it refers to.
  explicit Window(QWidget* view, int width = 720) {
    window.resize(width, 640);
    auto* column = new QVBoxLayout(&window);
    column->addWidget(view);
    column->addStretch(1);
    window.show();
    // The focus tests wait on QApplication::focusWidget(), which needs an active window.
    window.activateWindow();
    // Kept as a flag because gtest's ASSERT macros return from the function and cannot be used in
    // a constructor; the tests assert it themselves.
    exposed = QTest::qWaitForWindowExposed(&window, 60000);
  }
  QWidget window;
  bool exposed = false;
};

// The kinds of the consent requests the scripted service has recorded so far, in order. Refused
// requests count too, so the result can be longer than the list of consents given.
std::vector<QString> consentKinds(const Page& page) {
  std::vector<QString> kinds;
  for (const AIConsentRequest& request : page.fake.script->consents) kinds.push_back(request.kind);
  return kinds;
}

TEST(AIConsentCards, TheConsentStateChoosesTheCard) {
  using Shown = AIConsentPromptView::Shown;
  // What a configuration must lead to. crossBorder speaks of the agreement inside the notice card,
  // so it is checked only when that card is shown.
  struct Case {
    const char* name;
    std::optional<AIConfig> config;
    Shown shown;
    bool crossBorder;
  };
  // The same cross-border record leads to different cards. While the notice is missing it adds an
  // agreement to the notice card; once only the cross-border consent is missing it gets a card of
  // its own, and crossBorder is false in that row. A gate wins over missing consent: the login row
  // lacks the notice and still shows nothing.
  const std::vector<Case> cases = {
      {"the notice alone", gateConfig("consent_required", QStringLiteral("notice")), Shown::notice, false},
      {"the notice with the cross-border agreement",
       gateConfig("consent_required", QStringLiteral("notice"), crossBorderRecord(false)), Shown::notice, true},
      {"a cross-border record that is not required",
       gateConfig("consent_required", QStringLiteral("notice"), crossBorderRecord(false, false)), Shown::notice, false},
      {"the cross-border consent alone",
       gateConfig("consent_required", QStringLiteral("cross_border"), crossBorderRecord(false)), Shown::crossBorder,
       false},
      {"under the login gate, however much consent is missing", gateConfig("login_required", QStringLiteral("notice")),
       Shown::none, false},
      {"under the suspension", gateConfig("suspended"), Shown::none, false},
      {"nothing due", gateConfig("ready"), Shown::none, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new page for each row, so no consent state carries over from the row before.
    Page page;
    page.configure(c.config);
    AIConsentPromptView view(*page.model);
    EXPECT_EQ(view.shown(), c.shown);
    EXPECT_EQ(view.noticeCard() != nullptr, c.shown == Shown::notice);
    EXPECT_EQ(view.crossBorderCard() != nullptr, c.shown == Shown::crossBorder);
    if (AIConsentCard* card = view.noticeCard()) {
      EXPECT_EQ(card->crossBorder(), c.crossBorder);
      // The view is not shown in this test, so isVisible would be false in any case; isVisibleTo
      // tells whether the agreement would appear along with its card.
      EXPECT_EQ(card->agreement()->isVisibleTo(card), c.crossBorder);
      EXPECT_EQ(card->accessibleName(), text("desktop.aiimage.consent.title"));
    }
  }
  // Signed out with no configuration yet: the login gate stands, no card.
  Page page;
  // No configure call comes before this: the missing account alone has to be enough to keep the
  // cards away.
  page.account.set(std::nullopt);
  AIConsentPromptView view(*page.model);
  EXPECT_EQ(view.shown(), Shown::none);
}

TEST(AIConsentCards, TheItemsSayTheRetentionAndTheMark) {
  // The two optional fields go into the configuration as they are; days and markKey are what the
  // first and second item must make of them.
  struct Case {
    const char* name;
    bool configured;
    std::optional<qint64> retention;
    std::optional<bool> mark;
    const char* days;
    const char* markKey;
  };
  // A missing retention reads as 30 days. The mark has three states but two wordings: only an
  // explicit false selects the "Meta" text, while true and not said share the other one.
  const std::vector<Case> cases = {
      {"no configuration yet", false, std::nullopt, std::nullopt, "30", "desktop.aiimage.consent.item2Body"},
      {"kept 7 days, marked", true, 7, true, "7", "desktop.aiimage.consent.item2Body"},
      {"no retention given, mark not said", true, std::nullopt, std::nullopt, "30",
       "desktop.aiimage.consent.item2Body"},
      {"no visible mark", true, 90, false, "90", "desktop.aiimage.consent.item2BodyMeta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page page;
    // Without a configuration the card is the notice card as the prompt view would make it.
    if (c.configured) {
      AIConfig config = gateConfig("consent_required", QStringLiteral("notice"));
      config.retentionDays = c.retention;
      config.explicitMark = c.mark;
      page.configure(config);
    }
    AIConsentCard card(*page.model);
    // Looks for the number inside the Chinese wording itself. The comparison after it builds its
    // expected text through the same lookup as the card, so it alone would not show that the
    // number really reaches the sentence.
    EXPECT_TRUE(card.itemBody(0).contains(QStringLiteral(" %1 天").arg(QString::fromLatin1(c.days))))
        << card.itemBody(0).toStdString();
    EXPECT_EQ(card.itemBody(0), l10n::localizedString(QStringLiteral("desktop.aiimage.consent.item1Body"),
                                                      {QString::fromLatin1(c.days)}));
    EXPECT_EQ(card.itemBody(1), text(c.markKey));
    EXPECT_EQ(card.itemTitle(3), text("desktop.aiimage.consent.item4Title"));
    EXPECT_EQ((std::vector<QString>{card.itemSymbol(0), card.itemSymbol(1), card.itemSymbol(2), card.itemSymbol(3)}),
              (std::vector<QString>{"cloud", "sparkles", "shield", "sparkle"}));
    // The keys count from one, the rows from zero: row 0 checks item1Title and row 3 item4Title.
    // The text comparisons use the same lookup on both sides, so it takes hasKey to show that the
    // titles exist.
    for (int row = 0; row < 4; ++row)
      EXPECT_TRUE(l10n::hasKey(QStringLiteral("desktop.aiimage.consent.item%1Title").arg(row + 1)));
  }
}

TEST(AIConsentCards, TheButtonWaitsForEveryBoxAndSendsTheConsentsOnce) {
  // The same steps run for both forms of the card; the flag decides how many boxes there are and
  // how many requests must follow.
  for (const bool crossBorder : {false, true}) {
    SCOPED_TRACE(crossBorder ? "notice and cross-border" : "notice alone");
    Page page;
    page.configure(gateConfig("consent_required", QStringLiteral("notice"),
                              crossBorder ? std::optional(crossBorderRecord(false)) : std::nullopt));
    auto* view = new AIConsentPromptView(*page.model);
    Window shown(view);
    ASSERT_TRUE(shown.exposed);
    AIConsentCard* card = view->noticeCard();
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->button()->inputs().disabled);
    click(card->agreeBox());
    EXPECT_TRUE(card->agreed());
    // After the first box the button is usable for the notice alone, and still disabled when the
    // cross-border box is there to be ticked as well.
    EXPECT_EQ(card->button()->inputs().disabled, crossBorder);
    if (crossBorder) {
      click(card->agreement()->checkbox());
      EXPECT_TRUE(card->crossBorderAgreed());
      EXPECT_FALSE(card->button()->inputs().disabled);
    }
    // Held at the notice: the button shows the loading state, and a second press sends nothing.
    auto held = page.fake.hold(QStringLiteral("consent notice"));
    click(card->button());
    settle();
    EXPECT_TRUE(card->button()->inputs().loading);
    // A direct call goes around the button, so this shows that the guard against a second request
    // does not rest on the button's loading state alone.
    card->submit();
    click(card->button());
    // Gives a wrongly sent second request the time to be recorded before the count is taken.
    settle();
    // With both consents due this also shows that they run one after the other: while the notice
    // is held, the cross-border request has not been sent.
    EXPECT_EQ(consentKinds(page).size(), 1u);
    held->release();
    ASSERT_TRUE(test::waitUntil([&] { return view->shown() == AIConsentPromptView::Shown::none; }, 10000));
    // The notice comes first, then the cross-border consent, each once in spite of the three
    // attempts above.
    EXPECT_EQ(consentKinds(page),
              crossBorder ? (std::vector<QString>{"notice", "cross_border"}) : (std::vector<QString>{"notice"}));
    EXPECT_FALSE(page.model->published().consentSubmitting);
  }
}

TEST(AIConsentCards, TheCrossBorderCardSendsOnceAndStaysTickedAfterARefusal) {
  Page page;
  // The notice is already settled here, so the cross-border consent has its own card with a single
  // box.
  page.configure(gateConfig("consent_required", QStringLiteral("cross_border"), crossBorderRecord(false)));
  auto* view = new AIConsentPromptView(*page.model);
  Window shown(view);
  ASSERT_TRUE(shown.exposed);
  AICrossBorderCard* card = view->crossBorderCard();
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->button()->inputs().disabled);
  click(card->agreement()->checkbox());
  EXPECT_FALSE(card->button()->inputs().disabled);

  // Refused: the toast, the box still ticked, the button usable again.
  page.fake.script->consent = [](const AIConsentRequest&) -> AIResult<AIConsentResponse> {
    return std::unexpected(test::refused(500, QStringLiteral("internal")));
  };
  click(card->button());
  ASSERT_TRUE(test::waitUntil([&] { return !page.model->published().consentSubmitting; }, 10000));
  // The same pointer means that the card was kept and not rebuilt. That is what preserves the
  // tick, and it also makes the uses of card below valid.
  ASSERT_EQ(view->crossBorderCard(), card);
  EXPECT_TRUE(card->agreed());
  EXPECT_FALSE(card->button()->inputs().disabled);
  ASSERT_FALSE(page.model->published().toasts.empty());
  EXPECT_EQ(page.model->published().toasts.back().text, text("desktop.aiimage.toast.consentFailed"));

  // Refused for an outdated version: the warning, the configuration fetched again, the card stays.
  page.fake.script->consent = [](const AIConsentRequest&) -> AIResult<AIConsentResponse> {
    AIErrorBody body;
    body.error = QStringLiteral("bad_request");
    body.field = QStringLiteral("version");
    return std::unexpected(AIClientError::api(400, body, std::nullopt));
  };
  // Taken just before the press, because setting up the page may have fetched the configuration
  // already; only the increase matters.
  const int fetches = page.configService->fetches;
  click(card->button());
  ASSERT_TRUE(test::waitUntil([&] { return !page.model->published().consentSubmitting; }, 10000));
  EXPECT_EQ(page.model->published().toasts.back().text, text("desktop.aiimage.toast.crossBorderOutdated"));
  EXPECT_GT(page.configService->fetches, fetches);
  ASSERT_EQ(view->crossBorderCard(), card);
  // The new configuration still asks for the same consent, so the card remains and can be sent
  // again without ticking the box anew.
  EXPECT_FALSE(card->button()->inputs().disabled);

  // Taken, pressed twice while it runs: one request, then the card goes.
  page.fake.script->consent = nullptr;
  auto held = page.fake.hold(QStringLiteral("consent cross_border"));
  click(card->button());
  settle();
  EXPECT_TRUE(card->button()->inputs().loading);
  click(card->button());
  // Third attempt while the request is held, this time past the button and straight into the card.
  card->submit();
  settle();
  // Two refused requests and the held one make three. A request from the extra click or from the
  // direct call would be a fourth.
  EXPECT_EQ(consentKinds(page), (std::vector<QString>{"cross_border", "cross_border", "cross_border"}));
  held->release();
  ASSERT_TRUE(test::waitUntil([&] { return view->shown() == AIConsentPromptView::Shown::none; }, 10000));
  // The acceptance is remembered in the published state, beside what the configuration says.
  EXPECT_TRUE(page.model->published().crossBorderAcceptedLocally);
}

TEST(AIConsentCards, TheLinksOpenTheLegalPagesAndTheServiceInformation) {
  UrlRecorder recorder;
  Page page;
  AIConfig config = gateConfig("consent_required", QStringLiteral("notice"), crossBorderRecord(false));
  page.configure(config);
  auto* view = new AIConsentPromptView(*page.model);
  Window shown(view);
  ASSERT_TRUE(shown.exposed);
  AIConsentCard* card = view->noticeCard();
  ASSERT_NE(card, nullptr);
  // Neither a disclosure nor a consent in effect: no service information link.
  EXPECT_FALSE(card->serviceInfoLink()->isVisibleTo(card));
  click(card->rulesLink());
  click(card->agreement()->moreLink());
  // The addresses come in the order of the clicks. The second one also shows that the fragment
  // reaches the desktop along with the path.
  EXPECT_EQ(recorder.urls, (std::vector<QUrl>{onSite("/legal/ai-image"), onSite("/legal/privacy#ai-image")}));
  for (const QUrl& url : recorder.urls) EXPECT_EQ(url.scheme(), QStringLiteral("https"));

  config.disclosure = AIDisclosure{QStringLiteral("服务说明"), {QStringLiteral("由某某模型生成")}};
  // The card made before this change is asked again below, so it has to follow a new configuration
  // in place.
  page.configure(config);
  EXPECT_TRUE(card->serviceInfoLink()->isVisibleTo(card));
  // Opened beforehand, so that the click can be seen to close the panel as it opens the sheet.
  page.model->publish([](AIImageViewModel::Published& state) { state.walletPanelOpen = true; });
  click(card->serviceInfoLink());
  EXPECT_FALSE(page.model->published().walletPanelOpen);
  EXPECT_EQ(page.model->published().modal, AIModal{AIModal::ServiceInfo{}});
}

TEST(AIConsentCards, OnlyHttpsAddressesOnTheSiteAreOpened) {
  EXPECT_EQ(aisheets::webPageUrl(QStringLiteral("/support")), onSite("/support"));
  // The part after "#" has to arrive as the fragment; escaped into the path, it would no longer
  // lead to the section of the page.
  EXPECT_EQ(aisheets::webPageUrl(QStringLiteral("/legal/privacy#ai-image"))->fragment(), QStringLiteral("ai-image"));
  // A path that would lead to another host gives nothing.
  EXPECT_EQ(aisheets::webPageUrl(QStringLiteral("//elsewhere.example/x")), std::nullopt);
}

// A ready reference with a thumbnail of one flat colour, so a single pixel tells which reference a
// view shows. The tests identify references by the id that readyRef gives them.
AIComposerRef refNamed(const QString& name, QColor colour) {
  AIComposerRef ref = test::readyRef();
  ref.name = name;
  ref.thumbnail = QImage(8, 8, QImage::Format_ARGB32);
  ref.thumbnail.fill(colour);
  return ref;
}

TEST(AIPortraitSheet, ShowsTheFirstListedReferenceAndRemovesOnlyTheListed) {
  Page page;
  // Red, green and blue in composer order. Only b and c are put to the question, so a has to
  // survive it.
  const std::vector<AIComposerRef> refs = {refNamed("a", Qt::red), refNamed("b", Qt::green), refNamed("c", Qt::blue)};
  page.compose([&](AIComposerDraft& draft) { draft.refs = refs; });
  page.model->publish([&](AIImageViewModel::Published& state) {
    state.modal = AIModal{AIModal::Portrait{{refs[2].id, refs[1].id}}};
  });
  // The list names c before b, yet b is expected: the order of the composer decides which
  // reference is shown, not the order of the list.
  AIPortraitConfirmSheet sheet(*page.model, {refs[2].id, refs[1].id});
  ASSERT_EQ(sheet.shownRef(), refs[1].id);
  ASSERT_NE(sheet.thumbnail(), nullptr);
  ASSERT_TRUE(sheet.thumbnail()->inputs().local.has_value());
  // Green is b's colour, so the picture belongs to the same reference as the id checked above.
  EXPECT_EQ(sheet.thumbnail()->inputs().local->pixelColor(0, 0), QColor(Qt::green));
  EXPECT_EQ(sheet.dismissButton()->inputs().title, text("desktop.aiimage.portrait.remove"));
  // Dismissing removes both listed references, although only one of them was shown, and leaves the
  // unlisted a.
  click(sheet.dismissButton());
  EXPECT_EQ(page.model->published().modal, std::nullopt);
  ASSERT_EQ(page.model->published().composer.refs.size(), 1u);
  EXPECT_EQ(page.model->published().composer.refs[0].id, refs[0].id);
}

TEST(AIPortraitSheet, WithoutReferencesItOnlyCancelsAndTheKeysAnswer) {
  Page page;
  // This reference is in the composer but not listed by the sheet, so no answer may remove it.
  const AIComposerRef kept = refNamed("kept", Qt::red);
  page.compose([&](AIComposerDraft& draft) { draft.refs = {kept}; });
  struct Case {
    const char* name;
    Qt::Key key;
    bool tick;
    bool remembered;
  };
  // Escape and Return take different paths, and the ticked box counts only together with Return.
  const std::vector<Case> cases = {{"Escape cancels", Qt::Key_Escape, false, false},
                                   {"Return confirms unticked", Qt::Key_Return, false, false},
                                   {"Return confirms and remembers", Qt::Key_Return, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The page is shared by the rows and the remembered answer outlives a sheet, so it is cleared
    // before each of them.
    page.model->held().portraitRememberedLocally = false;
    page.model->publish([](AIImageViewModel::Published& state) { state.modal = AIModal{AIModal::Portrait{}}; });
    auto* sheet = new AIPortraitConfirmSheet(*page.model, {});
    EXPECT_EQ(sheet->shownRef(), std::nullopt);
    EXPECT_EQ(sheet->thumbnail(), nullptr);
    // With nothing to remove, the same button offers to cancel.
    EXPECT_EQ(sheet->dismissButton()->inputs().title, text("desktop.common.cancel"));
    EXPECT_FALSE(sheet->remember());
    Window shown(sheet);
    ASSERT_TRUE(shown.exposed);
    // The sheet takes the focus as it is shown; a key sent before that would go to another widget
    // or to none.
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == sheet; }, 10000));
    if (c.tick) click(sheet->rememberBox());
    EXPECT_EQ(sheet->remember(), c.tick);
    // Read once the sheet is up, and again for each row, so that only the effect of the key is
    // measured.
    const qint64 focusBefore = page.model->published().focusToken;
    // Sent to whichever widget has the focus, since ticking the box may have moved it from the
    // sheet to a child. The key then has to find its way up to the sheet.
    QTest::keyClick(QApplication::focusWidget(), c.key);
    EXPECT_EQ(page.model->published().modal, std::nullopt);
    EXPECT_EQ(page.model->held().portraitRememberedLocally, c.remembered);
    // Confirming hands the keyboard to the composer, cancelling does not. The sheet is still
    // visible at this point, so the increase does not come from its hideEvent.
    EXPECT_EQ(page.model->published().focusToken, focusBefore + (c.key == Qt::Key_Return ? 1 : 0));
    EXPECT_EQ(page.model->published().composer.refs.size(), 1u);
  }
}

// A configuration with no gate and the cross-border consent in effect, which is the state in which
// the panel offers the withdrawal.
AIConfig grantedConfig(std::optional<AIDisclosure> disclosure) {
  AIConfig config = gateConfig("ready", std::nullopt, crossBorderRecord(true));
  config.disclosure = std::move(disclosure);
  return config;
}

// The texts as the labels hold them, so a line with markup in it must come back unchanged.
std::vector<QString> lineTexts(const AIServiceInfoPanel& panel) {
  std::vector<QString> lines;
  for (QLabel* label : panel.lineLabels()) lines.push_back(label->text());
  return lines;
}

TEST(AIServiceInfo, ThePanelShowsTheDisclosureAndTheConsentInEffect) {
  const QString entry = text("desktop.aiimage.serviceInfo.entry");
  struct Case {
    const char* name;
    AIConfig config;
    QString title;
    std::vector<QString> lines;
    bool row;
    bool ruled;
  };
  // The rule depends on both halves: it appears only when the row stands below disclosure lines.
  // The disclosures themselves are not in the configurations here; the loop builds them from the
  // expected title and lines.
  const std::vector<Case> cases = {
      {"a title without lines", gateConfig("ready"), "关于本服务", {}, false, false},
      {"an empty title and two lines", gateConfig("ready"), entry, {"第一行 <b>", "第二行"}, false, false},
      {"no disclosure, consent in effect", grantedConfig(std::nullopt), entry, {}, true, false},
      {"a disclosure, consent in effect", grantedConfig(std::nullopt), "说明", {"一行"}, true, true},
      {"neither", gateConfig("ready"), entry, {}, false, false},
  };
  // Taken by value, because the loop writes the disclosure into the row's configuration.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    Page page;
    // A row that expects the entry's name and no lines gets no disclosure at all. One that expects
    // the entry's name with lines gets an empty title, which makes the panel fall back to that
    // name.
    if (c.title != entry || !c.lines.empty())
      c.config.disclosure = AIDisclosure{c.title == entry ? QString() : c.title, c.lines};
    page.configure(c.config);
    AIServiceInfoPanel panel(*page.model);
    EXPECT_EQ(panel.title(), c.title);
    EXPECT_EQ(panel.shell()->titleView()->text(), c.title);
    EXPECT_EQ(lineTexts(panel), c.lines);
    // The service's lines are plain text, selectable.
    for (QLabel* label : panel.lineLabels()) {
      // The line "第一行 <b>" is the one that matters here: as rich text its tag would vanish from
      // view.
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
      EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
    EXPECT_EQ(panel.crossBorderRow() != nullptr, c.row);
    EXPECT_EQ(panel.rowRuled(), c.ruled);
    // The button belongs to the row and comes and goes with it, while the close button is there in
    // every case.
    EXPECT_EQ(panel.withdrawButton() != nullptr, c.row);
    EXPECT_NE(panel.closeButton(), nullptr);
  }
}

TEST(AIServiceInfo, WithdrawingGoesThroughTheDialogWhoseKeysGoBack) {
  Page page;
  // The disclosure gives the panel something to show, which is what makes Cancel return to it
  // below.
  page.configure(grantedConfig(AIDisclosure{QStringLiteral("说明"), {QStringLiteral("一行")}}));
  page.model->publish([](AIImageViewModel::Published& state) { state.modal = AIModal{AIModal::ServiceInfo{}}; });
  AIServiceInfoPanel panel(*page.model);
  ASSERT_NE(panel.withdrawButton(), nullptr);
  click(panel.withdrawButton());
  EXPECT_EQ(page.model->published().modal, AIModal{AIModal::WithdrawCrossBorder{}});

  // The click only changed the published modal; the test puts up the dialog for it by hand.
  auto* dialog = new AIWithdrawCrossBorderDialog(*page.model);
  Window shown(dialog);
  ASSERT_TRUE(shown.exposed);
  ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == dialog; }, 10000));
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    // Published anew for each key, because the key before it has already moved the modal back to
    // the information panel.
    page.model->publish(
        [](AIImageViewModel::Published& state) { state.modal = AIModal{AIModal::WithdrawCrossBorder{}}; });
    // Return is tried as well as Escape because it must not confirm: the default answer of this
    // dialog is to go back.
    QTest::keyClick(QApplication::focusWidget(), key);
    EXPECT_EQ(page.model->published().modal, AIModal{AIModal::ServiceInfo{}}) << key;
  }
  // Counted after both keys, so neither of them has sent a withdrawal.
  EXPECT_EQ(page.fake.count(QStringLiteral("revoke cross_border")), 0u);

  // The danger button: loading while it runs, a second press sends nothing; then closed.
  page.model->publish(
      [](AIImageViewModel::Published& state) { state.modal = AIModal{AIModal::WithdrawCrossBorder{}}; });
  auto held = page.fake.hold(QStringLiteral("revoke cross_border"));
  click(dialog->confirmButton());
  settle();
  EXPECT_TRUE(dialog->confirmButton()->inputs().loading);
  // Called directly, past the loading button, so the withdrawal itself must refuse to start twice.
  dialog->withdraw();
  settle();
  EXPECT_EQ(page.fake.count(QStringLiteral("revoke cross_border")), 1u);
  held->release();
  ASSERT_TRUE(test::waitUntil([&] { return !page.model->published().withdrawSubmitting; }, 10000));
  // A finished withdrawal closes the sheet altogether, even though the disclosure could still be
  // shown.
  EXPECT_EQ(page.model->published().modal, std::nullopt);
  EXPECT_FALSE(dialog->confirmButton()->inputs().loading);
}

TEST(AIServiceInfo, CancelClosesWhenNothingIsLeftToShowAndAStaleWithdrawDoesNothing) {
  Page page;
  page.configure(grantedConfig(std::nullopt));
  AIServiceInfoPanel panel(*page.model);
  ASSERT_NE(panel.withdrawButton(), nullptr);
  // Made while the consent is still in effect, so both views have to notice the change that
  // follows.
  AIWithdrawCrossBorderDialog dialog(*page.model);
  // The consent stopped being in effect (a cross-border refusal demanded it again).
  page.model->publish([](AIImageViewModel::Published& state) {
    // The configuration still records the consent as granted; this flag alone must be enough to
    // end its effect.
    state.crossBorderDemanded = true;
    state.modal = AIModal{AIModal::ServiceInfo{}};
  });
  // Stands for a press that comes too late. The modal stays on the information panel, so the
  // withdrawal is not opened for a consent that is no longer in effect.
  panel.openWithdrawal();
  EXPECT_EQ(page.model->published().modal, AIModal{AIModal::ServiceInfo{}});
  // Redrawn: no row, no withdraw button, the fallback title.
  EXPECT_EQ(panel.withdrawButton(), nullptr);
  EXPECT_EQ(panel.crossBorderRow(), nullptr);
  EXPECT_EQ(panel.title(), text("desktop.aiimage.serviceInfo.entry"));
  // There is no disclosure and the consent is no longer in effect, so the panel would be empty and
  // Cancel closes instead of going back to it.
  dialog.cancel();
  EXPECT_EQ(page.model->published().modal, std::nullopt);
}

// A page whose client sends reports to a scripted service. The service is declared first, so it is
// constructed before the page and destroyed after it.
struct ReportPage {
  test::ReportService service;
  Page page;
  ReportPage() {
    // The parts are changed through remake, before the modal is published, so the sheet is opened
    // on the model that has the report service in it.
    page.remake([&](AIImageViewModel::Parts& parts) { service.install(parts.client); });
    page.model->publish(
        [](AIImageViewModel::Published& state) { state.modal = AIModal{AIModal::Report{QStringLiteral("img-1")}}; });
  }
};

TEST(AIReportSheet, SixReasonsInOrderAndSubmitWaitsForOne) {
  ReportPage report;
  auto* sheet = new AIReportSheet(*report.page.model, QStringLiteral("img-1"));
  Window shown(sheet);
  ASSERT_TRUE(shown.exposed);
  // The codes that go out in a request, in the order of the rows. They are also the last part of
  // the text keys, so a renamed code needs a renamed key.
  const std::vector<QString> codes = {"porn", "violence", "politics", "portrait_privacy", "ip_infringement", "other"};
  for (int index = 0; index < 6; ++index) {
    const QString key = QStringLiteral("desktop.aiimage.report.reason.") + codes[static_cast<std::size_t>(index)];
    // The row's text is compared with the same lookup, so the existence of the key is checked
    // separately.
    EXPECT_TRUE(l10n::hasKey(key)) << key.toStdString();
    EXPECT_EQ(sheet->row(index)->text(), l10n::localizedString(key));
    EXPECT_FALSE(sheet->row(index)->selected());
  }
  EXPECT_TRUE(sheet->noteBox()->placeholderShown());
  EXPECT_TRUE(sheet->submitButton()->inputs().disabled);
  // Pressed while no reason is chosen: the button has to swallow the click, and no call may be
  // recorded.
  click(sheet->submitButton());
  settle();
  EXPECT_TRUE(report.service.script->calls.empty());

  click(sheet->row(1));
  EXPECT_FALSE(sheet->submitButton()->inputs().disabled);
  click(sheet->row(3));
  // A second press on the chosen row must leave it chosen; a row that toggled would end up with no
  // reason.
  click(sheet->row(3));
  EXPECT_EQ(sheet->reason(), QStringLiteral("portrait_privacy"));
  // Row 1 was chosen before row 3, so this also shows that a new choice clears the old one.
  for (int index = 0; index < 6; ++index) EXPECT_EQ(sheet->row(index)->selected(), index == 3) << index;

  // One space hides the placeholder; a long note scrolls inside a box that stays at its cap.
  QTest::keyClicks(sheet->noteBox(), QStringLiteral(" "));
  EXPECT_FALSE(sheet->noteBox()->placeholderShown());
  EXPECT_GE(sheet->noteBox()->height(), AIReportNoteBox::kMinHeight);
  QString longNote;
  // Twelve lines are more than the box holds at its largest height, which the scroll bar's range
  // confirms below.
  for (int line = 0; line < 12; ++line) longNote += QStringLiteral("第 %1 行\n").arg(line);
  sheet->noteBox()->setPlainText(longNote);
  // Lets the box adjust its height to the new text before it is measured.
  settle();
  EXPECT_EQ(sheet->noteBox()->height(), AIReportNoteBox::kMaxHeight);
  EXPECT_GT(sheet->noteBox()->verticalScrollBar()->maximum(), 0);
  // The sheet gives back the whole note, with its last line break, and not only the part in view.
  EXPECT_EQ(sheet->note(), longNote);
}

TEST(AIReportSheet, ASecondPressWhileSendingSendsNothingAndAFailureKeepsTheSheet) {
  ReportPage report;
  auto* sheet = new AIReportSheet(*report.page.model, QStringLiteral("img-1"));
  Window shown(sheet);
  ASSERT_TRUE(shown.exposed);
  click(sheet->row(5));
  // Blanks and a line break around the note: the request must carry it trimmed, while the box
  // keeps it as typed.
  sheet->noteBox()->setPlainText(QStringLiteral("  看起来不对 \n"));
  // Set together with the hold before the press, so the request first waits and then fails when it
  // is released.
  report.service.script->refuse = true;
  report.service.script->hold = std::make_shared<test::Hold>();
  auto held = report.service.script->hold;
  click(sheet->submitButton());
  // Checked without settling first: the state has to change within the press itself, or a quick
  // second press could get through.
  EXPECT_TRUE(sheet->submitting());
  EXPECT_TRUE(sheet->submitButton()->inputs().loading);
  click(sheet->submitButton());
  // The click above meets the loading button; this call goes past it and has to be stopped by the
  // sheet.
  sheet->submit();
  settle();
  ASSERT_EQ(report.service.script->calls.size(), 1u);
  EXPECT_EQ(report.service.script->calls[0].first, QStringLiteral("img-1"));
  EXPECT_EQ(report.service.script->calls[0].second,
            (AIReportRequest{QStringLiteral("other"), QStringLiteral("看起来不对")}));
  held->release();
  ASSERT_TRUE(test::waitUntil([&] { return !sheet->submitting(); }, 10000));
  // The modal is untouched by the failure, so the user can send the same report again.
  EXPECT_EQ(report.page.model->published().modal, AIModal{AIModal::Report{QStringLiteral("img-1")}});
  EXPECT_EQ(sheet->reason(), QStringLiteral("other"));
  // The text in the box still has its blanks; only the copy in the request was trimmed.
  EXPECT_EQ(sheet->note(), QStringLiteral("  看起来不对 \n"));
  EXPECT_FALSE(sheet->submitButton()->inputs().disabled);
  EXPECT_FALSE(sheet->submitButton()->inputs().loading);
  ASSERT_FALSE(report.page.model->published().toasts.empty());
  EXPECT_EQ(report.page.model->published().toasts.back().text, text("desktop.aiimage.toast.reportFailed"));

  // Taken: the sheet's modal closes.
  report.service.script->refuse = false;
  click(sheet->submitButton());
  ASSERT_TRUE(test::waitUntil([&] { return !report.page.model->published().modal; }, 10000));
  // One refused call and one accepted call. Closing is left to the accepted one.
  EXPECT_EQ(report.service.script->calls.size(), 2u);
}

TEST(AIReportSheet, EscapeClosesWithoutARequestEvenFromTheNoteBox) {
  ReportPage report;
  auto* sheet = new AIReportSheet(*report.page.model, QStringLiteral("img-1"));
  Window shown(sheet);
  ASSERT_TRUE(shown.exposed);
  ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == sheet; }, 10000));
  // With a reason chosen the report could be sent, so the Return below would show up as a request
  // if it reached the submit action.
  click(sheet->row(0));
  sheet->noteBox()->setFocus();
  QTest::keyClick(sheet->noteBox(), Qt::Key_Return);  // a line break in the note, nothing else
  EXPECT_EQ(sheet->note(), QStringLiteral("\n"));
  EXPECT_TRUE(report.page.model->published().modal.has_value());
  // The note box does not take Escape, so the key goes up to the sheet and runs its cancel action.
  QTest::keyClick(sheet->noteBox(), Qt::Key_Escape);
  EXPECT_EQ(report.page.model->published().modal, std::nullopt);
  EXPECT_TRUE(report.service.script->calls.empty());
  // Hidden with the focus inside, the sheet hands it back to the composer; without it, it does not.
  const qint64 before = report.page.model->published().focusToken;
  sheet->hide();
  EXPECT_EQ(report.page.model->published().focusToken, before + 1);
  auto* other = new AIReportSheet(*report.page.model, QStringLiteral("img-1"));
  // Placed in the same window, so the focus can move away from the sheet without the window losing
  // it.
  shown.window.layout()->addWidget(other);
  other->show();
  // Takes the focus out of the sheet before it is hidden, which is the case where the token must
  // stay as it is.
  shown.window.setFocus();
  other->hide();
  EXPECT_EQ(report.page.model->published().focusToken, before + 1);
  // Replaced by another sheet, or closed over the lightbox: the composer does not take the keyboard.
  for (const bool lightbox : {false, true}) {
    SCOPED_TRACE(lightbox ? "over the lightbox" : "replaced");
    report.page.model->publish([&](AIImageViewModel::Published& state) {
      // One round sets only the lightbox and the other only a modal, so each of the two is shown
      // to hold the focus back by itself.
      if (lightbox)
        state.lightbox = AILightboxState{QStringLiteral("t1"), 0};
      else
        state.modal = AIModal{AIModal::Report{QStringLiteral("img-2")}};
    });
    other->show();
    other->setFocus();
    // The sheet must really have the focus when it is hidden; otherwise the token would stay the
    // same for that reason, and the check below would say nothing about the modal or the lightbox.
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == other; }, 10000));
    other->hide();
    EXPECT_EQ(report.page.model->published().focusToken, before + 1);
    report.page.model->publish([](AIImageViewModel::Published& state) {
      // Both are cleared so that the next round starts with nothing up.
      state.modal.reset();
      state.lightbox.reset();
    });
  }
}

// The page under the overlay: counts every press it gets.
class CountingPage : public QWidget {
 public:
  int presses = 0;
  int wheels = 0;

 protected:
  // Qt passes a mouse or wheel event that a child ignores on to its parent, so a count above zero
  // means that the overlay let one through. Double clicks are counted here too, since QWidget's
  // default handler for them calls mousePressEvent.
  void mousePressEvent(QMouseEvent*) override { ++presses; }
  void wheelEvent(QWheelEvent*) override { ++wheels; }
};

TEST(AIGateOverlay, EachGateShowsItsTextsAndItsOneAction) {
  struct Case {
    AIGateKind kind;
    QString title;
    QString body;
    bool button;
    bool link;
    bool fine;
  };
  // Login and phone can be settled by the user and have a button with the fine print. The region
  // gate offers no action, and the suspension only the link to support.
  const std::vector<Case> cases = {
      {AIGateKind::login, text("desktop.aiimage.gate.login"), text("desktop.aiimage.gate.loginBody"), true, false,
       true},
      {AIGateKind::phone, text("desktop.aiimage.gate.phone"), text("desktop.aiimage.gate.phoneBody"), true, false,
       true},
      {AIGateKind::region, text("desktop.aiimage.error.region_unsupported.title"),
       text("desktop.aiimage.error.region_unsupported.body"), false, false, false},
      {AIGateKind::suspended, text("desktop.aiimage.error.ai_suspended.title"),
       text("desktop.aiimage.error.ai_suspended.body"), false, true, false},
  };
  Page page;
  // The counters and the recorder live across the whole loop, so an action wired to the wrong gate
  // would show up in the totals.
  int logins = 0;
  int phones = 0;
  page.model->onLogin = [&] { ++logins; };
  page.model->onBindPhone = [&] { ++phones; };
  UrlRecorder recorder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title.toStdString());
    AIGateOverlay overlay(c.kind, *page.model);
    // Without a parent the overlay is a window of its own and has nothing to take its size from,
    // so it is given one.
    overlay.resize(900, 700);
    overlay.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay, 60000));
    EXPECT_EQ(overlay.titleText(), c.title);
    EXPECT_EQ(overlay.bodyText(), c.body);
    EXPECT_EQ(overlay.actionButton() != nullptr, c.button);
    EXPECT_EQ(overlay.supportLink() != nullptr, c.link);
    EXPECT_EQ(overlay.fineView() != nullptr, c.fine);
    if (overlay.actionButton()) {
      EXPECT_EQ(overlay.actionButton()->inputs().height, 44);
      EXPECT_FALSE(overlay.actionButton()->inputs().disabled);
      click(overlay.actionButton());
    }
    if (overlay.supportLink()) click(overlay.supportLink());
  }
  // One press each over four gates: the login button has not called the phone action, nor the
  // other way round.
  EXPECT_EQ(logins, 1);
  EXPECT_EQ(phones, 1);
  ASSERT_EQ(recorder.urls, (std::vector<QUrl>{onSite("/support")}));
  EXPECT_EQ(recorder.urls[0].scheme(), QStringLiteral("https"));

  // A change of kind in place swaps the texts and the action.
  AIGateOverlay overlay(AIGateKind::login, *page.model);
  // The action button is fetched again after the change, since the check must not rely on the one
  // made for the login gate.
  overlay.setKind(AIGateKind::phone);
  EXPECT_EQ(overlay.titleText(), text("desktop.aiimage.gate.phone"));
  EXPECT_EQ(overlay.actionButton()->inputs().title, text("desktop.aiimage.gate.phoneCta"));
}

TEST(AIGateOverlay, NothingReachesThePageBeneath) {
  Page page;
  CountingPage below;
  below.resize(900, 700);
  auto* overlay = new AIGateOverlay(AIGateKind::region, *page.model, &below);
  below.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&below, 60000));
  EXPECT_EQ(overlay->geometry(), below.rect());
  // The page is resized after it was shown, so the overlay has to follow its parent and not just
  // copy its first size.
  below.resize(1000, 760);
  EXPECT_EQ(overlay->geometry(), below.rect());
  // The backdrop's corner, the card's empty middle below its texts.
  const QPoint corner(5, 5);
  // Twelve pixels above the card's lower edge, halfway across. The region gate is used because it
  // has no button or link that could take the press.
  const QPoint cardFloor =
      overlay->card()->mapTo(overlay, QPoint(overlay->card()->width() / 2, overlay->card()->height() - 12));
  for (const QPoint at : {corner, cardFloor}) {
    // childAt finds the child that a real pointer would hit, and gives null on the bare backdrop,
    // where the overlay itself is the target. The point is then mapped into the target's own
    // coordinates.
    QWidget* target = overlay->childAt(at) ? overlay->childAt(at) : overlay;
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(overlay, at));
    QTest::mouseDClick(target, Qt::LeftButton, {}, target->mapFrom(overlay, at));
    // A vertical angle delta of 120 is one notch of an ordinary mouse wheel; the pixel delta stays
    // empty.
    QWheelEvent wheel(QPointF(target->mapFrom(overlay, at)), QPointF(target->mapToGlobal(target->mapFrom(overlay, at))),
                      {}, {0, 120}, Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
  }
  EXPECT_EQ(below.presses, 0);
  EXPECT_EQ(below.wheels, 0);
}

}  // namespace
}  // namespace kelvane

#include "ai_sheets_test.moc"
