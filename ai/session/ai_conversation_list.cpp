/*
 * Carries the list's actions to the view model and the store: what the page shows is changed by a
 * publication, while opening and deleting go through the store's coroutines. Those coroutines hold
 * the model by QPointer and take ids by value, because the page may close and the caller's
 * arguments may vanish while they wait. The sections are computed on each call from the store's
 * sessions and the last search results.
 */
#include "ai_conversation_list.h"

#include <QSet>
#include <QUrl>

#include <algorithm>

#include "ai_send_flow.h"
#include "ai_turn_display.h"
#include "l10n.h"

namespace kelvane {

using l10n::localizedString;

namespace {

QCoro::Task<> openSession(QPointer<AIImageViewModel> model, std::optional<QString> sessionId) {
  if (!model) co_return;
  QCoro::Task<> opened = model->store().openSession(std::move(sessionId));
  co_await std::move(opened);
}

}  // namespace

void updateSearchQuery(AIImageViewModel& model, const QString& text) {
  const QString before = model.published().searchQuery;
  model.publish([&](AIImageViewModel::Published& state) { state.searchQuery = text; });
  // Setting the same text again starts no new search.
  if (text != before) model.runSearch();
}

std::vector<std::pair<AIConversationGroup, std::vector<AIConversationMatch>>> conversationSections(
    const AIImageViewModel& model, const QDateTime& now) {
  const auto& found = model.published().searchResults;
  QSet<QString> foundIds;
  for (const AISessionInfo& session : found) foundIds.insert(session.sessionId);
  return groupSessions(searchSessions(model.store().sessions(), model.published().searchQuery, foundIds, found), now,
                       model.zone());
}

// For the open conversation the page's own running turn decides; for the others there is only the
// active turn named in their record.
bool sessionIsLive(const AIImageViewModel& model, const AISessionInfo& session) {
  const auto& open = model.store().currentSessionId();
  if (open && *open == session.sessionId) return runningTurnKey(model).has_value();
  return session.activeTurnId.has_value();
}

void selectSession(AIImageViewModel& model, const AISessionInfo& session) {
  // Choosing the open conversation again changes nothing, so its lightbox stays up too.
  if (model.store().currentSessionId() == session.sessionId) return;
  model.publish([](AIImageViewModel::Published& state) { state.lightbox.reset(); });
  // A QCoro task starts at once and runs on after its handle is destroyed, so dropping it here
  // does not cancel the opening.
  QCoro::Task<> task = openSession(QPointer(&model), session.sessionId);
  Q_UNUSED(task);
}

void startNewChat(AIImageViewModel& model) {
  clearComposerInput(model);
  model.vectorController().reset();
  model.publish([](AIImageViewModel::Published& state) {
    state.lightbox.reset();
    ++state.focusToken;
  });
  // After the changes above: the store then shows an empty conversation.
  QCoro::Task<> task = openSession(QPointer(&model), std::nullopt);
  Q_UNUSED(task);
}

QCoro::Task<> confirmDeleteSession(QPointer<AIImageViewModel> model, QString sessionId) {
  if (!model) co_return;
  // The dialog closes before the request goes out; the outcome is told by a toast.
  model->publish([](AIImageViewModel::Published& state) { state.modal.reset(); });
  QCoro::Task<bool> deleting = model->store().deleteSession(sessionId);
  const bool deleted = co_await std::move(deleting);
  if (!model) co_return;
  model->publish([&](AIImageViewModel::Published& state) {
    std::erase_if(state.searchResults, [&](const AISessionInfo& session) { return session.sessionId == sessionId; });
  });
  if (deleted)
    model->pushToast(AIToast::Kind::success, localizedString(QStringLiteral("desktop.aiimage.toast.deleted")),
                     AIImageViewModel::kToastShort);
  else
    model->pushToast(AIToast::Kind::error, localizedString(QStringLiteral("desktop.aiimage.toast.deleteFailed")),
                     AIImageViewModel::kToastLong);
}

void performToastAction(AIImageViewModel& model, const AIToast& toast) {
  model.publish([&](AIImageViewModel::Published& state) {
    std::erase_if(state.toasts, [&](const AIToast& shown) { return shown.id == toast.id; });
  });
  // An action without a local file reveals nothing; the toast is dismissed all the same.
  if (toast.action && toast.action->file.isLocalFile()) model.reveal({toast.action->file.toLocalFile()});
}

}  // namespace kelvane
