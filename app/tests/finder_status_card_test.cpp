// The integration status card over a fake provider and virtual time: what it shows in each
// state, how outcomes of the one-click enable end, the manual path, and its single poll timer.
#include <QAbstractButton>
#include <QLabel>

#include "l10n.h"
#include "onboarding_testing.h"

namespace kelvane {
namespace {

using Outcome = KVFinderSyncRegistrar::EnableOutcome;
using Shown = FinderExtensionStatusCard::Shown;
using namespace std::chrono_literals;

// One card with every collaborator faked: the provider state, the services with their virtual
// clock, and the theme. A test changes status or fake, lets queued work run with settle() or
// advances the clock, and then reads the card's state and its child widgets by object name.
struct CardFixture {
  explicit CardFixture(bool compact = false) : card(status.provider(), compact, fake.services(), theme.get()) {}
  // Searches all descendants and gives null when none has that name and type. With the default
  // type it serves as a plain check of whether a part is shown.
  template <class T = QWidget>
  T* find(const char* name) {
    return card.findChild<T*>(QString::fromLatin1(name));
  }
  // The ASSERT leaves this helper and not the calling test, which goes on after a missing button
  // with the failure recorded.
  void click(const char* name) {
    auto* button = find<QAbstractButton>(name);
    ASSERT_NE(button, nullptr) << name;
    button->click();
    test::settle();
  }
  // Empty when no hint is shown, so one comparison covers both the text and its absence.
  QString hintText() {
    QWidget* hint = find("failureHint");
    return hint ? hint->findChild<QLabel*>()->text() : QString();
  }
  // These three must stay above card: members are built in order and the card's constructor is
  // given all of them, and in reverse order the card is destroyed before them.
  test::FakeStatus status;
  test::FakeCardServices fake;
  std::unique_ptr<ui::ThemeWatcher> theme = test::offBusTheme(ui::ColorScheme::light);
  FinderExtensionStatusCard card;
};

// Looks the text up by key, so the tests do not depend on its wording.
QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

TEST(FinderStatusCard, ShowsNotEnabledUntilTheFirstReadThenEnabled) {
  CardFixture f;
  f.status.enabled = true;
  // Holds the card's background read back until runPending(), which makes the state before the
  // first answer visible.
  f.fake.runAtOnce = false;
  f.card.show();
  EXPECT_EQ(f.card.shown(), Shown::notEnabled);
  EXPECT_NE(f.find("oneClickEnable"), nullptr);
  EXPECT_NE(f.find("footnote"), nullptr);
  EXPECT_EQ(f.status.enabledReads, 0);  // not on the GUI thread
  f.fake.runPending();
  test::settle();
  EXPECT_EQ(f.card.shown(), Shown::enabled);
  EXPECT_EQ(f.find<QLabel>("statusText")->text(), text("desktop.finder.enabled"));
  EXPECT_NE(f.find("readyLabel"), nullptr);
  EXPECT_EQ(f.find("oneClickEnable"), nullptr);
  EXPECT_NE(f.find("footnote"), nullptr);
}

TEST(FinderStatusCard, EnablingByHandInManualModeTurnsEnabledWithinOnePoll) {
  CardFixture f;
  f.card.show();
  test::settle();
  f.click("manualMode");
  EXPECT_EQ(f.card.shown(), Shown::manual);
  // Entering manual mode already makes one reconcile call and shows openedHint; the openSettings
  // button then makes the second.
  EXPECT_EQ(f.fake.reconciles, 1);
  EXPECT_NE(f.find("manualSteps"), nullptr);
  EXPECT_NE(f.find("openedHint"), nullptr);
  EXPECT_EQ(f.find("manualMode"), nullptr);
  EXPECT_NE(f.find("oneClickEnable"), nullptr);
  f.click("openSettings");
  EXPECT_EQ(f.fake.reconciles, 2);
  f.click("restartFinder");
  EXPECT_EQ(f.fake.restarts, 1);
  EXPECT_NE(f.find("restartedHint"), nullptr);
  EXPECT_NE(f.find("footnote"), nullptr);

  f.status.enabled = true;
  // The clock has not moved since show(), so the first poll is due at 2000 ms. At 1999 ms the
  // recheck due at 1500 ms has passed and the poll has not.
  f.fake.clock.advance(1999ms);
  test::settle();
  // Only the recheck after the restart (1.5 s) has read so far.
  EXPECT_EQ(f.card.shown(), Shown::enabled);
  // Reaching the enabled state clears manual mode and both of its flags, and their hints go with
  // them.
  EXPECT_FALSE(f.card.inManualMode());
  EXPECT_FALSE(f.card.openedSettings());
  EXPECT_FALSE(f.card.finderRestarted());
  EXPECT_EQ(f.find("openedHint"), nullptr);
  EXPECT_EQ(f.find("restartedHint"), nullptr);
  EXPECT_EQ(f.find("manualSteps"), nullptr);
}

TEST(FinderStatusCard, APollReadsTheStateEveryTwoSeconds) {
  CardFixture f;
  f.card.show();
  test::settle();
  // One read on appearance (and one more when the first window makes the program active).
  const int afterShow = f.status.enabledReads;
  EXPECT_GE(afterShow, 1);
  f.status.enabled = true;
  // One millisecond short of the interval nothing may change; the next step of 1 ms reaches 2000
  // ms and the first poll.
  f.fake.clock.advance(1999ms);
  test::settle();
  EXPECT_EQ(f.card.shown(), Shown::notEnabled);
  f.fake.clock.advance(1ms);
  test::settle();
  EXPECT_EQ(f.card.shown(), Shown::enabled);
  // The poll goes on in the enabled state, and a refresh that reads false turns it back.
  f.status.enabled = false;
  f.fake.clock.advance(2000ms);
  test::settle();
  EXPECT_EQ(f.card.shown(), Shown::notEnabled);
  // The two further reads are the polls at 2000 ms and 4000 ms. The count is relative because the
  // number of reads on appearance can vary.
  EXPECT_EQ(f.status.enabledReads, afterShow + 2);
}

TEST(FinderStatusCard, OneTimerWhileVisibleNoneWhenHidden) {
  CardFixture f;
  f.card.show();
  EXPECT_TRUE(f.card.isPolling());
  EXPECT_EQ(f.fake.clock.pendingCount(), 1u);
  f.card.hide();
  EXPECT_FALSE(f.card.isPolling());
  EXPECT_EQ(f.fake.clock.pendingCount(), 0u);
  // Repeated showing and hiding must not stack timers; one stays pending at the end.
  f.card.show();
  f.card.hide();
  f.card.show();
  EXPECT_EQ(f.fake.clock.pendingCount(), 1u);
  test::settle();
  const int reads = f.status.enabledReads;
  f.fake.clock.advance(10s);
  test::settle();
  // Ten seconds at one poll every two seconds make five reads.
  EXPECT_EQ(f.status.enabledReads, reads + 5);
}

TEST(FinderStatusCard, EachOutcomeEndsInItsState) {
  struct Case {
    Outcome outcome;
    Shown shown;
    const char* hint;  // null: none
    int reconciles;
    int moves;
  };
  // The provider stays at not enabled throughout, so an enabled card here comes from the outcome
  // alone. A rejected election is the one that falls back to manual mode and makes a reconcile
  // call, and nonCanonical is the one that asks for a move.
  const Case cases[] = {
      {Outcome::enabled, Shown::enabled, nullptr, 0, 0},
      {Outcome::elected, Shown::enabled, nullptr, 0, 0},
      {Outcome::electionRejected, Shown::manual, "desktop.finder.enableFailedHint", 1, 0},
      {Outcome::blockedByMDM, Shown::notEnabled, "desktop.finder.mdmBlockedHint", 0, 0},
      {Outcome::nonCanonical, Shown::notEnabled, "desktop.finder.nonCanonicalHint", 0, 1},
      {Outcome::noAppex, Shown::notEnabled, "desktop.finder.noAppexHint", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.outcome));
    CardFixture f;
    f.card.show();
    test::settle();
    // Switched off after the first read has settled, so that what is held back is the enabling
    // itself and the card can be seen in between.
    f.fake.runAtOnce = false;
    f.fake.outcome = c.outcome;
    f.click("oneClickEnable");
    EXPECT_EQ(f.card.shown(), Shown::enabling);
    EXPECT_NE(f.find("enablingRow"), nullptr);
    EXPECT_EQ(f.find("oneClickEnable"), nullptr);
    EXPECT_NE(f.find("footnote"), nullptr);
    f.fake.runPending();
    test::settle();
    EXPECT_EQ(f.fake.enables, 1);
    EXPECT_EQ(f.card.shown(), c.shown);
    // Qt compares a null string and an empty one as equal, so a case without a hint matches the
    // helper's empty result.
    EXPECT_EQ(f.hintText(), c.hint ? text(c.hint) : QString());
    EXPECT_EQ(f.card.openedSettings(), c.reconciles == 1);
    EXPECT_EQ(f.fake.reconciles, c.reconciles);
    EXPECT_EQ(f.fake.moves, c.moves);
    EXPECT_NE(f.find("footnote"), nullptr);
    // The hint lasts until the next attempt.
    if (c.hint) {
      f.fake.outcome = Outcome::enabled;
      // Work is still held back and the new outcome is not delivered, so the hint disappears when
      // the attempt begins and not when it succeeds.
      f.click("oneClickEnable");
      EXPECT_EQ(f.hintText(), QString());
    }
  }
}

TEST(FinderStatusCard, ElectedShowsEnabledAndLaterPollsShowTheProvider) {
  CardFixture f;
  f.card.show();
  test::settle();
  f.fake.outcome = Outcome::elected;
  f.click("oneClickEnable");
  EXPECT_EQ(f.card.shown(), Shown::enabled);
  // The outcome did not change the provider, which still reads false, so the first poll after two
  // seconds turns the card back.
  f.fake.clock.advance(2s);
  test::settle();
  EXPECT_EQ(f.card.shown(), Shown::notEnabled);
}

TEST(FinderStatusCard, CompactManualModeHasButtonsButNoSteps) {
  // Compact cards leave out the written steps but keep both actions.
  CardFixture f(true);
  f.card.show();
  test::settle();
  f.click("manualMode");
  EXPECT_EQ(f.find("manualSteps"), nullptr);
  EXPECT_NE(f.find("openSettings"), nullptr);
  EXPECT_NE(f.find("restartFinder"), nullptr);
}

TEST(FinderStatusCard, ADeclinedRestartChangesNothing) {
  CardFixture f;
  f.card.show();
  test::settle();
  f.click("manualMode");
  // The fake answers the restart question with no. An accepted restart would set the flag and add
  // the 1.5 s recheck as a second pending timer.
  f.fake.restartAnswer = false;
  f.click("restartFinder");
  EXPECT_FALSE(f.card.finderRestarted());
  EXPECT_EQ(f.fake.clock.pendingCount(), 1u);  // the poll only, no recheck
}

TEST(FinderStatusCard, BecomingActiveReadsAgain) {
  CardFixture f;
  f.card.show();
  test::settle();
  const int reads = f.status.enabledReads;
  f.status.enabled = true;
  // Raised by hand, so the test needs no window manager. The clock stands still, which rules out a
  // poll as the source of the extra read.
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  test::settle();
  EXPECT_EQ(f.status.enabledReads, reads + 1);
  EXPECT_EQ(f.card.shown(), Shown::enabled);
}

}  // namespace
}  // namespace kelvane
