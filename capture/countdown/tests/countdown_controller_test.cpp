// The countdown on the virtual clock with a fake panel and a fake key host: what it shows each
// second, when it completes, Esc, a second start, a new countdown after one ended, the Esc key's
// registration, and where the heads-up panel goes near the screen's edges.
#include <gtest/gtest.h>

#include <QApplication>

#include <map>

#include "countdown_controller.h"
#include "countdown_hud.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

// Bound temporary keys by handle, as the program's dispatcher keeps them.
struct FakeKeyHost {
  std::map<std::uint64_t, std::function<void()>> bound;
  std::uint64_t next = 1;
  int removals = 0;
  KVTemporaryKeyHost host() {
    return {.push = [this](const KeyChord& chord, std::function<void()> run) -> std::optional<std::uint64_t> {
              EXPECT_EQ(chord, KVTempEscHotKey::kEscape);
              bound[next] = std::move(run);
              return next++;
            },
            .remove = [this](std::uint64_t handle) { removals += int(bound.erase(handle)); }};
  }
  // A press of the newest Esc binding; its work runs from the event loop.
  void pressEsc() {
    ASSERT_FALSE(bound.empty());
    bound.rbegin()->second();
    QCoreApplication::processEvents();
  }
};

struct FakePanel : KVCountdownPanel {
  explicit FakePanel(int* alive) : alive_(alive) { ++*alive_; }
  ~FakePanel() override { --*alive_; }
  int* alive_;
};

class CountdownTest : public ::testing::Test {
 protected:
  CountdownTest() {
    host_ = keys_.host();
    controller_ = std::make_unique<KVCountdownController>(KVCountdownServices{
        .scheduler = &clock_,
        .showPanel =
            [this](CountdownVM& vm, QScreen*, QPointF center, std::function<void()>) {
              centers_.push_back(center);
              shown_.push_back(vm.remaining());
              QObject::connect(&vm, &CountdownVM::remainingChanged, [this, &vm] { shown_.push_back(vm.remaining()); });
              return std::make_unique<FakePanel>(&panels_);
            },
        .escHost = &host_,
    });
  }

  bool start(int seconds, const QString& tag) {
    return controller_->start(
        seconds, nullptr, QPointF(500, 300),
        [this, tag] {
          events_ << tag + QStringLiteral(" done");
          panelsAtCompletion_ = panels_;
        },
        [this, tag] { events_ << tag + QStringLiteral(" cancelled"); });
  }

  int argc_ = 1;
  char arg0_[8] = "test";
  char* argv_[1] = {arg0_};
  QApplication app_{argc_, argv_};
  VirtualClock clock_{WallTime{}};
  FakeKeyHost keys_;
  KVTemporaryKeyHost host_;
  std::unique_ptr<KVCountdownController> controller_;
  std::vector<int> shown_;
  std::vector<QPointF> centers_;
  QStringList events_;
  int panels_ = 0;
  int panelsAtCompletion_ = -1;
};

TEST_F(CountdownTest, ThreeSecondsShowThreeTwoOneAndCompleteOnceAfterThePanelIsGone) {
  ASSERT_TRUE(start(3, QStringLiteral("a")));
  EXPECT_EQ(panels_, 1);
  EXPECT_EQ(keys_.bound.size(), 1u);
  EXPECT_EQ(centers_, std::vector<QPointF>{QPointF(500, 300)});
  clock_.advance(2999ms);
  EXPECT_EQ(shown_, (std::vector<int>{3, 2, 1}));
  EXPECT_TRUE(events_.isEmpty());
  clock_.advance(1ms);
  // The panel and Esc are gone at once; the completion waits 80 ms more.
  EXPECT_EQ(panels_, 0);
  EXPECT_TRUE(keys_.bound.empty());
  EXPECT_FALSE(controller_->running());
  clock_.advance(79ms);
  EXPECT_TRUE(events_.isEmpty());
  clock_.advance(1ms);
  EXPECT_EQ(events_, QStringList{QStringLiteral("a done")});
  EXPECT_EQ(panelsAtCompletion_, 0);
  clock_.advance(10s);
  EXPECT_EQ(events_.size(), 1);
  EXPECT_EQ(shown_, (std::vector<int>{3, 2, 1}));
}

TEST_F(CountdownTest, EscAfterOneSecondCancelsOnceAndFreesTheKey) {
  ASSERT_TRUE(start(3, QStringLiteral("a")));
  clock_.advance(1s);
  keys_.pressEsc();
  EXPECT_EQ(events_, QStringList{QStringLiteral("a cancelled")});
  EXPECT_EQ(panels_, 0);
  EXPECT_TRUE(keys_.bound.empty());
  EXPECT_EQ(keys_.removals, 1);
  clock_.advance(10s);
  EXPECT_EQ(events_, QStringList{QStringLiteral("a cancelled")});
  EXPECT_EQ(shown_, (std::vector<int>{3, 2}));

  // A new countdown binds Esc again, and it works again.
  ASSERT_TRUE(start(5, QStringLiteral("b")));
  EXPECT_EQ(keys_.bound.size(), 1u);
  clock_.advance(2s);
  keys_.pressEsc();
  EXPECT_EQ(events_, (QStringList{QStringLiteral("a cancelled"), QStringLiteral("b cancelled")}));
}

TEST_F(CountdownTest, ASecondStartWhileCountingChangesNothing) {
  ASSERT_TRUE(start(3, QStringLiteral("a")));
  clock_.advance(1s);
  EXPECT_FALSE(start(5, QStringLiteral("b")));
  EXPECT_EQ(panels_, 1);
  EXPECT_EQ(keys_.bound.size(), 1u);
  clock_.advance(2080ms);
  EXPECT_EQ(events_, QStringList{QStringLiteral("a done")});
  EXPECT_EQ(shown_, (std::vector<int>{3, 2, 1}));
  clock_.advance(10s);
  EXPECT_EQ(events_.size(), 1);
}

TEST_F(CountdownTest, GoingAwayWhileCountingRunsNothingAndLetsEscGo) {
  ASSERT_TRUE(start(3, QStringLiteral("a")));
  controller_.reset();
  EXPECT_EQ(panels_, 0);
  EXPECT_TRUE(keys_.bound.empty());
  clock_.advance(10s);
  EXPECT_TRUE(events_.isEmpty());
  EXPECT_EQ(clock_.pendingCount(), 0u);
}

TEST_F(CountdownTest, AnEscKeyRegisteredTwiceIsBoundOnceAndTwoKeysAreIndependent) {
  FakeKeyHost keys;
  const KVTemporaryKeyHost host = keys.host();
  KVTempEscHotKey countdown(&host), recording(&host);
  int countdownPresses = 0, recordingPresses = 0;
  countdown.registerKey([&] { ++countdownPresses; });
  countdown.registerKey([&] { countdownPresses += 10; });
  EXPECT_EQ(keys.bound.size(), 1u);
  recording.registerKey([&] { ++recordingPresses; });
  EXPECT_EQ(keys.bound.size(), 2u);
  recording.unregisterKey();
  recording.unregisterKey();
  EXPECT_FALSE(recording.registered());
  EXPECT_TRUE(countdown.registered());
  ASSERT_EQ(keys.bound.size(), 1u);
  // A press runs the closure as it stands when the event loop gets to it.
  keys.bound.begin()->second();
  countdown.registerKey([&] { countdownPresses += 100; });
  EXPECT_EQ(countdownPresses, 0);
  keys.pressEsc();
  EXPECT_EQ(countdownPresses, 200);
  EXPECT_EQ(recordingPresses, 0);
  countdown.unregisterKey();
  EXPECT_TRUE(keys.bound.empty());
}

TEST(TempEscHotKey, WithoutAHostNothingIsBound) {
  const KVTemporaryKeyHost none;
  KVTempEscHotKey key(&none);
  key.registerKey([] {});
  EXPECT_FALSE(key.registered());
  key.unregisterKey();
}

TEST(CountdownPanelOrigin, CentredAndKeptFourPointsInsideTheArea) {
  const QRectF area(0, 30, 1920, 1050);  // a panel at the top
  const QSizeF size(200, 180);
  const struct {
    QPointF center;
    QPointF origin;
  } cases[] = {
      {{960, 540}, {860, 450}},    // in the middle: centred
      {{20, 540}, {4, 450}},       // left edge
      {{1910, 540}, {1716, 450}},  // right edge: 1920 - 200 - 4
      {{960, 10}, {860, 34}},      // under the panel at the top
      {{960, 1075}, {860, 896}},   // bottom: 1080 - 180 - 4
      {{-300, -300}, {4, 34}},     // off the screen
  };
  for (const auto& c : cases) EXPECT_EQ(countdownPanelOrigin(c.center, size, area), c.origin) << c.center.x();
  // Wider than the area: the far edge's bound wins.
  EXPECT_EQ(countdownPanelOrigin({50, 540}, QSizeF(300, 100), QRectF(0, 0, 200, 1000)).x(), -104);
  // No screen: only centred.
  EXPECT_EQ(countdownPanelOrigin({10, 10}, size, std::nullopt), QPointF(-90, -80));
}

}  // namespace
}  // namespace kelvane
