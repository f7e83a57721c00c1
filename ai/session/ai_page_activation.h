// What changes on the page because something else changed: a new configuration (quota, consent
// flags, default ratio, a refresh), the turns of the store (drawing start times, the notices and
// announcements of a turn that stops running, the list reloaded after a finished one), the store's
// toast signal and the signed-in account (everything account-bound cleared). Also the page's
// refresh, which loads the catalog (once per version), the wallet and, once per account, the
// conversation list. The handlers run from the event loop; GUI thread only.
#pragma once

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <map>
#include <optional>

#include "ai_image_view_model.h"
#include "cancel_token.h"

namespace kelvane {

// `token`: the caller's stop; once it is cancelled the refresh starts no further step (the page
// cancels its refresh when it leaves the screen).
QCoro::Task<> refresh(QPointer<AIImageViewModel> model, KVCancelToken token = {});
QCoro::Task<> loadCatalog(QPointer<AIImageViewModel> model);

void configDidChange(AIImageViewModel& model, const std::optional<AIConfig>& config);
void turnsDidChange(AIImageViewModel& model, const std::map<QString, AITurnUIState>& turns);
void storeToastDidChange(AIImageViewModel& model, const std::optional<AIStoreToast>& toast);
// `phoneMask`: the signed-in profile's, none when signed out.
void accountDidChange(AIImageViewModel& model, const std::optional<QString>& phoneMask);

}  // namespace kelvane
