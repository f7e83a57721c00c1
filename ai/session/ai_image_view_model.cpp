/*
 * Holds the page's state and the services its operations share. publish() applies a change to the
 * state, keeps the slash menu in step with the draft and emits changed(); signals of the store,
 * wallet, gate and vectorisation controller are passed on as that same signal. Toasts and searches
 * go on after the call that starts them, so each leaves a handle here, a timer id or a cancel
 * token, which the destructor cancels. Their late steps test a QPointer before they touch the
 * model.
 */
#include "ai_image_view_model.h"

#include <algorithm>
#include <mutex>

#include "announce.h"
#include "file_manager.h"
#include "preferences.h"
#include "rules.h"
#include "text_units.h"

namespace kelvane {

// The id joins the sheet's kind with one field of its payload, so saving another image gives
// another id. Portrait ignores its refIds: two portrait sheets with different references share one
// id. std::visit needs an overload for each alternative, so a new sheet kind without one does not
// compile.
QString AIModal::id() const {
  struct Ids {
    QString operator()(const Save& save) const { return QStringLiteral("save:") + save.image.imageId; }
    QString operator()(const Report& report) const { return QStringLiteral("report:") + report.imageId; }
    QString operator()(const Portrait&) const { return QStringLiteral("portrait"); }
    QString operator()(const DeleteSession& del) const { return QStringLiteral("delete:") + del.session.sessionId; }
    QString operator()(const VectorConfirm& confirm) const {
      return QStringLiteral("vectorConfirm:") + confirm.request.keyPrefix;
    }
    QString operator()(const ServiceInfo&) const { return QStringLiteral("serviceInfo"); }
    QString operator()(const WithdrawCrossBorder&) const { return QStringLiteral("withdrawCrossBorder"); }
  };
  return std::visit(Ids{}, sheet);
}

QString installIdentifier() {
  static const QString key = QStringLiteral("ai.kelvane.aiimage.installId.v1");
  static std::mutex lock;
  // The lock spans both the read and the write; otherwise two threads on a first run could each
  // make an id, and one would return a value that is then overwritten.
  std::lock_guard guard(lock);
  Preferences preferences = Preferences::standard();
  if (auto stored = preferences.string(key); stored && !stored->isEmpty()) return *stored;
  const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
  preferences.setString(key, made);
  return made;
}

namespace {

// The program's event stream client: the live transport over the network module, the shared
// network monitor, and the numbers of the page.
std::shared_ptr<const AISSEClient> programStreamClient() {
  AISSEClient::Options options;
  options.watchdogInterval = 45;
  options.watchdogTick = 1;
  options.backoffSchedule = {1, 2, 4, 8, 15};
  return std::make_shared<const AISSEClient>(std::move(options));
}

}  // namespace

// The coroutine outlives the call that starts it, so it is static and takes its arguments by
// value, with the model as a QPointer to test after each wait.
struct AIImageViewModelFlows {
  static QCoro::Task<> search(QPointer<AIImageViewModel> self, AIImageClient client, Scheduler* scheduler,
                              KVCancelToken token, QString query) {
    co_await pause(*scheduler, AIImageViewModel::kSearchDelay, token);
    if (!self || token.cancelled()) co_return;
    const AIResult<AISessionList> found = co_await client.sessions(AIImageViewModel::kSearchPage, std::nullopt, query);
    if (!self || token.cancelled()) co_return;
    // The token covers a newer runSearch(); this test covers a searchQuery edited without one so
    // far. Both sides are trimmed, so a trailing blank typed meanwhile does not discard the
    // answer.
    if (text::trimmedWhitespaceAndNewlines(self->published_.searchQuery) != query) co_return;
    self->publish([&](AIImageViewModel::Published& state) {
      // A failed request empties the list, so results of an earlier query do not stand under the
      // new one.
      state.searchResults = found ? found->sessions : std::vector<AISessionInfo>{};
    });
  }
};

AIImageViewModel::AIImageViewModel(Parts parts, QObject* parent)
    : QObject(parent),
      vectorController_(std::make_unique<AIVectorController>()),
      gate_(parts.gate ? parts.gate : &AIImageFeatureGate::shared()),
      client_(std::move(parts.client)),
      wallet_(std::make_unique<AIWalletStore>(client_)),
      sse_(parts.streamer ? nullptr : programStreamClient()),
      clock_(parts.clock ? *parts.clock : Clock::system()),
      scheduler_(parts.scheduler ? *parts.scheduler : Scheduler::system()),
      account_(parts.account),
      zone_(parts.zone ? *parts.zone : QTimeZone::systemTimeZone()),
      reveal_(parts.reveal ? std::move(parts.reveal) : [](const QStringList& paths) { revealInFileManager(paths); }),
      announce_(parts.announce ? std::move(parts.announce)
                               : [](const QString& text) { ui::announceAccessibilityText(text); }) {
  AIImageCache& cache = parts.cache ? *parts.cache : AIImageCache::shared();
  // Made in the body because store_ is declared before clock_: in the initialiser list clock_
  // would not be bound yet.
  store_ = std::make_unique<AIImageStore>(client_, parts.streamer ? std::move(*parts.streamer) : aiTurnStreamer(sse_),
                                          cache, wallet_.get(), clock_);
  // Forwarding, in this order: store, wallet, gate, vectorisation. The connections end with this
  // object, so nothing is forwarded after it is gone.
  auto tell = [this] { emit changed(); };
  cancellables_.push_back(connect(store_.get(), &AIImageStore::changed, this, tell));
  forwarded_.push_back(store_.get());
  cancellables_.push_back(connect(wallet_.get(), &AIWalletStore::changed, this, tell));
  forwarded_.push_back(wallet_.get());
  cancellables_.push_back(connect(gate_, &AIImageFeatureGate::configChanged, this, tell));
  // The gate has two signals to forward but is one source, so it enters forwarded_ once.
  cancellables_.push_back(connect(gate_, &AIImageFeatureGate::enabledChanged, this, tell));
  forwarded_.push_back(gate_);
  cancellables_.push_back(connect(vectorController_.get(), &AIVectorController::changed, this, tell));
  forwarded_.push_back(vectorController_.get());
}

// Runs before the members go, so a signal sent while they are destroyed no longer reaches this
// object.
AIImageViewModel::~AIImageViewModel() {
  if (searchToken_) searchToken_->cancel();
  for (const Scheduler::TaskId id : toastTimers_) scheduler_.cancel(id);
  for (const auto& connection : cancellables_) disconnect(connection);
}

AIImageViewModel& AIImageViewModel::shared() {
  static AIImageViewModel* model = [] {
    Parts parts;
    parts.gate = &AIImageFeatureGate::shared();
    parts.client = AIImageClient::live();
    return new AIImageViewModel(std::move(parts));
  }();
  return *model;
}

void AIImageViewModel::publish(const std::function<void(Published&)>& change) {
  const std::optional<QString> queryBefore = slashQuery(published_.composer.text);
  change(published_);
  // The draft observer: a slash query that appears, goes or changes puts the menu's highlight back
  // on the first row, and once the query is gone a dismissed menu may show again.
  if (const std::optional<QString> query = slashQuery(published_.composer.text); query != queryBefore) {
    published_.slashIndex = 0;
    if (!query) published_.slashDismissed = false;
  }
  // Sent even when the change left the state as it was; runSearch() therefore tests for results
  // before it clears them.
  emit changed();
}

void AIImageViewModel::pushToast(AIToast::Kind kind, const QString& text, std::chrono::milliseconds duration) {
  AIToast toast;
  toast.id = QUuid::createUuid();
  toast.kind = kind;
  toast.text = text;
  const QUuid id = toast.id;
  publish([&](Published& state) {
    state.toasts.push_back(std::move(toast));
    // With three toasts shown a fourth makes four, and the range from begin to end - 3 is just the
    // oldest.
    if (state.toasts.size() > kMaxToasts)
      state.toasts.erase(state.toasts.begin(), state.toasts.end() - static_cast<std::ptrdiff_t>(kMaxToasts));
  });
  const QPointer<AIImageViewModel> self(this);
  // The task needs its own id to leave toastTimers_, but the id exists only once schedule() has
  // returned; this shared cell is filled then and read when the timer fires.
  auto timer = std::make_shared<Scheduler::TaskId>(0);
  *timer = scheduler_.schedule(duration, [self, id, timer] {
    if (!self) return;
    std::erase(self->toastTimers_, *timer);
    // A toast pushed out by the limit leaves its timer running; that timer ends here without a
    // needless changed().
    if (std::ranges::none_of(self->published_.toasts, [&](const AIToast& shown) { return shown.id == id; })) return;
    self->publish(
        [&](Published& state) { std::erase_if(state.toasts, [&](const AIToast& shown) { return shown.id == id; }); });
  });
  toastTimers_.push_back(*timer);
}

qint64 AIImageViewModel::drawElapsed(const QString& turnKey, WallTime now) const {
  const auto start = published_.drawStarts.find(turnKey);
  if (start == published_.drawStarts.end()) return 0;
  // The cast cuts towards zero, so 2.9 s gives 2. A clock set back makes the difference negative,
  // which the next line turns into 0.
  const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(now - start->second).count();
  return seconds < 1 ? 0 : seconds;
}

void AIImageViewModel::runSearch() {
  // A search still in its 300 ms pause ends without a request, so letters typed quickly lead to
  // one query, the last.
  if (searchToken_) searchToken_->cancel();
  searchToken_.reset();
  const QString query = text::trimmedWhitespaceAndNewlines(published_.searchQuery);
  if (query.isEmpty()) {
    if (!published_.searchResults.empty()) publish([](Published& state) { state.searchResults.clear(); });
    return;
  }
  searchToken_ = KVCancelToken();
  // QCoro starts the coroutine at once and lets it run on after the Task is dropped; stopping it
  // goes through the token.
  QCoro::Task<> task = AIImageViewModelFlows::search(QPointer(this), client_, &scheduler_, *searchToken_, query);
  Q_UNUSED(task);
}

void AIImageViewModel::accountChanged(const std::optional<QString>& phoneMask) {
  // A missing or blank mask counts as signed out. Only the test trims; the mask is adopted exactly
  // as given.
  if (!phoneMask || phoneMask->trimmed().isEmpty()) {
    store_->reset();
    return;
  }
  store_->adoptAccount(*phoneMask);
}

}  // namespace kelvane
