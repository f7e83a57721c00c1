// The update views offscreen over a real updater service with a fake feed and driver: the modal's
// content by phase and its closing rules (forced updates cannot be closed), the banner, the ready
// toast and the tip's timer in virtual time, and server texts shown as plain text.

#include <QAbstractButton>
#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include "l10n.h"
#include "soft_update_banner.h"
#include "update_bodies.h"
#include "update_modal.h"
#include "update_modal_parts.h"
#include "update_notices.h"
#include "update_views_testing.h"
#include "update_widgets.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using test::offer;
using Kind = KVUpdatePhase::Kind;

// QDesktopServices calls the handler's slot by its name through the meta-object, which is why this
// small class needs Q_OBJECT and why the moc file is included at the end.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  // Kept in order and with duplicates, so a test can tell two openings of one address from a
  // single one.
  QList<QUrl> opened;
 public slots:
  // The name must match the "open" string given to setUrlHandler; a mismatch compiles and shows up
  // only when the test runs.
  void open(const QUrl& url) { opened << url; }
};

// A host window the size of the main window.
struct Host {
  // The window is sized but not shown. Tests that need real exposure or animation frames show it
  // themselves; the others read geometry and flags from the hidden widgets.
  Host() {
    window.resize(1180, 780);
    theme = test::offBusTheme();
  }
  // The theme outlives the window: widgets still ask it on their way out.
  std::unique_ptr<ui::ThemeWatcher> theme;
  // Declared after the theme because members are destroyed in reverse order: the window and its
  // children go first, while the watcher they point to still exists.
  QWidget window;
};

// The point is in the given widget's own coordinates, and the press and release go straight to
// that widget, not to a child lying under the point. The caller therefore chooses the receiver as
// well as the place.
void clickAt(QWidget* widget, QPoint at) { QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at); }

// Opens the modal in each phase a round passes through.
enum class Step { found, downloading, verifying, ready, failedDownload, failedVerify, reverted };

// The offer must already have been made. It alone gives the found step, hence the early return;
// the other steps start a round with updateNow and then call that round's handlers, as the driver
// would. The order matters because round() takes the last entry of the driver's list, which would
// be empty without updateNow. The later steps are reached directly: ready is reported with no
// verifying before it.
void reach(test::ViewsUpdater& u, Step step) {
  if (step == Step::found) return;
  u.service->updateNow();
  auto& round = u.round();
  switch (step) {
    case Step::downloading: round.progress(250, 1000); break;
    case Step::verifying: round.verifying(); break;
    case Step::ready: round.completion(KVInstallOutcome::ready()); break;
    // The number is the count of bytes received before the failure. The failure card's title shows
    // such a count, which another test checks with 0.
    case Step::failedDownload: round.completion(KVInstallOutcome::downloadFailed(321)); break;
    case Step::failedVerify: round.completion(KVInstallOutcome::verifyFailed()); break;
    case Step::reverted: round.completion(KVInstallOutcome::applyReverted()); break;
    default: break;
  }
}

// The checks that hold for all steps stand in the loop body; those of the failure and progress
// bodies run where the cast finds that body, so one loop serves all seven steps.
TEST(UpdateModal, AForcedUpdateCannotBeClosedInAnyPhase) {
  for (Step step : {Step::found, Step::downloading, Step::verifying, Step::ready, Step::failedDownload,
                    Step::failedVerify, Step::reverted}) {
    SCOPED_TRACE(static_cast<int>(step));
    test::ViewsUpdater u;
    Host host;
    UpdateModalOverlay overlay(*u.service, host.theme.get(), &host.window);
    // The policy is silent and the check automatic, yet the modal must come up: the forced flag,
    // the last argument of offer, outweighs both.
    u.offerUpdate(offer("2.0.0", KVUpdatePolicy::silent, true), false);
    reach(u, step);
    ASSERT_TRUE(overlay.isPresented());
    EXPECT_TRUE(overlay.capturedForcedBlocking());
    EXPECT_EQ(overlay.modal()->closeButton(), nullptr);
    // A forced update gets this dense bluish backdrop at 0.62 opacity, where the soft one gets
    // black at 0.28.
    EXPECT_EQ(overlay.backdropColor(), QColor::fromRgbF(18 / 255.0, 26 / 255.0, 38 / 255.0, 0.62));
    // The card is centred in a window of 1180 by 780, so a point 5 pixels from the corner falls on
    // the backdrop.
    clickAt(&overlay, QPoint(5, 5));
    EXPECT_TRUE(u.service->showUpdateModal());
    if (auto* failure = qobject_cast<KVUpdateFailureBody*>(overlay.modal()->body())) {
      failure->dismissButton()->click();  // later / got it
      EXPECT_TRUE(u.service->showUpdateModal());
      // Counted just before the click, because the step may already have started a round; a retry
      // must add exactly one.
      const std::size_t rounds = u.driver->rounds.size();
      failure->retryButton()->click();  // retrying still works
      EXPECT_EQ(u.driver->rounds.size(), rounds + 1);
    }
    // The body is asked for again, not remembered from above, since the retry may have replaced
    // the failure body with another one.
    if (auto* progress = qobject_cast<KVUpdateProgressBody*>(overlay.modal()->body())) {
      EXPECT_EQ(progress->restartLaterButton(), nullptr);
      EXPECT_EQ(progress->backgroundButton(), nullptr);
      // The link sits in the column of the busy phases, which the progress body hides once the
      // update is ready, and its accessor then gives null.
      EXPECT_EQ(progress->downloadLink() != nullptr, step != Step::ready);
    }
    EXPECT_TRUE(overlay.isPresented());
  }
}

TEST(UpdateModal, ASoftUpdateClosesByEachOfItsWays) {
  using Close = std::function<void(test::ViewsUpdater&, UpdateModalOverlay&)>;
  // A row holds the step to reach, the action that closes the modal and the phase that must
  // remain. Closing through the backdrop or the close button leaves the offer as it was, while
  // later and skip take it back to idle. The rows after those close the view and must not disturb
  // the round or its result.
  const struct {
    const char* way;
    Step step;
    Close close;
    Kind phaseAfter;
  } cases[] = {
      {"backdrop", Step::found, [](auto&, auto& o) { clickAt(&o, QPoint(5, 5)); }, Kind::found},
      {"close button", Step::found, [](auto&, auto& o) { o.modal()->closeButton()->click(); }, Kind::found},
      {"later", Step::found,
       [](auto&, auto& o) { static_cast<KVSoftUpdateDialogBody*>(o.modal()->body())->laterButton()->click(); },
       Kind::idle},
      {"skip", Step::found,
       [](auto&, auto& o) { static_cast<KVSoftUpdateDialogBody*>(o.modal()->body())->skipButton()->click(); },
       Kind::idle},
      {"move to background", Step::downloading,
       [](auto&, auto& o) { static_cast<KVUpdateProgressBody*>(o.modal()->body())->backgroundButton()->click(); },
       Kind::downloading},
      {"restart later", Step::ready,
       [](auto&, auto& o) { static_cast<KVUpdateProgressBody*>(o.modal()->body())->restartLaterButton()->click(); },
       Kind::readyToInstall},
      {"got it", Step::failedVerify,
       [](auto&, auto& o) { static_cast<KVUpdateFailureBody*>(o.modal()->body())->dismissButton()->click(); },
       Kind::failedVerify},
      {"later after a failed download", Step::failedDownload,
       [](auto&, auto& o) { static_cast<KVUpdateFailureBody*>(o.modal()->body())->dismissButton()->click(); },
       Kind::failedDownload},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    test::ViewsUpdater u;
    Host host;
    UpdateModalOverlay overlay(*u.service, host.theme.get(), &host.window);
    // The check is a manual one, which brings up the modal for a soft offer without passing
    // through the banner.
    u.offerUpdate(offer("2.0.0", KVUpdatePolicy::soft), true);
    reach(u, c.step);
    ASSERT_TRUE(overlay.isPresented());
    EXPECT_EQ(overlay.backdropColor(), QColor::fromRgbF(0, 0, 0, 0.28));
    c.close(u, overlay);
    EXPECT_FALSE(u.service->showUpdateModal());
    EXPECT_FALSE(overlay.isPresented());
    // Compared after closing, so that a way out which also dropped the round would be noticed:
    // moving to the background, for example, must leave the phase at downloading.
    EXPECT_EQ(u.service->phase().kind, c.phaseAfter);
  }
}

TEST(UpdateModal, ClicksOnTheCardStayOnTheCard) {
  test::ViewsUpdater u;
  Host host;
  UpdateModalOverlay overlay(*u.service, host.theme.get(), &host.window);
  u.offerUpdate(offer("2.0.0", KVUpdatePolicy::soft), true);
  // cardRect is in the modal's coordinates. Adding the modal's position turns it into the
  // overlay's, which the clicks sent to the overlay need.
  const QRect card = overlay.modal()->cardRect().translated(overlay.modal()->pos());
  // The card's padding and its shadow's inner edge.
  clickAt(&overlay, card.topLeft() + QPoint(3, 3));
  // This click goes to the modal itself and therefore uses the untranslated rectangle, 20 pixels
  // in from the left and 5 up from the bottom edge.
  clickAt(overlay.modal(), overlay.modal()->cardRect().bottomLeft() + QPoint(20, -5));
  EXPECT_TRUE(u.service->showUpdateModal());
  // The counter-check, 40 pixels beyond the card's corner, comes last because it closes the modal.
  // Without it the test would also pass if no click ever closed anything.
  clickAt(&overlay, card.bottomRight() + QPoint(40, 40));
  EXPECT_FALSE(u.service->showUpdateModal());
}

// Two answers to "is this forced" exist side by side: the value the overlay captured, which
// decides about clicks on the backdrop, and the service's current one, which the close button
// follows. The test drives them apart and then brings them together with rebuild.
TEST(UpdateModal, TheTapRuleIsTakenWhenTheOverlayIsBuilt) {
  test::ViewsUpdater u;
  Host host;
  UpdateModalOverlay overlay(*u.service, host.theme.get(), &host.window);
  // Built while a forced update blocks; the next check offers a soft one in its place.
  u.offerUpdate(offer("2.0.0", KVUpdatePolicy::soft, true), false);
  // The overlay object was made before any offer, yet it has captured the forced state. The value
  // is thus taken when the content is put up and not in the constructor.
  ASSERT_TRUE(overlay.capturedForcedBlocking());
  u.offerUpdate(offer("2.0.1", KVUpdatePolicy::soft), true);
  ASSERT_FALSE(u.service->isForcedBlocking());
  EXPECT_NE(overlay.modal()->closeButton(), nullptr);
  clickAt(&overlay, QPoint(5, 5));
  EXPECT_TRUE(u.service->showUpdateModal());  // still the rule it was built with
  // Rebuilding captures the rule anew, now from the soft offer, so the very same click closes the
  // modal.
  overlay.rebuild();
  clickAt(&overlay, QPoint(5, 5));
  EXPECT_FALSE(u.service->showUpdateModal());
}

TEST(UpdateModal, ContentFollowsThePhaseAndIdleShowsAnEmptyCard) {
  test::ViewsUpdater u;
  Host host;
  UpdateModalOverlay overlay(*u.service, host.theme.get(), &host.window);
  // No check has run, so the phase is idle and there is no body to choose. The card must still
  // keep its full width and offer a way to close it.
  u.service->setShowUpdateModal(true);
  ASSERT_TRUE(overlay.isPresented());
  EXPECT_EQ(overlay.modal()->body(), nullptr);
  EXPECT_NE(overlay.modal()->closeButton(), nullptr);
  EXPECT_EQ(overlay.modal()->cardRect().width(), KVUpdateModal::kWidth);
  // A "force" policy without the forced flag gets the soft body, the light backdrop and the close button.
  u.offerUpdate(offer("2.0.0", KVUpdatePolicy::force), false);
  // The body is chosen by the forced flag and not by the policy's name.
  EXPECT_NE(qobject_cast<KVSoftUpdateDialogBody*>(overlay.modal()->body()), nullptr);
  EXPECT_NE(overlay.modal()->closeButton(), nullptr);
  u.offerUpdate(offer("2.0.0", KVUpdatePolicy::soft, true), false);
  EXPECT_NE(qobject_cast<KVForceUpdateBody*>(overlay.modal()->body()), nullptr);
  u.service->updateNow();
  auto* progress = qobject_cast<KVUpdateProgressBody*>(overlay.modal()->body());
  ASSERT_NE(progress, nullptr);
  // The same body follows each report.
  u.round().progress(999, 1000);
  // The same pointer means that the body was updated in place. Building a new one for each report
  // would restart its layout and lose the widgets held by a caller.
  EXPECT_EQ(overlay.modal()->body(), progress);
  // 999 of 1000 is 99.9 percent and must show as 99: rounding up would claim 100 before the last
  // byte has come. The rest of the text is left open by startsWith.
  EXPECT_TRUE(progress->figures().startsWith(QStringLiteral("99% \u00B7 999 B / 1000 B")));
  u.round().completion(KVInstallOutcome::downloadFailed(0));
  auto* failure = qobject_cast<KVUpdateFailureBody*>(overlay.modal()->body());
  ASSERT_NE(failure, nullptr);
  // The second member carries the received bytes. Zero is a valid count and must reach the title
  // as "0 B" instead of being taken for "unknown".
  EXPECT_EQ(failure->kind(), (KVUpdateFailureKind{KVUpdateFailureKind::Kind::download, 0}));
  EXPECT_TRUE(failure->cardTitle()->text().contains(QStringLiteral("0 B")));
}

TEST(UpdateModal, ProgressBodyShowsEachStepOfARound) {
  test::ViewsUpdater u;
  Host host;
  UpdateModalOverlay overlay(*u.service, host.theme.get(), &host.window);
  // The odd version name shows that the label puts its own "v" before whatever the manifest says:
  // "V2" becomes "vV2" in the headline.
  u.offerUpdate(offer("V2", KVUpdatePolicy::soft), true);
  u.service->updateNow();
  auto* body = qobject_cast<KVUpdateProgressBody*>(overlay.modal()->body());
  ASSERT_NE(body, nullptr);
  using S = KVUpdateStepState;
  EXPECT_EQ(body->headline(), l10n::localizedString(QStringLiteral("desktop.update.updatingTo"), {"vV2"}));
  EXPECT_EQ(body->bar(), KVUpdateProgressBody::Bar::track);
  EXPECT_EQ(body->fillWidth(), 8.0);  // progress 0 still shows a sliver
  EXPECT_NE(body->backgroundButton(), nullptr);
  EXPECT_EQ(body->restartNowButton(), nullptr);
  u.round().verifying();
  EXPECT_EQ(body->bar(), KVUpdateProgressBody::Bar::indeterminate);
  EXPECT_TRUE(body->figures().isEmpty());
  // In the order download, verify, ready: when verification starts the first step is finished and
  // the last one has not begun.
  EXPECT_EQ(body->steps(), (std::array{S::done, S::active, S::pending}));
  u.round().completion(KVInstallOutcome::ready());
  EXPECT_EQ(body->bar(), KVUpdateProgressBody::Bar::full);
  // The card follows the body's height as its parts come and go.
  QCoreApplication::sendPostedEvents();
  // Wrapped labels make the body's height depend on its width, so the height is asked for at the
  // card's width; sizeHint serves when no such dependence exists.
  const int wanted =
      body->hasHeightForWidth() ? body->heightForWidth(KVUpdateModal::kWidth) : body->sizeHint().height();
  EXPECT_EQ(overlay.modal()->cardRect().height(), wanted);
  // The whole modal widget, with the room around its card, is centred in the window using integer
  // division. The expected position has to be worked out in the same way to match to the pixel.
  EXPECT_EQ(overlay.modal()->geometry(), QRect(QPoint((host.window.width() - overlay.modal()->width()) / 2,
                                                      (host.window.height() - overlay.modal()->height()) / 2),
                                               overlay.modal()->size()));
  EXPECT_EQ(body->headline(), l10n::localizedString(QStringLiteral("desktop.update.readyHeadline")));
  ASSERT_NE(body->restartNowButton(), nullptr);
  // Restarting goes to the driver, where the fake merely counts the call, so the test process
  // keeps running.
  body->restartNowButton()->click();
  EXPECT_EQ(u.driver->applies, 1);
}

TEST(UpdateModal, TheDownloadLinksOpenTheDownloadPageAndLeaveTheModalOpen) {
  UrlRecorder recorder;
  // The handler is registered for the whole process and must be in place before the first click,
  // or the click would reach the desktop's browser.
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
  // The download page is formed from this base address with /download added, which is what the
  // recorded addresses are compared with.
  Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"), QStringLiteral("https://k.example"));
  test::ViewsUpdater u;
  Host host;
  UpdateModalOverlay overlay(*u.service, host.theme.get(), &host.window);
  u.offerUpdate(offer("2.0.0", KVUpdatePolicy::soft, true), false);
  static_cast<KVForceUpdateBody*>(overlay.modal()->body())->downloadLink()->click();
  u.service->updateNow();
  u.round().completion(KVInstallOutcome::applyReverted());
  static_cast<KVUpdateFailureBody*>(overlay.modal()->body())->downloadLink()->click();
  EXPECT_EQ(recorder.opened, (QList<QUrl>{QUrl("https://k.example/download"), QUrl("https://k.example/download")}));
  EXPECT_TRUE(u.service->showUpdateModal());
  // Both settings outlast the test and are undone by hand: the recorder is a local object, and the
  // handler table would keep a pointer to it. The checks above are EXPECTs, because a failing
  // ASSERT returns at once and would skip these two lines.
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  Preferences::standard().remove(QStringLiteral("ai.kelvane.apiBaseURL.v1"));
}

// A copy that cannot replace itself: 立即更新 starts no download and the card says what is true,
// by where the copy runs from, with no retry; the download page only where it is a way on.
TEST(UpdateModal, ACopyThatCannotReplaceItselfSaysWhereItsUpdatesComeFrom) {
  // The two strings are keys of the text table and are translated when compared. The link flag
  // says whether this origin offers the download page.
  struct Case {
    KVInstallOrigin origin;
    const char* cardTitle;
    const char* emphasis;
    bool link;
  };
  for (const Case& c : {Case{KVInstallOrigin::buildTree, "desktop.update.selfBuildTreeTitle",
                             "desktop.update.selfBuildTreeEmphasis", true},
                        Case{KVInstallOrigin::packageManager, "desktop.update.selfPackageTitle",
                             "desktop.update.selfPackageEmphasis", false},
                        Case{KVInstallOrigin::elsewhere, "desktop.update.selfElsewhereTitle",
                             "desktop.update.selfElsewhereEmphasis", true}}) {
    SCOPED_TRACE(installOriginName(c.origin).toStdString());
    test::ViewsUpdater u;
    // Set before the update button is clicked, since the answer to that click depends on where the
    // copy runs from. The path is made up and is looked for in the card's text below.
    u.driver->place = {c.origin, QStringLiteral("/work/k/build/app")};
    Host host;
    UpdateModalOverlay overlay(*u.service, host.theme.get(), &host.window);
    u.offerUpdate(offer("2.0.0", KVUpdatePolicy::soft), true);
    qobject_cast<KVSoftUpdateDialogBody*>(overlay.modal()->body())->updateButton()->click();
    // No round may be started at all; a round that started and failed would lead to a similar card
    // but for the wrong reason.
    EXPECT_TRUE(u.driver->rounds.empty());
    auto* body = qobject_cast<KVUpdateFailureBody*>(overlay.modal()->body());
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->retryButton(), nullptr);
    EXPECT_EQ(body->downloadLink() != nullptr, c.link);
    EXPECT_EQ(body->head()->titleLabel()->text(), l10n::localizedString(QStringLiteral("desktop.update.selfTitle")));
    EXPECT_EQ(body->cardTitle()->text(), l10n::localizedString(QString::fromLatin1(c.cardTitle)));
    // Nothing of a failed download: no network, no byte count, no retry text.
    QStringList shown;
    // Gathers the text of all labels under the body, so an unwanted sentence is found wherever it
    // stands. The line breaks used for joining keep two neighbouring labels from forming a match
    // together.
    for (QLabel* label : body->findChildren<QLabel*>()) shown << label->text();
    const QString all = shown.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(l10n::localizedString(QString::fromLatin1(c.emphasis)))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("/work/k/build/app"))) << all.toStdString();
    for (const char* key : {"desktop.update.errDownloadDesc", "desktop.update.retry", "desktop.update.backupSource"})
      EXPECT_FALSE(all.contains(l10n::localizedString(QString::fromLatin1(key)))) << key;
    EXPECT_FALSE(all.contains(QStringLiteral("0 B")));
    // 知道了 closes it.
    body->dismissButton()->click();
    EXPECT_FALSE(u.service->showUpdateModal());
  }
}

TEST(UpdateViews, ServerTextsShowAsPlainText) {
  test::ViewsUpdater u;
  Host host;
  UpdateModalOverlay overlay(*u.service, host.theme.get(), &host.window);
  KVSoftUpdateBanner banner(*u.service, host.theme.get(), &host.window);
  // Version and notes both come from the server, so both carry markup here, along with an entity
  // that a rich text label would decode.
  KVUpdateManifest m = offer("<i>9</i>", KVUpdatePolicy::soft);
  m.releaseNotes = QStringLiteral("<img src=\"https://evil.example/x.png\"> <a href=\"x\">link</a>\n&amp; <b>b</b>");
  u.offerUpdate(m, true);
  u.service->setShowUpdateModal(true);
  auto* body = qobject_cast<KVSoftUpdateDialogBody*>(overlay.modal()->body());
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->versionLine()->toText(), QStringLiteral("v<i>9</i>"));
  // The rows are found by object name; the line break in the notes gives two of them.
  const QList<QLabel*> rows = body->notes()->findChildren<QLabel*>(QStringLiteral("updateReleaseNoteLine"));
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0]->text(), QStringLiteral("<img src=\"https://evil.example/x.png\"> <a href=\"x\">link</a>"));
  // The entity must stay as written. Showing a lone "&" would mean that the text had been read as
  // HTML.
  EXPECT_EQ(rows[1]->text(), QStringLiteral("&amp; <b>b</b>"));
  // Labels set to plain text cannot interpret markup and are passed over. In the others a raw tag
  // from the server would be rendered, so none may appear in their text.
  for (QLabel* label : overlay.findChildren<QLabel*>()) {
    if (label->textFormat() == Qt::PlainText) continue;
    // The few labels of our own table text escape every run.
    EXPECT_FALSE(label->text().contains(QStringLiteral("<img"))) << label->text().toStdString();
    EXPECT_FALSE(label->text().contains(QStringLiteral("<i>9"))) << label->text().toStdString();
  }
}

// The steps add up to the limit: 2000 + 399 leaves the tip standing at 2399, and one more
// millisecond clears it at 2400. Had the repeated text at 2000 begun a new wait, the tip would
// have lasted until 4400.
TEST(UpdateNotices, TheTipClearsItself2400MillisecondsAfterItShows) {
  test::ViewsUpdater u;
  Host host;
  UpdateCornerStack corner(*u.service, host.theme.get(), &host.window, u.clock);
  u.service->setTransientTip(QStringLiteral("one"));
  EXPECT_EQ(corner.tip()->text(), QStringLiteral("one"));
  EXPECT_TRUE(corner.tip()->slide()->shown());
  u.clock.advance(2000ms);
  u.service->setTransientTip(QStringLiteral("one"));  // the same text: the wait stands
  u.clock.advance(399ms);
  EXPECT_EQ(u.service->transientTip(), QStringLiteral("one"));
  u.clock.advance(1ms);
  EXPECT_FALSE(u.service->transientTip());
  EXPECT_FALSE(corner.tip()->slide()->shown());
  // Nothing may stay queued in the clock, or a leftover wait could clear a later tip too soon.
  EXPECT_EQ(u.clock.pendingCount(), 0u);

  // Another text while one shows cuts the wait short, and the cut-short wait clears the tip.
  u.service->setTransientTip(QStringLiteral("two"));
  u.clock.advance(1000ms);
  u.service->setTransientTip(QStringLiteral("three"));
  // The clock has not moved since the new text was set, so both texts are gone at once: "three" is
  // cleared together with "two".
  EXPECT_FALSE(u.service->transientTip());
  EXPECT_FALSE(corner.tip()->waiting());
  EXPECT_EQ(u.clock.pendingCount(), 0u);

  // A tip after that waits its full time again.
  u.service->setTransientTip(QStringLiteral("four"));
  // "two" had 1400 milliseconds left when it was cut short. Standing for 2399 shows that nothing
  // of that remainder carries over to this tip.
  u.clock.advance(2399ms);
  EXPECT_EQ(u.service->transientTip(), QStringLiteral("four"));
  u.clock.advance(1ms);
  EXPECT_FALSE(u.service->transientTip());
}

TEST(UpdateNotices, ATipThatGoesAwayEarlyIsCleared) {
  test::ViewsUpdater u;
  Host host;
  auto corner = std::make_unique<UpdateCornerStack>(*u.service, host.theme.get(), &host.window, u.clock);
  u.service->setTransientTip(QStringLiteral("bye"));
  // Deleting the widget directly is what a parent does when it is torn down. The wait dies with
  // it, so the text must be cleared on the way out, or the service would hold a tip that nothing
  // removes.
  delete corner->tip();
  EXPECT_FALSE(u.service->transientTip());
  EXPECT_EQ(u.clock.pendingCount(), 0u);
}

TEST(UpdateNotices, TheToastsLaterAndCloseClearOnlyItsFlag) {
  for (const char* way : {"later", "close", "restart"}) {
    SCOPED_TRACE(way);
    test::ViewsUpdater u;
    Host host;
    UpdateCornerStack corner(*u.service, host.theme.get(), &host.window, u.clock);
    // A silent offer found by an automatic check starts its round by itself, which is why round()
    // can be used here without updateNow.
    u.offerUpdate(offer("2.1.0", KVUpdatePolicy::silent), false);
    u.round().completion(KVInstallOutcome::ready());
    ASSERT_TRUE(u.service->showSilentReadyToast());
    KVUpdateReadyToast* toast = corner.toast();
    EXPECT_TRUE(toast->slide()->shown());
    EXPECT_EQ(toast->bodyText(), l10n::localizedString(QStringLiteral("desktop.update.silentReadyBody"), {"v2.1.0"}));
    const QString w = QString::fromLatin1(way);
    (w == "later" ? toast->laterButton() : w == "close" ? toast->closeButton() : toast->restartButton())->click();
    // Restart leaves the flag set, because a real restart ends the process; the other two buttons
    // clear it and apply nothing.
    EXPECT_EQ(u.service->showSilentReadyToast(), w == "restart");
    EXPECT_EQ(u.driver->applies, w == "restart" ? 1 : 0);
    EXPECT_EQ(u.service->phase().kind, Kind::readyToInstall);
    // Putting the toast away is not a refusal of the version: nothing is added to the skipped
    // ones, and the update stays ready to install.
    EXPECT_TRUE(loadSkippedUpdateVersions().empty());
    EXPECT_EQ(toast->slide()->shown(), w == "restart");
  }
}

TEST(UpdateNotices, TheTipStandsAboveTheToastInTheCorner) {
  test::ViewsUpdater u;
  Host host;
  UpdateCornerStack corner(*u.service, host.theme.get(), &host.window, u.clock);
  u.offerUpdate(offer("2.1.0", KVUpdatePolicy::silent), false);
  u.round().completion(KVInstallOutcome::ready());
  u.service->setTransientTip(QStringLiteral("a tip"));
  const QRect toast = corner.toast()->cardRect().translated(corner.toast()->pos());
  const QRect tip = corner.tip()->cardRect().translated(corner.tip()->pos());
  // QRect::right() is the last pixel inside, left + width - 1, hence the extra 1. With a width of
  // 1180 and right() at 1159, the gap is 1180 - 1 - 1159 = 20 pixels.
  EXPECT_EQ(host.window.width() - 1 - toast.right(), UpdateCornerStack::kEdge);
  EXPECT_EQ(host.window.height() - 1 - toast.bottom(), UpdateCornerStack::kEdge);
  EXPECT_EQ(tip.right(), toast.right());
  // The same inclusive edges apply here: the pixels strictly between the tip's last row and the
  // toast's first are counted.
  EXPECT_EQ(toast.top() - 1 - tip.bottom(), UpdateCornerStack::kSpacing);
  // Alone, the tip takes the toast's place.
  u.service->setShowSilentReadyToast(false);
  const QRect alone = corner.tip()->cardRect().translated(corner.tip()->pos());
  EXPECT_EQ(host.window.height() - 1 - alone.bottom(), UpdateCornerStack::kEdge);
}

TEST(UpdateNotices, TheTipGlidesToItsNewPlaceWhenTheToastComesOrGoes) {
  // Made first, so that it is installed before any animation starts and is removed after the
  // widgets are gone.
  test::AnimationFrames frames;
  test::ViewsUpdater u;
  Host host;
  UpdateCornerStack corner(*u.service, host.theme.get(), &host.window, u.clock);
  host.window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.window, 60000));
  // Steps until nothing moves. The limit of 200 frames, 3.2 seconds at 16 milliseconds each, makes
  // a stuck animation end in a failed check instead of a hang.
  const auto settle = [&] {
    for (int i = 0; i < 200 && (corner.tipMoving() || corner.tip()->slide()->isAnimating() ||
                                corner.toast()->slide()->isAnimating());
         ++i)
      frames.step();
  };
  const auto tipBottom = [&] { return corner.tip()->cardRect().translated(corner.tip()->pos()).bottom(); };
  const int corner_ = host.window.height() - 1 - UpdateCornerStack::kEdge;
  u.offerUpdate(offer("2.1.0", KVUpdatePolicy::silent), false);
  u.round().completion(KVInstallOutcome::ready());
  // The frames move the animations' time and leave u.clock alone, so the tip's own wait does not
  // run out while it glides.
  u.service->setTransientTip(QStringLiteral("a tip"));
  settle();
  const int above = tipBottom();
  // A precondition for what follows: the toast must lift the tip by more than 60 pixels, or there
  // would be too little way to see frames in between.
  ASSERT_LT(above, corner_ - 60);

  // The toast goes: the tip does not jump down, it moves there frame by frame.
  u.service->setShowSilentReadyToast(false);
  EXPECT_EQ(tipBottom(), above);
  ASSERT_TRUE(corner.tipMoving());
  std::vector<int> path;
  for (int i = 0; i < 200 && corner.tipMoving(); ++i) {
    frames.step();
    path.push_back(tipBottom());
  }
  EXPECT_EQ(tipBottom(), corner_);
  // Counts the frames that lie truly between the two places, leaving out the start and the last 2
  // pixels. A jump would give none.
  const auto between = std::count_if(path.begin(), path.end(), [&](int y) { return y > above && y < corner_ - 2; });
  EXPECT_GE(between, 4) << "the tip jumped";
  // Window coordinates grow downward, so rising values mean that the tip goes down without turning
  // back.
  EXPECT_TRUE(std::is_sorted(path.begin(), path.begin() + 4));

  // A toast for another version lifts it again the same way.
  u.offerUpdate(offer("2.2.0", KVUpdatePolicy::silent), false);
  u.round().completion(KVInstallOutcome::ready());
  ASSERT_TRUE(u.service->showSilentReadyToast());
  u.service->setTransientTip(QStringLiteral("a tip"));
  EXPECT_TRUE(corner.tipMoving());
  frames.step();
  EXPECT_LT(tipBottom(), corner_);
  EXPECT_GT(tipBottom(), above);
  settle();
  EXPECT_EQ(tipBottom(), above);

  // With motion reduced it is put in place at once (a window and theme of its own, so that the
  // theme outlives the window's widgets).
  qputenv("KELVANE_REDUCE_MOTION", "1");
  // The watcher takes the variable when it is made, so it is set just around this line and unset
  // directly after, leaving later tests with normal motion.
  Host still;
  qunsetenv("KELVANE_REDUCE_MOTION");
  ASSERT_TRUE(still.theme->reduceMotion());
  still.window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&still.window, 60000));
  UpdateCornerStack stillCorner(*u.service, still.theme.get(), &still.window, u.clock);
  stillCorner.tip()->slide()->setShown(true);
  u.service->setShowSilentReadyToast(true);
  const QRect lifted = stillCorner.tipRest();
  u.service->setShowSilentReadyToast(false);
  EXPECT_FALSE(stillCorner.tipMoving());
  EXPECT_GT(stillCorner.tipRest().top(), lifted.top());
  // The place is compared right after the flag changed, with no frame stepped in between.
  EXPECT_EQ(stillCorner.tip()->geometry(), stillCorner.tipRest());
}

TEST(SoftBanner, ShowsWhileWantedWithAManifestAndOffersItsFourActions) {
  test::ViewsUpdater u;
  Host host;
  KVSoftUpdateBanner banner(*u.service, host.theme.get(), &host.window);
  EXPECT_TRUE(banner.isHidden());
  // The flag alone, without a manifest, shows nothing.
  u.offerUpdate(offer("3.0.0", KVUpdatePolicy::soft), false);
  ASSERT_TRUE(u.service->showSoftBanner());
  EXPECT_FALSE(banner.isHidden());
  EXPECT_EQ(banner.versionText(), QStringLiteral("v3.0.0"));
  EXPECT_EQ(banner.summaryText(), l10n::localizedString(QStringLiteral("desktop.update.notesFallbackShort")));
  EXPECT_TRUE(banner.updateButton()->toolTip().isEmpty());
  for (QAbstractButton* b : {banner.viewNotesButton(), banner.laterButton(), banner.skipButton()})
    EXPECT_FALSE(b->toolTip().isEmpty());
  banner.viewNotesButton()->click();
  EXPECT_TRUE(u.service->showUpdateModal());
  // Reading the notes is not an answer to the offer, so the banner stays up behind the modal.
  EXPECT_TRUE(u.service->showSoftBanner());
  EXPECT_FALSE(banner.isHidden());
  banner.skipButton()->click();
  EXPECT_TRUE(banner.isHidden());
  EXPECT_EQ(loadSkippedUpdateVersions(), (std::set<QString>{"3.0.0"}));
  // The next automatic check stays quiet about the skipped version.
  u.offerUpdate(offer("3.0.0", KVUpdatePolicy::soft), false);
  EXPECT_TRUE(banner.isHidden());
  // The skip holds for 3.0.0 alone: the next version brings the banner back.
  u.offerUpdate(offer("3.0.1", KVUpdatePolicy::soft), false);
  EXPECT_FALSE(banner.isHidden());
  banner.updateButton()->click();
  EXPECT_TRUE(banner.isHidden());
  EXPECT_EQ(u.service->phase().kind, Kind::downloading);
}

TEST(SoftBanner, ItsRoomOpensWhileTheCardSlidesDownFromTheTop) {
  test::AnimationFrames frames;
  test::ViewsUpdater u;
  Host host;
  auto* column = new QVBoxLayout(&host.window);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Made without a parent: adding it to the column gives it to the host window, which then deletes
  // it. The other banner tests place theirs by hand on the stack.
  auto* banner = new KVSoftUpdateBanner(*u.service, host.theme.get());
  auto* below = new QWidget;
  below->setFixedHeight(40);
  column->addWidget(banner);
  column->addWidget(below);
  column->addStretch(1);
  host.window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.window, 60000));
  // Hidden, the banner takes no room, so the widget below starts at the very top.
  EXPECT_EQ(below->y(), 0);

  // Each frame: the card keeps to the bottom of the banner's room (so it comes down from above,
  // cut off at the top), and what lies below starts where the room ends.
  const auto follow = [&](std::vector<int>& heights) {
    for (int i = 0; i < 200 && banner->slide()->isAnimating(); ++i) {
      frames.step();
      // The last frame of closing hides the banner; the geometry of a hidden widget is no longer
      // laid out and would fail the checks below.
      if (banner->isHidden()) break;
      heights.push_back(banner->height());
      EXPECT_EQ(banner->card()->geometry().bottom(), banner->height() - 1);
      // The card keeps its full height throughout. It is cut off by the smaller banner and not
      // squeezed into it.
      EXPECT_EQ(banner->card()->height(), banner->sizeHint().height());
      EXPECT_EQ(below->y(), banner->y() + banner->height());
    }
  };
  u.offerUpdate(offer("3.0.0", KVUpdatePolicy::soft), false);
  ASSERT_TRUE(banner->slide()->isAnimating());
  const int full = banner->sizeHint().height();
  std::vector<int> in;
  follow(in);
  EXPECT_EQ(banner->height(), full);
  EXPECT_EQ(banner->card()->y(), 0);
  EXPECT_EQ(below->y(), full);
  // The card takes the banner's whole width, lining up with the page's cards; only its shadow has
  // room above and below.
  EXPECT_EQ(banner->cardRect().left(), 0);
  EXPECT_EQ(banner->cardRect().width(), banner->width());
  EXPECT_GT(banner->cardRect().top(), 0);
  // Counts frames whose height is more than 4 pixels away from both closed and fully open, so that
  // the ends of the slide do not pass for movement.
  const auto partly = [&](const std::vector<int>& heights) {
    return std::count_if(heights.begin(), heights.end(), [&](int h) { return h > 4 && h < full - 4; });
  };
  EXPECT_GE(partly(in), 4) << "the banner jumped in";
  EXPECT_TRUE(std::is_sorted(in.begin(), in.begin() + 4));

  // Later: it slides back up and its room closes.
  banner->laterButton()->click();
  std::vector<int> out;
  follow(out);
  EXPECT_TRUE(banner->isHidden());
  EXPECT_EQ(below->y(), 0);
  EXPECT_GE(partly(out), 3) << "the banner jumped out";
}

TEST(SoftBanner, NoBannerWithoutAManifest) {
  test::ViewsUpdater u;
  Host host;
  KVSoftUpdateBanner banner(*u.service, host.theme.get(), &host.window);
  u.offerUpdate(offer("3.0.0", KVUpdatePolicy::soft), false);
  u.offerUpdate(KVUpdateManifest{}, false);  // nothing offered any more: the manifest goes
  // The wish to show a banner outlasts the manifest here, so the flag alone must not be enough to
  // show one.
  ASSERT_TRUE(u.service->showSoftBanner());
  EXPECT_FALSE(u.service->manifest());
  EXPECT_TRUE(banner.isHidden());
}

TEST(ModalParts, HeadVersionLineAndNotesBox) {
  auto theme = test::offBusTheme();
  QWidget host;
  KVVersionLine plain(QStringLiteral("1.0.0"), QStringLiteral("v1.0.1"), std::nullopt, false, theme.get(), &host);
  // The three items are there without size and flag. Giving a size and setting the flag adds one
  // each, which makes the five below.
  EXPECT_EQ(plain.itemCount(), 3);
  KVVersionLine full(QStringLiteral("1.0.0"), QStringLiteral("v1.0.1"), QStringLiteral("0 B"), true, theme.get(),
                     &host);
  EXPECT_EQ(full.itemCount(), 5);
  EXPECT_EQ(full.metaText(), QStringLiteral("\u00B7 0 B"));
  for (KVModalHeadIcon icon :
       {KVModalHeadIcon::brand, KVModalHeadIcon::shield, KVModalHeadIcon::warn, KVModalHeadIcon::safe}) {
    KVModalHead head(icon, QStringLiteral("sparkles"), QStringLiteral("t"), nullptr, theme.get(), &host);
    // The glow belongs to the two inviting icons; warn and safe head the failure texts and go
    // without.
    EXPECT_EQ(head.hasGlow(), icon == KVModalHeadIcon::brand || icon == KVModalHeadIcon::shield);
    EXPECT_EQ(head.versionLine(), nullptr);
  }
  // Long notes scroll inside a box that never grows beyond its cap.
  QStringList many;
  for (int i = 0; i < 40; ++i) many << QStringLiteral("- line %1").arg(i);
  KVReleaseNotesBox box(many.join(QLatin1Char('\n')), theme.get(), &host);
  // Resizing lays the box out at a fixed width without showing it, so the height of the scroll
  // area can be read next.
  box.resize(416, box.sizeHint().height());
  EXPECT_EQ(box.lines().size(), 40);
  EXPECT_EQ(box.scrollArea()->height(), KVReleaseNotesBox::kMaxScrollHeight);
  KVReleaseNotesBox one(QStringLiteral("only"), theme.get(), &host);
  one.resize(416, one.sizeHint().height());
  EXPECT_LT(one.scrollArea()->height(), KVReleaseNotesBox::kMaxScrollHeight);
}

}  // namespace
}  // namespace kelvane

#include "update_views_test.moc"
