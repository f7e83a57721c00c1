/*
 * Holds no copy of the account: each read asks the session anew, and the session's change signal
 * is passed on as the profile's own.
 */
#include "ai_account_profile.h"

#include "account_session.h"

namespace kelvane {

AIAccountSessionProfile::AIAccountSessionProfile(KVAccountSessionModel& session, QObject* parent)
    : AIAccountProfileSource(parent), session_(&session) {
  connect(&session, &KVAccountSessionModel::accountChanged, this, &AIAccountProfileSource::profileChanged);
}

std::optional<KVAccountEntitlement> AIAccountSessionProfile::profile() const {
  return session_ ? session_->account() : std::nullopt;
}

}  // namespace kelvane
