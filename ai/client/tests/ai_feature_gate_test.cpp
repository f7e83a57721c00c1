// The feature gate in virtual time, over a client whose configuration fetches the test completes
// one by one: coalesced forced refetches, the 600-second rule of application activations, sign-in
// changes, failures closing the feature, and one activation only.

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

#include <deque>
#include <memory>

#include "ai_feature_gate.h"
#include "fake_api_qt.h"
#include "file_environment.h"

namespace kelvane {
namespace {

const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

using namespace std::chrono_literals;

// Fires once the test answers a fetch.
class Trigger : public QObject {
  Q_OBJECT
 signals:
  void fired();
};

// The fetches the gate started, each waiting until the test answers it.
struct Fetches {
  struct Fetch {
    AIResult<AIConfig> result = std::unexpected(AIClientError::network(QStringLiteral("unanswered")));
    Trigger trigger;
  };
  std::deque<Fetch> started;

  static QCoro::Task<AIResult<AIConfig>> wait(std::shared_ptr<Fetches> self, std::size_t index) {
    co_await qCoro(&self->started[index].trigger, &Trigger::fired);
    co_return self->started[index].result;
  }
};

AIConfig enabledConfig(bool enabled) {
  AIConfig config;
  config.enabled = enabled;
  return config;
}

class AccountSource : public QObject {
  Q_OBJECT
 public:
  bool signedIn = false;
  void publish(bool now) {
    signedIn = now;
    emit changed();
  }
 signals:
  void changed();
};

struct Gate {
  Gate() : clock(WallTime{} + 1000h), fetches(std::make_shared<Fetches>()) {
    AIImageClient client;
    client.config = [f = fetches] {
      f->started.emplace_back();
      return Fetches::wait(f, f->started.size() - 1);
    };
    gate = std::make_unique<AIImageFeatureGate>(client, clock);
    QObject::connect(gate.get(), &AIImageFeatureGate::enabledChanged,
                     [this](bool on) { enabledChanges.push_back(on); });
    QObject::connect(gate.get(), &AIImageFeatureGate::configChanged, [this] { ++configChanges; });
  }
  // Answers fetch `index` and lets the queued work run.
  void answer(std::size_t index, AIResult<AIConfig> result) {
    fetches->started.at(index).result = std::move(result);
    emit fetches->started.at(index).trigger.fired();
    QCoreApplication::processEvents();
  }
  std::size_t count() const { return fetches->started.size(); }

  VirtualClock clock;
  std::shared_ptr<Fetches> fetches;
  std::unique_ptr<AIImageFeatureGate> gate;
  std::vector<bool> enabledChanges;
  int configChanges = 0;
};

TEST(AIFeatureGate, ForcedRefetchesDuringAFetchMakeOneFollowUpAndDropTheFirstResult) {
  Gate g;
  g.gate->activate();
  g.gate->activate();  // a second activation starts nothing
  ASSERT_EQ(g.count(), 1u);
  g.gate->refetch(true);
  g.gate->refetch(true);
  g.gate->refetch(false);  // unforced during a fetch: dropped
  EXPECT_EQ(g.count(), 1u);
  g.answer(0, enabledConfig(true));
  // The first answer is thrown away; the follow-up is running.
  EXPECT_EQ(g.count(), 2u);
  EXPECT_FALSE(g.gate->config());
  EXPECT_EQ(g.configChanges, 0);
  g.answer(1, enabledConfig(false));
  EXPECT_EQ(g.count(), 2u);
  ASSERT_TRUE(g.gate->config());
  EXPECT_FALSE(g.gate->config()->enabled);
  EXPECT_FALSE(g.gate->isEnabled());
  EXPECT_EQ(g.configChanges, 1);
  EXPECT_TRUE(g.enabledChanges.empty());
}

TEST(AIFeatureGate, ActivationsRefetchOnlyAfterSixHundredSeconds) {
  Gate g;
  g.gate->activate();
  g.answer(0, enabledConfig(true));
  EXPECT_TRUE(g.gate->isEnabled());
  g.clock.advance(599s);
  g.gate->applicationBecameActive();
  QCoreApplication::processEvents();
  EXPECT_EQ(g.count(), 1u);
  g.clock.advance(1s);
  g.gate->applicationBecameActive();
  QCoreApplication::processEvents();
  ASSERT_EQ(g.count(), 2u);
  // The fetch fails: the feature closes, with one change only, and the wait starts again.
  AIErrorBody busy;
  busy.error = QStringLiteral("service_busy");
  g.answer(1, std::unexpected(AIClientError::api(503, busy, 30)));
  EXPECT_FALSE(g.gate->config());
  EXPECT_FALSE(g.gate->isEnabled());
  EXPECT_EQ(g.enabledChanges, (std::vector<bool>{true, false}));
  g.gate->refetch(false);
  EXPECT_EQ(g.count(), 2u);
  // A clock set back counts as too soon.
  g.clock.set(g.clock.now() - 3600s);
  g.gate->refetch(false);
  EXPECT_EQ(g.count(), 2u);
  g.gate->refetch(true);
  EXPECT_EQ(g.count(), 3u);
  g.answer(2, std::unexpected(AIClientError::decode(QStringLiteral("not JSON"), std::nullopt)));
  EXPECT_EQ(g.enabledChanges.size(), 2u);  // already off: no second change
  EXPECT_EQ(g.configChanges, 3);
}

TEST(AIFeatureGate, SignInChangesForceARefetchButTheFirstStateDoesNot) {
  Gate g;
  AccountSource account;
  account.signedIn = true;
  g.gate->activate(&account, &AccountSource::changed, [&account] { return account.signedIn; });
  ASSERT_EQ(g.count(), 1u);
  g.answer(0, enabledConfig(true));
  account.publish(true);  // a profile refresh, still signed in
  QCoreApplication::processEvents();
  EXPECT_EQ(g.count(), 1u);
  account.publish(false);  // signed out
  QCoreApplication::processEvents();
  ASSERT_EQ(g.count(), 2u);
  g.answer(1, enabledConfig(false));
  EXPECT_FALSE(g.gate->isEnabled());
  account.publish(true);
  QCoreApplication::processEvents();
  ASSERT_EQ(g.count(), 3u);
  g.answer(2, enabledConfig(true));
  EXPECT_TRUE(g.gate->isEnabled());
}

TEST(AIFeatureGate, AGateReleasedDuringAFetchIgnoresItsResult) {
  Gate g;
  g.gate->activate();
  g.gate.reset();
  g.answer(0, enabledConfig(true));
  EXPECT_EQ(g.count(), 1u);
}

}  // namespace
}  // namespace kelvane

#include "ai_feature_gate_test.moc"
