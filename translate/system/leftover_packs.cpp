/*
 * Measures and deletes the language pack folder on the thread pool and reports back through
 * signals on the object's own thread. measure() and remove() each raise the pending count, copy
 * the current token and hand their work to offMainThread(); the answer lowers the count and is
 * emitted only if that token is still true. cancel() turns the token false and puts a new one in
 * its place, which separates requests made before it from those made after.
 */
#include "leftover_packs.h"

#include <QFile>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <filesystem>

#include "langpack_store.h"

namespace kelvane {
namespace {

// Runs `work` on the thread pool and hands its value to `done` on `receiver`'s thread, unless the
// token was dropped meanwhile.
template <class T, class Work, class Done>
void offMainThread(QObject* receiver, std::shared_ptr<bool> alive, Work work, Done done) {
  // As a child of the receiver the watcher dies with it, and the answer is then never delivered.
  // The connection is made before setFuture() so that work finishing at once is not missed.
  auto* watcher = new QFutureWatcher<T>(receiver);
  QObject::connect(watcher, &QFutureWatcherBase::finished, receiver, [watcher, alive, done = std::move(done)] {
    watcher->deleteLater();
    if (*alive) done(watcher->future().result());
  });
  watcher->setFuture(QtConcurrent::run(std::move(work)));
}

}  // namespace

LeftoverLangPacks::LeftoverLangPacks(QString root, std::function<void(KVLogLevel, const QString&)> log, QObject* parent)
    : QObject(parent), root_(std::move(root)), log_(std::move(log)), alive_(std::make_shared<bool>(true)) {
  if (!log_)
    log_ = [](KVLogLevel level, const QString& message) { appLog(level, message, QStringLiteral("translate")); };
}

LeftoverLangPacks::~LeftoverLangPacks() { cancel(); }

void LeftoverLangPacks::cancel() {
  *alive_ = false;
  // A fresh token lets the object be used again while old answers stay dropped. Those answers no
  // longer lower the count, so it is reset here. Work already running is not stopped: a deletion
  // under way still completes.
  alive_ = std::make_shared<bool>(true);
  pending_ = 0;
}

std::optional<int64_t> LeftoverLangPacks::measureNow(const QString& root) {
  namespace fs = std::filesystem;
  const fs::path models = fs::path(QFile::encodeName(LangPackStore(root).modelsFolder()).toStdString());
  std::error_code error;
  const fs::file_status status = fs::symlink_status(models, error);
  if (error || status.type() == fs::file_type::not_found) return int64_t(0);
  // The status does not follow links, so a "models" that is itself a symbolic link gives none.
  if (status.type() != fs::file_type::directory) return std::nullopt;
  fs::recursive_directory_iterator it(models, fs::directory_options::none, error);
  if (error) return std::nullopt;
  int64_t total = 0;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) return std::nullopt;
    std::error_code entryError;
    const fs::file_status entry = it->symlink_status(entryError);
    if (entryError) return std::nullopt;
    if (entry.type() != fs::file_type::regular) continue;
    const auto size = it->file_size(entryError);
    if (entryError) return std::nullopt;
    total += static_cast<int64_t>(size);
  }
  // A failed increment turns the iterator into the end one, which leaves the loop before the test
  // inside it; without this check a partial sum would be returned.
  if (error) return std::nullopt;
  return total;
}

void LeftoverLangPacks::measure() {
  ++pending_;
  const QPointer<LeftoverLangPacks> self(this);
  const std::shared_ptr<bool> alive = alive_;
  // The worker gets a copy of the root and does not touch this object, which may be gone before it
  // ends.
  offMainThread<std::optional<int64_t>>(
      this, alive, [root = root_] { return measureNow(root); },
      [self, alive](std::optional<int64_t> bytes) {
        if (!self || !*alive) return;
        // Lowered before the signal, so a slot that asks busy() no longer counts this request.
        --self->pending_;
        emit self->measured(bytes);
      });
}

void LeftoverLangPacks::remove(int64_t shownBytes) {
  ++pending_;
  log_(KVLogLevel::info, QStringLiteral("设置·翻译：删除遗留的本地语言包（%1 字节）").arg(shownBytes));
  const QPointer<LeftoverLangPacks> self(this);
  const std::shared_ptr<bool> alive = alive_;
  offMainThread<Removal>(
      this, alive,
      [root = root_] {
        // The store's lock first: a manager that holds it may be writing its state.
        LangPackStore store(root);
        if (!store.tryLock()) return Removal::storeBusy;
        store.removeAll();
        return Removal::removed;
      },
      [self, alive](Removal outcome) {
        if (!self || !*alive) return;
        --self->pending_;
        if (outcome == Removal::storeBusy)
          self->log_(KVLogLevel::warn, QStringLiteral("设置·翻译：语言包目录正被占用，未删除遗留的本地语言包"));
        emit self->removed(outcome);
      });
}

}  // namespace kelvane
