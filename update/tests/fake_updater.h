// A feed that answers what the test sets and a driver that keeps each round's handlers for the
// test to call, for tests of the updater service and of the update views.
#pragma once

#include <QString>
#include <QUrl>

#include <vector>

#include "update_installing.h"
#include "update_manifest.h"

namespace kelvane::test {

struct FakeFeed {
  int calls = 0;
  KVUpdateCheckResult next = KVUpdateManifest{};
  KVUpdateFeed feed() {
    return KVUpdateFeed{[this](QString, QString, QString) -> QCoro::Task<KVUpdateCheckResult> {
      ++calls;
      KVUpdateCheckResult answer = next;  // GCC 12 would move from the member
      co_return answer;
    }};
  }
};

struct Round {
  KVUpdateManifest manifest;
  QUrl source;
  KVRoundProgress progress;
  KVRoundVerifying verifying;
  KVRoundCompletion completion;
};

class FakeDriver : public KVUpdateInstalling {
 public:
  void beginRound(const KVUpdateManifest& manifest, const QUrl& source, KVRoundProgress progress,
                  KVRoundVerifying verifying, KVRoundCompletion completion) override {
    rounds.push_back({manifest, source, std::move(progress), std::move(verifying), std::move(completion)});
  }
  void cancelRound() override { ++cancels; }
  void applyAndRelaunch() override { ++applies; }
  KVInstallPlace installPlace() const override { return place; }
  std::vector<Round> rounds;
  int cancels = 0;
  int applies = 0;
  KVInstallPlace place;
};

inline KVUpdateManifest offer(const char* version, KVUpdatePolicy policy, bool forced = false) {
  KVUpdateManifest m;
  m.hasUpdate = true;
  m.version = QString::fromLatin1(version);
  m.updatePolicy = policy;
  m.isForced = forced;
  m.url = QStringLiteral("https://a.example/p.tar.gz");
  m.size = 1000;
  return m;
}

}  // namespace kelvane::test
