/*
 * Keeps the language rows of the settings pane, their download activity and the one preparation
 * request that may be active. load() fills and sorts the rows once, and refresh() later updates
 * their states in place. A download starts as a request, whose events come back through handle()
 * and turn into row activity. Rows whose languages may still be installing are watched, and a
 * single polling coroutine refreshes until none is left. Work that waits holds a guarded pointer,
 * since the model may go meanwhile.
 */
#include "system_settings_model.h"

#include <QCollator>
#include <QGuiApplication>
#include <QLocale>
#include <QSysInfo>

#include <algorithm>

#include "engine_selector.h"
#include "l10n.h"
#include "preferences.h"
#include "scheduler_delay.h"
#include "translate_model.h"

namespace kelvane {
namespace {

using Kind = TranslatePrepareEvent::Kind;

// Refreshes every 2 s while rows are watched; ends when none is left, the model goes or the
// polling is cancelled.
QCoro::Task<> pollRows(QPointer<SystemTranslateSettingsModel> model, Scheduler* scheduler, TranslateCancel cancel,
                       std::function<void()> ended) {
  for (;;) {
    if (cancel->cancelled()) co_return;
    co_await afterDelay(*scheduler, SystemTranslateSettingsModel::kPollInterval);
    if (!model || cancel->cancelled()) co_return;
    // The set is emptied by refresh() as languages become installed. Reporting the end lets the
    // next watch() start a new loop.
    if (model->watching().isEmpty()) {
      ended();
      co_return;
    }
    // Awaited, so the next 2 s begin after the answer and the loop's own refreshes do not overlap.
    co_await model->refresh();
  }
}

}  // namespace

SystemTranslateSettingsModel::Services SystemTranslateSettingsModel::Services::live() {
  Services s;
  s.service = systemTranslationService();
  s.scheduler = &Scheduler::system();
  s.savedTarget = [] { return savedScreenshotTargetLanguage(Preferences::standard()); };
  s.preferredLanguages = [] { return preferredLanguageIdentifiers(); };
  s.displayLocale = [] { return l10n::appLanguageCode(); };
  s.log = [](KVLogLevel level, const QString& message) { appLog(level, message, QStringLiteral("screenshot")); };
  return s;
}

SystemTranslateSettingsModel::SystemTranslateSettingsModel(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  // The states may have changed while another program was in front.
  if (qApp)
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive && !loading_) refresh();
    });
}

SystemTranslateSettingsModel::~SystemTranslateSettingsModel() {
  // The polling coroutine may be asleep now. When it wakes it finds the model gone or its token
  // cancelled and ends.
  if (poll_) poll_->cancel();
}

void SystemTranslateSettingsModel::log(KVLogLevel level, const QString& message) const {
  if (services_.log) services_.log(level, message);
}

QCoro::Task<> SystemTranslateSettingsModel::load() {
  const QPointer<SystemTranslateSettingsModel> self(this);
  // Copied into the frame, because the service is used again after a wait in which the model may
  // have been destroyed.
  const Services s = services_;
  std::optional<QString> saved = s.savedTarget ? s.savedTarget() : std::nullopt;
  if (saved && saved->isEmpty()) saved.reset();
  QStringList preferred = s.preferredLanguages ? s.preferredLanguages() : QStringList();
  const std::optional<KVLanguage> target =
      co_await systemTranslateDefaultTarget(*s.service, std::move(saved), std::move(preferred));
  const QList<KVSystemTranslateLanguage> loaded = co_await systemTranslateLanguages(*s.service, target);
  if (!self) co_return;
  defaultTarget_ = target;
  // The default target and the supported languages must be in place before the sort, since
  // sortsBefore() reads both.
  supported_.clear();
  for (const KVSystemTranslateLanguage& row : loaded) supported_.append(row.language);
  QList<KVSystemTranslateLanguage> sorted = loaded;
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [this](const KVSystemTranslateLanguage& a, const KVSystemTranslateLanguage& b) { return sortsBefore(a, b); });
  rows_ = sorted;
  emit rowsChanged();
  // Cleared after the rows are set, so a listener to the loading signal finds the finished list.
  loading_ = false;
  emit loadingChanged();
}

QCoro::Task<> SystemTranslateSettingsModel::refresh() {
  const QPointer<SystemTranslateSettingsModel> self(this);
  const std::shared_ptr<SystemTranslation> service = services_.service;
  const std::optional<KVLanguage> target = defaultTarget_;
  const QList<KVSystemTranslateLanguage> fresh = co_await systemTranslateLanguages(*service, target);
  if (!self) co_return;
  QHash<QString, KVSystemTranslateLanguage> byId;
  // When an id comes twice, the first row wins.
  for (const KVSystemTranslateLanguage& row : fresh)
    if (!byId.contains(row.id())) byId.insert(row.id(), row);
  bool changed = false;
  // Rows keep the order and the set fixed by load(): a language new in the answer is not added,
  // and one missing from it keeps its last state.
  for (KVSystemTranslateLanguage& row : rows_)
    if (auto found = byId.constFind(row.id()); found != byId.constEnd() && !(row == *found)) {
      row = *found;
      changed = true;
    }
  // The pane lays its rows out again only when a state moved.
  if (changed) emit rowsChanged();
  // An installed language needs no more watching, whatever its activity. Only a downloading row
  // goes back to idle; a failed or confirming one keeps its mark.
  for (const KVSystemTranslateLanguage& row : fresh) {
    if (row.status != KVTranslateLangStatus::installed) continue;
    watching_.remove(row.id());
    if (activity(row.id()) == RowActivity::downloading) setActivity(row.id(), RowActivity::idle);
  }
}

void SystemTranslateSettingsModel::setActivity(const QString& id, RowActivity activity) {
  // Idle is stored as absence, so the map holds only rows with something to show.
  if (activity == RowActivity::idle)
    activity_.remove(id);
  else
    activity_.insert(id, activity);
  emit activityChanged();
}

void SystemTranslateSettingsModel::setRequest(std::optional<TranslatePrepareRequest> request) {
  request_ = std::move(request);
  emit requestChanged();
}

void SystemTranslateSettingsModel::startDownload(const KVSystemTranslateLanguage& row) {
  // One request runs at a time, and a second is ignored. A row without a pair cannot be prepared
  // and is marked failed, even while another row's request runs.
  if (request_ || !row.pairTarget) {
    if (!row.pairTarget) setActivity(row.id(), RowActivity::failed);
    return;
  }
  // The row is recorded before the request is announced, because a listener may start the
  // preparation at once and handle() drops events that have no row.
  requestRowID_ = row.id();
  setActivity(row.id(), RowActivity::confirming);
  setRequest(TranslatePrepareRequest{QUuid::createUuid(), row.language, *row.pairTarget});
  log(KVLogLevel::info, QStringLiteral("设置·翻译：用系统下载 %1（配对 %2）")
                            .arg(row.language.minimalIdentifier(), row.pairTarget->minimalIdentifier()));
}

void SystemTranslateSettingsModel::handle(const TranslatePrepareRequest& request, const TranslatePrepareEvent& event) {
  // Events of a replaced or cleared request are told apart by the request's id and dropped.
  if (!request_ || request_->id != request.id || !requestRowID_) return;
  // Copied, because finish() resets the stored id and the cases below still need it.
  const QString id = *requestRowID_;
  const auto finish = [&](RowActivity activity) {
    requestRowID_.reset();
    setRequest(std::nullopt);
    setActivity(id, activity);
  };
  switch (event.kind) {
    case Kind::sheetPresented: setActivity(id, RowActivity::confirming); return;
    // A closed sheet does not tell whether the download was accepted; the row waits for the next
    // event.
    case Kind::sheetDismissed: return;
    case Kind::downloadStarted:
      setActivity(id, RowActivity::downloading);
      watch(id);
      return;
    case Kind::finished: break;
  }
  switch (event.outcome) {
    case TranslatePrepOutcome::ready:
      // The row goes idle first, and its installed state then comes from the refresh.
      finish(RowActivity::idle);
      refresh();
      break;
    case TranslatePrepOutcome::downloadingInBackground:
      // The request is over but the download is not. The row shows it until a refresh finds the
      // language installed.
      finish(RowActivity::downloading);
      watch(id);
      break;
    case TranslatePrepOutcome::notFinished:
      // The row looks idle but stays watched, so a language installed later still updates it.
      finish(RowActivity::idle);
      watch(id);
      break;
    case TranslatePrepOutcome::cancelled: finish(RowActivity::idle); break;
    case TranslatePrepOutcome::failed: finish(RowActivity::failed); break;
  }
}

void SystemTranslateSettingsModel::watch(const QString& id) {
  watching_.insert(id);
  if (poll_) return;
  poll_ = std::make_shared<TranslateCancelToken>();
  const QPointer<SystemTranslateSettingsModel> self(this);
  // The ending loop compares its own token with the current one. After stop() and a new watch() an
  // old loop may still report its end, and it must not clear the token of the new loop.
  const TranslateCancel token = poll_;
  pollRows(self, services_.scheduler, token, [self, token] {
    if (self && self->poll_ == token) self->poll_.reset();
  });
}

// Ends the polling and the request but leaves downloading and failed marks. Watched ids stay too,
// so the next watch() covers them again.
void SystemTranslateSettingsModel::stop() {
  if (poll_) poll_->cancel();
  poll_.reset();
  requestRowID_.reset();
  setRequest(std::nullopt);
  bool changed = false;
  for (auto it = activity_.begin(); it != activity_.end();) {
    if (*it == RowActivity::confirming) {
      it = activity_.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  if (changed) emit activityChanged();
}

// With Japanese as the default target the groups are Japanese 0, English 1 and all others 2. With
// English as the target it is in group 0, and group 1 stays empty.
int SystemTranslateSettingsModel::sortGroup(const KVLanguage& language) const {
  if (defaultTarget_ && language.minimalIdentifier() == defaultTarget_->minimalIdentifier()) return 0;
  return language.minimalIdentifier() == QStringLiteral("en") ? 1 : 2;
}

bool SystemTranslateSettingsModel::sortsBefore(const KVSystemTranslateLanguage& a,
                                               const KVSystemTranslateLanguage& b) const {
  const int left = sortGroup(a.language);
  const int right = sortGroup(b.language);
  if (left != right) return left < right;
  const QString locale = services_.displayLocale ? services_.displayLocale() : l10n::appLanguageCode();
  QCollator collator{QLocale(QStringLiteral("zh"))};
  // Digits in names compare as numbers, so 2 comes before 10.
  collator.setNumericMode(true);
  return collator.compare(translateDisplayName(a.language, supported_, locale),
                          translateDisplayName(b.language, supported_, locale)) < 0;
}

QString SystemTranslateSettingsModel::systemVersionText() { return QSysInfo::prettyProductName(); }

}  // namespace kelvane
