// The operations behind the conversation list beside the chat: the search text with its delayed
// search on the service, the day sections, the live dot of a row, opening a conversation,
// starting a new one, deleting one, and the action button of a toast. GUI thread only.
#pragma once

#include <QDateTime>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <utility>
#include <vector>

#include "ai_image_view_model.h"
#include "rules.h"

namespace kelvane {

// A changed text restarts the search (an empty one clears the results at once).
void updateSearchQuery(AIImageViewModel& model, const QString& text);
// The store's sessions and the service's found ones, matched against the search text and grouped
// by day in the page's zone.
std::vector<std::pair<AIConversationGroup, std::vector<AIConversationMatch>>> conversationSections(
    const AIImageViewModel& model, const QDateTime& now);
bool sessionIsLive(const AIImageViewModel& model, const AISessionInfo& session);
void selectSession(AIImageViewModel& model, const AISessionInfo& session);
void startNewChat(AIImageViewModel& model);
QCoro::Task<> confirmDeleteSession(QPointer<AIImageViewModel> model, QString sessionId);
void performToastAction(AIImageViewModel& model, const AIToast& toast);

}  // namespace kelvane
