// The onboarding view: which steps exist, where it opens, the footer's buttons, the markers, and
// that skip and start both only finish.
#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QTest>

#include "color_value.h"
#include "l10n.h"
#include "onboarding_testing.h"
#include "onboarding_view.h"

namespace kelvane {
namespace {

// Builds the onboarding view against a switchable status, counted card services on a virtual clock
// and a pinned theme, then checks it through its own accessors. Most tests go through ViewFixture,
// which sizes the view but does not show it, so a test that depends on visibility or events calls
// show and settle itself. Clicks are sent with click() in the same thread, so step and finish
// counts can be read straight afterwards.
QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// The view holds callbacks into status, fake and this fixture, and a raw theme pointer. It is
// declared last so that it is destroyed first, while all of these still exist.
struct ViewFixture {
  ViewFixture(bool extension, bool enabled, int initialStep) {
    // Both flags are set before the view is built, because FakeStatus starts with the extension
    // present and the number of steps depends on them.
    status.extension = extension;
    status.enabled = enabled;
    view = std::make_unique<OnboardingView>(
        status.provider(), initialStep, [this] { ++finishes; }, fake.services(), theme.get());
    view->resize(720, 560);
  }
  QString forwardName() const { return view->forwardButton()->objectName(); }
  test::FakeStatus status;
  test::FakeCardServices fake;
  std::unique_ptr<ui::ThemeWatcher> theme = test::offBusTheme(ui::ColorScheme::light);
  int finishes = 0;
  std::unique_ptr<OnboardingView> view;
};

TEST(OnboardingView, TheIntegrationStepExistsOnlyWhenItNeedsEnabling) {
  struct Case {
    bool extension;
    bool enabled;
    int steps;
    const char* way2;
    int enabledReads;
  };
  // A third step needs an extension that is present and not enabled. Without an extension the
  // enabled state is not even read, hence 0 reads, and the card shows the enabled text although
  // enabled is false.
  const Case cases[] = {
      {false, false, 2, "desktop.onboard.way2DetailEnabled", 0},
      {false, true, 2, "desktop.onboard.way2DetailEnabled", 0},
      {true, true, 2, "desktop.onboard.way2DetailEnabled", 1},
      {true, false, 3, "desktop.onboard.way2DetailDisabled", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way2);
    // Opens on step 1, the usage step, where the way2 card is looked up.
    ViewFixture f(c.extension, c.enabled, 1);
    EXPECT_EQ(f.view->stepCount(), c.steps);
    EXPECT_EQ(f.view->includesFinderStep(), c.steps == 3);
    EXPECT_EQ(f.status.enabledReads, c.enabledReads);
    EXPECT_EQ(f.status.extensionReads, 1);
    // The usage step's second card shows the matching detail.
    QWidget* way2 = f.view->findChild<QWidget*>(QStringLiteral("way2"));
    ASSERT_NE(way2, nullptr);
    EXPECT_EQ(way2->findChild<QLabel*>(QStringLiteral("detail"))->text(), text(c.way2));
  }
}

TEST(OnboardingView, OpensOnTheStepAskedForWithinRange) {
  struct Case {
    bool extension;
    int initial;
    int step;
    const char* forward;
  };
  // With enabled false, the extension flag alone decides between two and three steps. The initial
  // step is clamped to that range: 2 becomes 1 with two steps, -1 becomes 0, and 7 becomes 2 with
  // three.
  const Case cases[] = {
      {false, 2, 1, "start"}, {false, -1, 0, "next"}, {true, 2, 2, "start"},
      {true, 7, 2, "start"},  {true, 0, 0, "next"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.initial);
    ViewFixture f(c.extension, false, c.initial);
    EXPECT_EQ(f.view->step(), c.step);
    EXPECT_EQ(f.forwardName(), QString::fromLatin1(c.forward));
    EXPECT_EQ(f.view->backButton() == nullptr, c.step == 0);
    EXPECT_EQ(f.view->statusCard() != nullptr, c.step == 2);
  }
}

// The welcome step promises no more than is true: images stay on the computer, and it names what
// does go online, in a detail shown in full.
TEST(OnboardingView, TheWelcomeStepSaysWhatGoesOnline) {
  ViewFixture f(false, false, 0);
  f.view->show();
  test::settle();
  QStringList shown;
  QLabel* online = nullptr;
  for (QLabel* label : f.view->findChildren<QLabel*>()) {
    // isVisible is true only once the window is shown, so text on hidden widgets does not count as
    // a promise made to the user.
    if (!label->isVisible()) continue;
    shown << label->text();
    if (label->text().contains(QStringLiteral("检查更新")) && label->text().contains(QStringLiteral("消息")))
      online = label;
  }
  EXPECT_FALSE(shown.join(QLatin1Char('\n')).contains(QStringLiteral("完全本地")));
  ASSERT_NE(online, nullptr) << shown.join(QLatin1Char('\n')).toStdString();
  // For a word-wrapped label, heightForWidth is the height its text needs at the width it was
  // given; a lower label would cut lines off.
  EXPECT_GE(online->height(), online->heightForWidth(online->width()));
}

TEST(OnboardingView, NextAndBackWalkTheStepsAndTheCardPollsOnlyOnItsStep) {
  ViewFixture f(true, false, 0);
  f.view->show();
  f.view->forwardButton()->click();
  EXPECT_EQ(f.view->step(), 1);
  EXPECT_EQ(f.view->markers()->step(), 1);
  // This click comes without waiting for the first transition to end.
  f.view->forwardButton()->click();
  test::settle();
  EXPECT_EQ(f.view->step(), 2);
  EXPECT_EQ(f.forwardName(), QStringLiteral("start"));
  ASSERT_NE(f.view->statusCard(), nullptr);
  EXPECT_TRUE(f.view->statusCard()->isPolling());
  // The one pending entry on the virtual clock is the card's next poll. Going back must remove it
  // along with the card, or the count below would stay at 1.
  EXPECT_EQ(f.fake.clock.pendingCount(), 1u);
  f.view->backButton()->click();
  test::settle();
  EXPECT_EQ(f.view->step(), 1);
  EXPECT_EQ(f.view->statusCard(), nullptr);
  EXPECT_EQ(f.fake.clock.pendingCount(), 0u);
  // The step changes at the click while the transition runs on, so step() alone does not tell that
  // the view has come to rest.
  EXPECT_TRUE(f.view->isTransitioning());
  EXPECT_TRUE(test::waitUntil([&] { return !f.view->isTransitioning(); }, 2000));
  EXPECT_EQ(f.finishes, 0);
}

TEST(OnboardingView, MarkersOnTheMiddleOfThreeSteps) {
  ViewFixture f(true, false, 1);
  OnboardingMarkers* markers = f.view->markers();
  EXPECT_TRUE(markers->markerFilled(0));
  EXPECT_TRUE(markers->markerFilled(1));
  EXPECT_FALSE(markers->markerFilled(2));
  // Connector n leads to marker n, so connector 1 joins markers 0 and 1 and is filled once step 1
  // is reached.
  EXPECT_TRUE(markers->connectorFilled(1));
  EXPECT_FALSE(markers->connectorFilled(2));
  // As drawn: the filled connector is brand blue, the other the hairline grey, marker 3 hollow.
  const QImage image = markers->grab().toImage();
  const QRectF third = markers->markerRect(2);
  const QColor connector1 = image.pixelColor(QPoint(static_cast<int>(markers->markerRect(1).left()) - 18, 13));
  const QColor connector2 = image.pixelColor(QPoint(static_cast<int>(third.left()) - 18, 13));
  // A margin is tested, not an exact blue. The grey #E9EEF5 has red 233 and blue 245, only 12
  // apart, so it could not pass for the filled colour.
  EXPECT_GT(connector1.blue(), connector1.red() + 60);
  EXPECT_EQ(connector2.name(), ui::cachedHexColor("#E9EEF5").name());
  // Inside the third circle lies the same background as outside every circle.
  EXPECT_EQ(image.pixelColor(QPoint(static_cast<int>(third.left()) + 6, static_cast<int>(third.top()) + 6)),
            image.pixelColor(QPoint(0, 0)));
}

TEST(OnboardingView, SkipAndStartBothFinishWithoutMoving) {
  ViewFixture first(false, false, 0);
  first.view->skipButton()->click();
  EXPECT_EQ(first.finishes, 1);
  EXPECT_EQ(first.view->step(), 0);
  // With two steps, step 1 is the last, so the forward button is the start button here.
  ViewFixture last(false, false, 1);
  last.view->forwardButton()->click();
  EXPECT_EQ(last.finishes, 1);
  EXPECT_EQ(last.view->step(), 1);
}

TEST(OnboardingWindow, ClosingFinishesOnce) {
  test::FakeStatus status;
  test::FakeCardServices fake;
  auto theme = test::offBusTheme(ui::ColorScheme::dark);
  int finishes = 0;
  OnboardingWindow window(
      status.provider(), 0, [&] { ++finishes; }, fake.services(), theme.get());
  EXPECT_EQ(window.size(), QSize(720, 560));
  EXPECT_EQ(window.windowTitle(), text("desktop.welcome.windowTitle"));
  window.show();
  window.view()->skipButton()->click();
  // Skip has already finished the onboarding, so this close must not call the callback a second
  // time.
  window.close();
  EXPECT_EQ(finishes, 1);
}

}  // namespace
}  // namespace kelvane
