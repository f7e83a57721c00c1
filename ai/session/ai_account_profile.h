// The signed-in account as the cloud image page follows it: the current profile (none when nobody
// is signed in) and a signal for every change of it. The program's source is the account session;
// tests give their own.
#pragma once

#include <QObject>
#include <QPointer>

#include <optional>

#include "account_records.h"

namespace kelvane {

class KVAccountSessionModel;

class AIAccountProfileSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual std::optional<KVAccountEntitlement> profile() const = 0;

 signals:
  void profileChanged();
};

// The account session's profile.
class AIAccountSessionProfile final : public AIAccountProfileSource {
  Q_OBJECT
 public:
  explicit AIAccountSessionProfile(KVAccountSessionModel& session, QObject* parent = nullptr);
  std::optional<KVAccountEntitlement> profile() const override;

 private:
  QPointer<KVAccountSessionModel> session_;
};

// Signed in: a profile that is not anonymous.
inline bool isSignedIn(const std::optional<KVAccountEntitlement>& profile) {
  return profile && !profile->isAnonymous();
}

}  // namespace kelvane
