// The cached enabled state and the status records, in virtual time over the fake integration.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "desktop_testing.h"
#include "finder_extension_status.h"
#include "preferences.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

class ElectionCache : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.apply();
    program_ = home_.at(QStringLiteral("Apps/kelvane"));
    for (const QString& file : {program_, home_.at(QStringLiteral("Apps/kelvane-finder"))}) {
      QDir().mkpath(home_.at(QStringLiteral("Apps")));
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    fake_.installed = {FileManager::nemo};
    KVFinderSyncRegistrar::Environment environment;
    environment.integration = fake_.integration();
    environment.programPath = program_;
    environment.nonCanonical = [](const QString&) { return false; };
    environment.clock = &clock_;
    environment.pause = [this](std::chrono::milliseconds step) { clock_.advance(step); };
    registrar_.emplace(std::move(environment));
    cache_.emplace(*registrar_, clock_, [this](std::function<void()> work) { submitted_.push_back(std::move(work)); });
  }

  // Runs the refreshes handed to the worker so far.
  void runSubmitted() {
    auto work = std::move(submitted_);
    submitted_.clear();
    for (auto& w : work) w();
  }
  // Another copy's entry holds the scheme's default.
  void electGhost() {
    std::erase_if(fake_.files, [](const ManagedFile& f) { return !f.manager; });
    fake_.files.push_back(
        ManagedFile{FakeFileManagerIntegration::entryFile(), std::nullopt, QStringLiteral("/old/kelvane"), true, {}});
    fake_.defaultFile = FakeFileManagerIntegration::entryFile();
  }
  void electOwn() {
    fake_.files.push_back(ManagedFile{FakeFileManagerIntegration::entryFile(), std::nullopt, program_, true, {}});
    fake_.defaultFile = FakeFileManagerIntegration::entryFile();
  }

  test::TemporaryHome home_;
  QString program_;
  FakeFileManagerIntegration fake_;
  VirtualClock clock_{WallTime{} + std::chrono::hours(1000)};
  std::optional<KVFinderSyncRegistrar> registrar_;
  std::optional<KVFinderExtElectionCache> cache_;
  std::vector<std::function<void()>> submitted_;
};

TEST_F(ElectionCache, AnswersAtOnceAndRefreshesOneAtATimeEvery1_8Seconds) {
  electOwn();
  // The first answer is false and starts the first refresh; calls meanwhile start none, however
  // much time passes.
  EXPECT_FALSE(cache_->isEnabled());
  EXPECT_EQ(submitted_.size(), 1u);
  clock_.advance(1h);
  EXPECT_FALSE(cache_->isEnabled());
  EXPECT_EQ(submitted_.size(), 1u);
  runSubmitted();

  // The stored answer holds for 1.8 s without another listing.
  const int listings = fake_.listings;
  EXPECT_TRUE(cache_->isEnabled());
  clock_.advance(1799ms);
  EXPECT_TRUE(cache_->isEnabled());
  EXPECT_TRUE(submitted_.empty());
  EXPECT_EQ(fake_.listings, listings);
  clock_.advance(1ms);
  EXPECT_TRUE(cache_->isEnabled());
  EXPECT_EQ(submitted_.size(), 1u);

  // The next refresh sees the election gone; nothing elected means false, and no reconciling.
  fake_.defaultFile.clear();
  runSubmitted();
  EXPECT_FALSE(cache_->isEnabled());
  EXPECT_EQ(fake_.writes, 0);
}

TEST_F(ElectionCache, HealsAnElectionOnAnotherCopyAtMostEvery30Seconds) {
  electGhost();
  cache_->isEnabled();
  runSubmitted();
  // The heal reconciled: our files written, the ghost's entry replaced and ours elected.
  EXPECT_TRUE(cache_->isEnabled());
  const int writes = fake_.writes;
  EXPECT_GT(writes, 0);

  // Another copy takes the default again within 30 s: the cache says false and does not heal.
  electGhost();
  clock_.advance(1800ms);
  cache_->isEnabled();
  runSubmitted();
  EXPECT_FALSE(cache_->isEnabled());
  EXPECT_EQ(fake_.writes, writes);
  clock_.advance(26s);
  cache_->isEnabled();
  runSubmitted();
  EXPECT_FALSE(cache_->isEnabled());
  EXPECT_EQ(fake_.writes, writes);

  // 30 s after the first heal the next refresh heals again.
  clock_.advance(2200ms);
  cache_->isEnabled();
  runSubmitted();
  EXPECT_TRUE(cache_->isEnabled());
  EXPECT_GT(fake_.writes, writes);
}

TEST_F(ElectionCache, StatusAsksTheCacheOnlyWhileTheIntegrationIsIncomplete) {
  const auto status = KVFinderExtensionStatus::live(*registrar_, *cache_);
  EXPECT_TRUE(status.hasExtension());
  EXPECT_FALSE(status.isEnabled());
  EXPECT_EQ(submitted_.size(), 1u);
  runSubmitted();

  ASSERT_EQ(registrar_->oneClickEnable(), KVFinderSyncRegistrar::EnableOutcome::enabled);
  clock_.advance(1h);
  EXPECT_TRUE(status.isEnabled());
  EXPECT_TRUE(submitted_.empty());

  fake_.installed.clear();
  EXPECT_FALSE(status.hasExtension());
}

TEST(OnboardingState, IsDoneOnlyAfterMarkDone) {
  test::TemporaryHome home;
  home.apply();
  const auto state = KVOnboardingState::live();
  EXPECT_FALSE(state.isDone());
  state.markDone();
  EXPECT_TRUE(state.isDone());
  EXPECT_EQ(Preferences::standard().boolean(QStringLiteral("ai.kelvane.onboardingDone.v1")), true);
}

}  // namespace
}  // namespace kelvane
