/*
 * Runs the store's operations as coroutines and folds turn streams into the state the page draws.
 * The public coroutine methods only forward a weak pointer to the store and a copy of the client
 * to the matching flow. A send travels from placeholder through createTurn and promotePlaceholder
 * to follow, whose stream outputs land in handleStreamOutput; that updates the turn map, the
 * wallet and the reconnecting flag before it emits changed(). The flows share currentSessionId_,
 * turns_ and turnOrder_, so after a wait they check that the store still exists and, before
 * applying turn data, that it still concerns the open conversation.
 */
#include "ai_image_store.h"

#include <algorithm>

#include "ai_turn_records.h"

namespace kelvane {

// Depends on the numbering of turnStateIndex: 4 gives false, 5 to 8 give true, 9 gives false. A
// state outside the range counts as live, so openSession refreshes it and refreshTurn follows it.
// Reordering the states there means changing these bounds too.
bool isEndedTurnState(const QString& state) {
  const int index = turnStateIndex(state);
  return index >= 5 && index <= 8;
}

AITurnStreamer aiTurnStreamer(std::shared_ptr<const AISSEClient> client) {
  // The lambda holds its own shared pointer, so the client lives as long as a copy of this
  // streamer does.
  return [client](const QString& turnId, const std::optional<QString>& lastEventId,
                  std::function<void(const AISSEStreamOutput&)> sink) {
    return client->stream(turnId, lastEventId, std::move(sink));
  };
}

AISendFailure AISendFailure::from(const AIClientError& error) {
  if (error.kind == AIClientError::Kind::api) return {error.status, error.body};
  AIErrorBody body;
  body.error = QStringLiteral("generic");
  body.errorRef = error.requestID();
  return {0, std::move(body)};
}

// The flows: every argument by value, the store held through a QPointer and checked after every
// wait, the client's operations copied into the frame so that they outlive the store if need be.
struct AIImageStoreFlows {
  using Self = QPointer<AIImageStore>;

  static QCoro::Task<> loadSessions(Self self, AIImageClient client, std::optional<QString> query) {
    const AIResult<AISessionList> list = co_await client.sessions(AIImageStore::kSessionPage, std::nullopt, query);
    if (!self) co_return;
    if (list) {
      self->sessions_ = list->sessions;
      self->sessionsCursor_ = list->nextCursor;
      self->isOffline_ = false;
      // Only an unfiltered list may reach the disk copy. saveSessions deletes the turn files of
      // conversations it does not keep, so saving a search result would drop the offline turns of
      // those that did not match.
      if (!query || query->isEmpty()) self->cache_.saveSessions(list->sessions);
    } else if (list.error().kind == AIClientError::Kind::network) {
      self->isOffline_ = true;
      // The cached list fills an empty page only; a list already on screen stays when a reload
      // fails.
      if (self->sessions_.empty()) self->sessions_ = self->cache_.cachedSessions();
    } else {
      co_return;
    }
    emit self->changed();
  }

  // Streams stop and the turn maps are emptied before the request, so nothing of the previous
  // conversation stays on screen while the new one loads. With no id it ends there, and the next
  // send starts a new conversation.
  static QCoro::Task<> openSession(Self self, AIImageClient client, std::optional<QString> sessionId) {
    self->cancelAllSubscriptions();
    self->currentSessionId_ = sessionId;
    self->turns_.clear();
    self->turnInfos_.clear();
    self->turnOrder_.clear();
    emit self->changed();
    if (!sessionId) co_return;
    const QString id = *sessionId;
    const AIResult<AITurnList> list = co_await client.sessionTurns(id, AIImageStore::kTurnPage, std::nullopt);
    if (!self) co_return;
    std::vector<AITurnInfo> turns;
    if (list) {
      // The reply is turned round so that turnOrder_ runs from oldest to newest and later turns
      // can simply be appended. The cache receives this turned order, which is why cachedTurns
      // below is used without reversing.
      turns.assign(list->turns.rbegin(), list->turns.rend());
      // Saved before the check that the conversation is still open: a reply that comes too late to
      // be shown still refreshes the offline copy under its own id.
      self->cache_.saveTurns(turns, id);
      self->isOffline_ = false;
    } else {
      // Any failed request ends up here, not just a network one, and isOffline_ keeps its value.
      turns = self->cache_.cachedTurns(id);
    }
    // Another conversation was opened meanwhile: this one's turns are not shown.
    if (self->currentSessionId_ != sessionId) co_return;
    for (const AITurnInfo& turn : turns) {
      self->turnInfos_.insert_or_assign(turn.turnId, turn);
      self->turns_.insert_or_assign(turn.turnId, AITurnUIState::fromTurnInfo(turn, AITurnUIState{}, turn.lastEventId));
      self->turnOrder_.push_back(turn.turnId);
    }
    emit self->changed();
    for (const AITurnInfo& turn : turns) {
      if (isEndedTurnState(turn.state)) continue;
      // Tested on each round because refreshTurn waits, and during that wait the store may be
      // destroyed or another conversation opened. The loop walks a local copy, so changes to the
      // maps do not disturb it.
      if (!self || self->currentSessionId_ != sessionId) co_return;
      co_await refreshTurn(self, client, turn.turnId);
    }
  }

  static QCoro::Task<> refreshTurn(Self self, AIImageClient client, QString turnId) {
    // Read before the first wait, so the caller must pass a live store. The value is compared
    // after the wait to notice a change of conversation.
    const std::optional<QString> session = self->currentSessionId_;
    const AIResult<AITurnInfo> turn = co_await client.turn(turnId);
    // What arrives for a conversation that is no longer open is dropped, and its turn not followed.
    if (!self || self->currentSessionId_ != session) co_return;
    if (!turn) {
      // A failed fetch does not give the turn up: its stream can still deliver the state, and
      // reports notFound if the turn is gone.
      self->follow(turnId, std::nullopt);
      co_return;
    }
    self->turnInfos_.insert_or_assign(turnId, *turn);
    const auto previous = self->turns_.find(turnId);
    self->turns_.insert_or_assign(
        turnId, AITurnUIState::fromTurnInfo(*turn, previous == self->turns_.end() ? AITurnUIState{} : previous->second,
                                            turn->lastEventId));
    self->appendTurnKey(turnId);
    emit self->changed();
    if (!isEndedTurnState(turn->state)) self->follow(turnId, std::nullopt);
  }

  static QCoro::Task<bool> deleteSession(Self self, AIImageClient client, QString sessionId) {
    const AIResult<void> deleted = co_await client.deleteSession(sessionId);
    // If the service refused, the local copies stay untouched. If only the store is gone, the
    // service's answer is still returned.
    if (!deleted || !self) co_return deleted.has_value();
    self->cache_.removeSession(sessionId);
    std::erase_if(self->sessions_, [&](const AISessionInfo& session) { return session.sessionId == sessionId; });
    emit self->changed();
    if (self->currentSessionId_ == sessionId) co_await openSession(self, client, std::nullopt);
    co_return true;
  }

  static QCoro::Task<bool> send(Self self, AIImageClient client, AITurnDraft draft, QString locale) {
    self->lastSendFailure_.reset();
    self->lastCreatedTurnId_.reset();
    // Marks this send, so that its reply can tell whether the placeholder still belongs to it; see
    // placeholderIsCurrent.
    const qint64 generation = ++self->localGeneration_;
    self->turns_.insert_or_assign(AIImageStore::kLocalKey, AITurnUIState{});
    // A failed earlier send may have left its placeholder behind. Removing the key before
    // appending keeps it in the order once, at the end.
    std::erase(self->turnOrder_, AIImageStore::kLocalKey);
    self->turnOrder_.push_back(AIImageStore::kLocalKey);
    emit self->changed();

    AICreateTurnRequest request;
    request.clientTurnId = newClientTurnId();
    request.sessionId = self->currentSessionId_;
    request.mode = draft.mode;
    request.text = draft.text;
    request.refs = draft.refs;
    request.params = draft.params;
    request.templateInput = draft.templateInput;
    request.againOf = draft.againOf;
    request.locale = locale;
    request.vectorAck = draft.vectorAck;
    const AIResult<AICreateTurnResponse> created = co_await client.createTurn(request);
    if (!self) co_return created.has_value();

    if (created) {
      self->lastCreatedTurnId_ = created->turnId;
      // Done before the placeholder check, because the balance concerns the account and holds even
      // when the user has moved to another conversation.
      if (self->wallet_ && created->balance) self->wallet_->setBalance(created->balance);
      if (self->placeholderIsCurrent(generation)) {
        const AITurnUIState state = self->turns_.at(AIImageStore::kLocalKey).applyUpdate(AITurnCreated{*created});
        self->promotePlaceholder(created->turnId, state);
        // Must come before follow, which captures currentSessionId_ and drops output once it
        // differs. For a new conversation, following first would capture none, and setting the id
        // afterwards would silence the stream.
        if (!self->currentSessionId_) self->currentSessionId_ = created->sessionId;
        emit self->changed();
        self->follow(created->turnId, std::nullopt);
      } else {
        emit self->changed();
      }
      co_return true;
    }

    const AISendFailure failure = AISendFailure::from(created.error());
    self->lastSendFailure_ = failure;
    if (!self->placeholderIsCurrent(generation)) {
      emit self->changed();
      co_return false;
    }
    // Computed from the placeholder but not stored yet, since the branches below may remove the
    // placeholder instead.
    const AITurnUIState failed =
        self->turns_.at(AIImageStore::kLocalKey).applyUpdate(AITurnSendFailed{failure.status, failure.body});
    if (failure.body.error == QLatin1String("turn_in_progress") && failure.body.activeTurnId) {
      // The conversation is busy: the running turn takes the placeholder's place.
      self->removePlaceholder();
      emit self->changed();
      co_await refreshTurn(self, client, *failure.body.activeTurnId);
      co_return false;
    }
    // A placeholder that still looks active would wait for a stream that was never started, so it
    // goes. Other failures stay visible under the local key until the next send replaces them or
    // the turns are cleared.
    if (isActivePhase(failed.phase) || failed.phase == AITurnPhase::dismissed)
      self->removePlaceholder();
    else
      self->turns_.insert_or_assign(AIImageStore::kLocalKey, failed);
    emit self->changed();
    co_return false;
  }
};

AIImageStore::AIImageStore(AIImageClient client, AITurnStreamer streamer, AIImageCache& cache, AIWalletStore* wallet,
                           const Clock& clock, QObject* parent)
    : QObject(parent),
      client_(std::move(client)),
      streamer_(std::move(streamer)),
      cache_(cache),
      wallet_(wallet),
      clock_(clock) {}

// Does the stopping itself instead of calling cancelAllSubscriptions, which would emit changed()
// from a store under destruction.
AIImageStore::~AIImageStore() {
  for (auto& [turnId, subscription] : subscriptions_) {
    *subscription.cancelled = true;
    if (subscription.handle) subscription.handle->stop();
  }
}

std::vector<QString> AIImageStore::followedTurns() const {
  std::vector<QString> ids;
  for (const auto& [turnId, subscription] : subscriptions_) ids.push_back(turnId);
  return ids;
}

void AIImageStore::clearToast() {
  if (!toast_) return;
  toast_.reset();
  emit changed();
}

QCoro::Task<> AIImageStore::loadSessions(std::optional<QString> query) {
  return AIImageStoreFlows::loadSessions(QPointer(this), client_, std::move(query));
}

QCoro::Task<> AIImageStore::openSession(std::optional<QString> sessionId) {
  return AIImageStoreFlows::openSession(QPointer(this), client_, std::move(sessionId));
}

QCoro::Task<> AIImageStore::refreshTurn(QString turnId) {
  return AIImageStoreFlows::refreshTurn(QPointer(this), client_, std::move(turnId));
}

QCoro::Task<bool> AIImageStore::deleteSession(QString sessionId) {
  return AIImageStoreFlows::deleteSession(QPointer(this), client_, std::move(sessionId));
}

QCoro::Task<bool> AIImageStore::send(AITurnDraft draft, QString locale) {
  return AIImageStoreFlows::send(QPointer(this), client_, std::move(draft), std::move(locale));
}

// Changes the drawable states only; the records in turnInfos_ keep the image they had. One
// changed() covers all replaced slots, and none is emitted when no slot holds the image.
void AIImageStore::updateImage(const AIImageInfo& image) {
  bool any = false;
  for (auto& [key, state] : turns_) {
    auto holds = [&](const AISlotUI& slot) { return slot.image && slot.image->imageId == image.imageId; };
    if (std::ranges::none_of(state.imageSlots, holds)) continue;
    for (AISlotUI& slot : state.imageSlots)
      if (holds(slot)) slot.image = image;
    any = true;
  }
  if (any) emit changed();
}

// Each flag is set before its stream is stopped, so output arriving during stop() is already
// ignored. The turns keep their own reconnecting marks, hence the direct reset of isReconnecting_
// instead of a recount.
void AIImageStore::cancelAllSubscriptions() {
  for (auto& [turnId, subscription] : subscriptions_) {
    *subscription.cancelled = true;
    if (subscription.handle) subscription.handle->stop();
  }
  subscriptions_.clear();
  isReconnecting_ = false;
  emit changed();
}

void AIImageStore::reset() {
  clearAccountState([this] { cache_.clearAll(); });
}

void AIImageStore::adoptAccount(const QString& phoneMask) {
  // The cache was emptied for this account: what the store shows belonged to the previous one.
  if (cache_.adoptOwner(aiCacheOwnerKey(phoneMask))) clearAccountState([] {});
}

// localGeneration_ is deliberately not among the cleared fields. If it restarted, a send numbered
// 1 from before and a new send numbered 1 could be confused, and the old reply would promote the
// new placeholder.
void AIImageStore::clearAccountState(const std::function<void()>& clearCache) {
  cancelAllSubscriptions();
  sessions_.clear();
  sessionsCursor_.reset();
  currentSessionId_.reset();
  turns_.clear();
  turnInfos_.clear();
  turnOrder_.clear();
  clearCache();
  if (wallet_) wallet_->reset();
  emit changed();
}

// Both halves are needed. If send 1 is overtaken by send 2, the reply to 1 finds a placeholder,
// but 1 is not 2, so it leaves it alone. If the conversation was switched instead, the number
// still matches but the key is gone from turns_.
bool AIImageStore::placeholderIsCurrent(qint64 generation) const {
  return generation == localGeneration_ && turns_.contains(kLocalKey);
}

void AIImageStore::removePlaceholder() {
  turns_.erase(kLocalKey);
  std::erase(turnOrder_, kLocalKey);
}

// Overwrites the key in place, so the turn keeps its position in the list when it receives its
// real id.
void AIImageStore::promotePlaceholder(const QString& turnId, AITurnUIState state) {
  turns_.erase(kLocalKey);
  turns_.insert_or_assign(turnId, std::move(state));
  const auto local = std::ranges::find(turnOrder_, kLocalKey);
  if (local != turnOrder_.end())
    *local = turnId;
  else
    turnOrder_.push_back(turnId);
}

void AIImageStore::appendTurnKey(const QString& key) {
  if (std::ranges::find(turnOrder_, key) == turnOrder_.end()) turnOrder_.push_back(key);
}

void AIImageStore::follow(const QString& turnId, std::optional<QString> lastEventId) {
  if (auto it = subscriptions_.find(turnId); it != subscriptions_.end()) {
    *it->second.cancelled = true;
    if (it->second.handle) it->second.handle->stop();
  }
  // Each subscription gets a fresh flag. Late output of a replaced stream sees its own flag set
  // and is dropped, while the new stream's flag stays false.
  auto cancelled = std::make_shared<bool>(false);
  // The entry is in place before the stream starts, so that an output told at once finds it.
  Subscription& subscription =
      subscriptions_.insert_or_assign(turnId, Subscription{std::nullopt, cancelled}).first->second;
  const QPointer<AIImageStore> self(this);
  const std::optional<QString> session = currentSessionId_;
  subscription.handle =
      streamer_(turnId, lastEventId, [self, cancelled, turnId, session](const AISSEStreamOutput& output) {
        if (!self || *cancelled || self->currentSessionId_ != session) return;
        self->handleStreamOutput(output, turnId);
      });
}

// Builds the new state from a copy of the old one and writes it back once at the end, because
// stampVectorProgress and the wallet need both versions to compare.
void AIImageStore::handleStreamOutput(const AISSEStreamOutput& output, const QString& turnId) {
  const auto found = turns_.find(turnId);
  const bool seen = found != turns_.end();
  const AITurnUIState previous = seen ? found->second : AITurnUIState{};
  AITurnUIState next = previous;
  if (const auto* event = std::get_if<AITurnEvent>(&output)) {
    next = previous.apply(*event);
    if (const auto* snapshot = std::get_if<AIEvSnapshot>(&event->payload))
      turnInfos_.insert_or_assign(turnId, snapshot->turn);
    next = next.stampVectorProgress(previous, clock_.now());
    // The image and conversation id are passed by value, so the download depends neither on this
    // event nor on the conversation staying open.
    if (const auto* completed = std::get_if<AIEvImageCompleted>(&event->payload);
        completed && completed->image.kind == QLatin1String("vector")) {
      // Not awaited: the files arrive in the cache whenever they do.
      QCoro::Task<> prefetch = cache_.prefetchVectorFiles(completed->image, currentSessionId_);
      Q_UNUSED(prefetch);
    }
  } else if (const auto* state = std::get_if<AISSEConnectionState>(&output)) {
    switch (state->kind) {
      case AISSEConnectionState::Kind::connecting: break;
      case AISSEConnectionState::Kind::connected: next.reconnecting = false; break;
      case AISSEConnectionState::Kind::resumed:
        next.reconnecting = false;
        toast_ = AIStoreToast::reconnected;
        break;
      case AISSEConnectionState::Kind::reconnecting:
        // A finished turn has nothing left to wait for, so a dropped connection does not mark it.
        if (isActivePhase(previous.phase)) next.reconnecting = true;
        break;
    }
  } else {
    switch (std::get<AISSEEndReason>(output)) {
      case AISSEEndReason::unauthorized:
        next.errorCode = QStringLiteral("unauthorized");
        toast_ = AIStoreToast::loginRequired;
        break;
      case AISSEEndReason::notFound:
        // Only a turn still in progress becomes failed; a finished one keeps its result when its
        // stream no longer exists.
        if (isActivePhase(previous.phase)) {
          next.phase = AITurnPhase::failed;
          next.errorCode = QStringLiteral("generic");
          next.reconnecting = false;
        }
        break;
      case AISSEEndReason::terminal:
      case AISSEEndReason::cancelled: break;
    }
  }
  turns_.insert_or_assign(turnId, next);
  appendTurnKey(turnId);
  // A turn that was not in the map is passed as none rather than as a default state, so the wallet
  // can tell a first sighting from a change.
  if (wallet_) wallet_->applyTurnChange(seen ? std::optional<AITurnUIState>(previous) : std::nullopt, next);
  updateReconnecting();
  emit changed();
}

// Recounts over the turns because one stream's recovery says nothing about the others: with two
// active turns reconnecting, the flag stays true until both have recovered or ended. A mark left
// on an ended turn does not count.
void AIImageStore::updateReconnecting() {
  isReconnecting_ = std::ranges::any_of(
      turns_, [](const auto& item) { return item.second.reconnecting && isActivePhase(item.second.phase); });
}

}  // namespace kelvane
