// Result cards in virtual time, with and without a compositor: stacking, each card's own 4.5 s,
// the close button against the timer, reveal leaving the card, and the file name giving way to the
// outcome text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "clock.h"
#include "desktop_testing.h"
#include "save_result_card.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

// The parameter says whether a compositor is assumed: with one, a closed card fades for 220 ms;
// without, it goes at once. Time passes only when a test advances clock_, so the 4.5 s can be
// checked to the millisecond without waiting.
class ResultCardTest : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override {
    clock_.advance(60s);
    // Qt holds back deferred deletes until control returns to an event loop. None runs here, so
    // they have to be delivered explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  std::chrono::milliseconds fade() const { return GetParam() ? 220ms : 0ms; }
  // The third argument is the full path, which the reveal callback hands back; the name alone is
  // what the card shows.
  void show(ScreenshotSaveResultController& controller, const QString& name) {
    controller.show(QStringLiteral("Downloads"), name, QStringLiteral("/tmp/") + name,
                    ScreenshotSaveOutcome::saved(2'000'000, 500'000));
  }

  // A fixture member, so it outlives the controllers, which are locals of the tests and hold its
  // address.
  VirtualClock clock_{WallTime{}};
  std::vector<QString> revealed_;
};

TEST_P(ResultCardTest, CardsStackAndEachLeavesAfterItsOwnTime) {
  ScreenshotSaveResultController controller(&clock_, GetParam(), [this](const QString& p) { revealed_.push_back(p); });
  show(controller, QStringLiteral("a.png"));
  clock_.advance(300ms);
  show(controller, QStringLiteral("b.png"));
  clock_.advance(300ms);
  show(controller, QStringLiteral("c.png"));
  // Oldest card first: a, b, c. The timing steps below rely on this order.
  auto panels = controller.panels();
  ASSERT_EQ(panels.size(), 3u);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  for (ScreenshotSaveResultView* panel : panels) {
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->geometry(), panels[0]->geometry());  // all at the same place
    // Integer centres can differ by one when the width or height is odd on one side and even on
    // the other.
    EXPECT_LE(std::abs(panel->geometry().center().x() - area.center().x()), 1);
    EXPECT_LE(std::abs(panel->geometry().center().y() - area.center().y()), 1);
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowDoesNotAcceptFocus);
  }
  // A QPointer turns null when its card is deleted, which lets the test tell a card that has left
  // the controller's list from one that is really gone.
  const QPointer<ScreenshotSaveResultView> first = panels[0], second = panels[1], third = panels[2];

  // The first card has already been up for 600 ms, so this stops 1 ms short of its time.
  clock_.advance(4500ms - 600ms - 1ms);
  EXPECT_EQ(controller.panels().size(), 3u);
  clock_.advance(1ms);  // 4.5 s after the first
  // The card leaves the list as soon as its time is up, while the widget itself lives on until the
  // fade ends.
  EXPECT_EQ(controller.panels().size(), 2u);
  clock_.advance(fade());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(first);
  EXPECT_TRUE(second && second->isVisible());
  // The second card is due 300 ms after the first. The fade has used up part of that, so 80 ms
  // remain with a compositor and the full 300 ms without.
  clock_.advance(300ms - fade());
  EXPECT_EQ(controller.panels(), std::vector<ScreenshotSaveResultView*>{third.data()});
  clock_.advance(300ms);
  EXPECT_TRUE(controller.panels().empty());
  clock_.advance(fade());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(second);
  EXPECT_FALSE(third);
}

TEST_P(ResultCardTest, CloseBeatsTheTimerAndRevealKeepsTheCard) {
  ScreenshotSaveResultController controller(&clock_, GetParam(), [this](const QString& p) { revealed_.push_back(p); });
  show(controller, QStringLiteral("kept.png"));
  show(controller, QStringLiteral("closed.png"));
  ScreenshotSaveResultView* kept = controller.panels()[0];
  const QPointer<ScreenshotSaveResultView> closed = controller.panels()[1];

  // The click is delivered straight to this widget, so it does not matter that the other card
  // occupies the same place.
  QTest::mouseClick(kept, Qt::LeftButton, {}, kept->revealButtonRect().center().toPoint());
  EXPECT_EQ(revealed_, std::vector<QString>{QStringLiteral("/tmp/kept.png")});
  EXPECT_EQ(controller.panels().size(), 2u);

  QTest::mouseClick(closed, Qt::LeftButton, {}, closed->closeButtonRect().center().toPoint());
  // Closing takes the card off the list at once, before any fade has run.
  EXPECT_EQ(controller.panels(), std::vector<ScreenshotSaveResultView*>{kept});
  clock_.advance(fade());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(closed);
  controller.dismiss(kept);
  controller.dismiss(kept);  // a second dismiss finds nothing to do
  // Goes well past the 4.5 s of both cards, so a timer left over from either would fire here.
  clock_.advance(10s);       // and the timers find nothing either
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(controller.panels().empty());
}

// Runs each test of the fixture twice, with false and with true.
INSTANTIATE_TEST_SUITE_P(Compositing, ResultCardTest, ::testing::Bool());

TEST(ResultCardView, LongFileNamesGiveWayToTheOutcome) {
  // Over 100 characters, with a recognisable start and end, so that the checks can tell shortening
  // in the middle from cutting off either end.
  const QString longName =
      QStringLiteral("Kelvane_截图_20261215_083000_") + QString(80, QLatin1Char('x')) + QStringLiteral("_end.png");
  ScreenshotSaveResultView view(QStringLiteral("Downloads"), longName,
                                ScreenshotSaveOutcome::saved(2'000'000, 500'000));
  view.resize(view.sizeHint());
  const QString shown = view.shownFileName();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Kelvane_")));
  EXPECT_TRUE(shown.endsWith(QStringLiteral("_end.png")));
  EXPECT_TRUE(shown.contains(QChar(0x2026)));
  // The long name must not widen the card: it stays 460, plus 18 on either side, 496 in all.
  EXPECT_EQ(view.sizeHint().width(), 460 + 2 * 18);
  EXPECT_TRUE(view.folderLine().contains(QStringLiteral("Downloads")));

  ScreenshotSaveResultView shortName(QStringLiteral("Downloads"), QStringLiteral("a.png"),
                                     ScreenshotSaveOutcome::originalKept(10));
  EXPECT_EQ(shortName.shownFileName(), QStringLiteral("a.png"));
}

}  // namespace
}  // namespace kelvane

// Initialising this global makes the call before the tests start, so the QApplication is
// registered in time.
const bool kApplication = kelvane::test::addApplicationEnvironment<QApplication>("kelvane-save-result-card-test");
