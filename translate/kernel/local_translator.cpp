/*
 * Runs translation jobs on kernel models held in a map keyed by pack folder. A job asks for the
 * library, gets a model through the cache or a fresh load, calls the kernel, copies the results
 * into Qt types, hands the kernel's memory back, and only then turns a failure into an error. The
 * map, the hold count and the idle timer share one serial queue and no lock: hold, release and
 * evict post to it, while the translate calls expect to be on it already. Loads and frees also
 * switch the memory-pressure watch.
 */
#include "local_translator.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "background_scheduler.h"
#include "kvt_texts.h"
#include "log.h"

namespace kelvane {

namespace {

const QString kCategory = QStringLiteral("translate");

void logTranslate(KVLogLevel level, const QString& message) { appLog(level, message, kCategory); }

// Takes its list by value so that sorting and quoting leave the caller's copy alone. Two
// directions come out as ["en-zh", "zh-en"], whatever order the folder-keyed map produced them in.
QString listText(QStringList items) {
  items.sort();
  for (QString& item : items) item = QLatin1Char('"') + item + QLatin1Char('"');
  return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace

// The accepted numbers equal the enumerators, which is what makes the cast valid. -100 is no
// kernel status but the program's own code for a missing kernel. For 0 or an unknown value such as
// -8 there is no code, and the callers here fall back to internalError.
std::optional<LocalTranslatorError::Code> LocalTranslatorError::codeOf(int32_t status) {
  switch (status) {
    case -1:
    case -2:
    case -3:
    case -4:
    case -5:
    case -6:
    case -7:
    case -100: return static_cast<Code>(status);
    default: return std::nullopt;
  }
}

bool LocalTranslatorError::isModelFault(Code code) { return code == Code::io || code == Code::model; }

QString LocalTranslatorError::caseName(Code code) {
  switch (code) {
    case Code::invalidArg: return QStringLiteral("invalidArg");
    case Code::io: return QStringLiteral("io");
    case Code::model: return QStringLiteral("model");
    case Code::translate: return QStringLiteral("translate");
    case Code::oom: return QStringLiteral("oom");
    case Code::internalError: return QStringLiteral("internalError");
    case Code::unsupported: return QStringLiteral("unsupported");
    case Code::unavailable: return QStringLiteral("unavailable");
  }
  // Reached only by a value outside the enumerators; the switch has no default label, so a
  // compiler can warn when a new code lacks its case.
  return QStringLiteral("internalError");
}

QString LocalTranslatorError::description() const {
  return QStringLiteral("LocalTranslatorError(") + caseName(code) + QStringLiteral(", dir=") +
         direction.value_or(QStringLiteral("-")) + QStringLiteral("): ") + message;
}

KVTSplitMethod splitMethodOf(int32_t method) {
  return method == 0 ? KVTSplitMethod::aligned : KVTSplitMethod::proportional;
}

LocalTranslator::LocalTranslator(LibrarySource library, FailureSource failureText, const Clock& clock,
                                 Scheduler& scheduler, QString procRoot)
    : library_(std::move(library)), failureText_(std::move(failureText)), clock_(clock), scheduler_(scheduler) {
  // Built in the body rather than the initializer list: the source takes queue_, which is declared
  // after pressure_ and so is constructed later than it.
  pressure_ = std::make_unique<MemoryPressureSource>(
      queue_, scheduler_, [this] { handleMemoryPressure(); }, std::move(procRoot));
}

LocalTranslator::~LocalTranslator() {
  // Stop the timer and the polls first: afterwards no task of ours is left with the scheduler, and
  // jobs they queued earlier find their generation gone.
  queue_.sync([this] {
    cancelIdleTimer();
    pressure_->setWatching(false);
    // The handles belong to the kernel, so clearing the map alone would not release them; each one
    // is passed to modelFree first.
    if (const KVTranslatorLibrary* library = library_())
      for (auto& [key, loaded] : models_) library->modelFree(loaded.handle);
    models_.clear();
  });
}

LocalTranslator& LocalTranslator::shared() {
  // Lives as long as the process: it is never destroyed, so that no kernel call runs at exit.
  static LocalTranslator* translator = new LocalTranslator(
      &KVTranslatorLibrary::shared, &KVTranslatorLibrary::failureText, Clock::steady(), BackgroundScheduler::shared());
  return *translator;
}

// The count changes on the queue, so a hold takes its place among the jobs already waiting.
// Cancelling the timer here also disarms one that has fired but whose queued job has not run yet.
void LocalTranslator::hold() {
  queue_.async([this] {
    ++holds_;
    cancelIdleTimer();
  });
}

void LocalTranslator::release() {
  queue_.async([this] {
    // Clamped at 0, so a release without a matching hold cannot push the count negative and make a
    // later hold look like none. With two sessions open, the first release leaves 1 and arms
    // nothing.
    holds_ = std::max(holds_ - 1, 0);
    if (holds_ == 0) scheduleIdleUnload();
  });
}

// Waits in line behind jobs already queued, so a model is not freed in the middle of a
// translation. Other folders' models stay loaded.
void LocalTranslator::evict(const QString& folder) {
  queue_.sync([&] {
    const KVTranslatorLibrary* library = library_();
    if (library != nullptr && models_.contains(folder)) freeModel(folder, *library);
  });
}

LocalTranslator::Attempt LocalTranslator::loadAttempt(const QString& folder, const KVTranslatorLibrary& library) {
  kvt_model* model = nullptr;
  char* error = nullptr;
  // The encoded path is a temporary that lives until the end of this statement, long enough for
  // the call. The result below reads `model` only after the kernel has filled it in.
  const int32_t status = library.modelLoad(QFile::encodeName(folder).constData(), KVT_MODEL_LOAD_FLAGS, &model, &error);
  return {status, model, takeError(error, library)};
}

// The handle returned stays owned by the map. It is good only until something frees that model, so
// callers use it within the same job and do not keep it.
std::expected<kvt_model*, LocalTranslatorError> LocalTranslator::model(const QString& direction, const QString& folder,
                                                                       const KVTranslatorLibrary& library) {
  if (const auto found = models_.find(folder); found != models_.end()) {
    found->second.lastUsed = clock_.now();
    return found->second.handle;
  }
  // Makes room before loading, so that a third model is not in memory beside the two cached ones.
  // With last uses at 10 s and 25 s, the one from 10 s goes. The cost is that the evicted model
  // stays gone even when the new load fails.
  while (models_.size() >= kMaxModels) {
    const auto oldest = std::min_element(models_.begin(), models_.end(), [](const auto& a, const auto& b) {
      return a.second.lastUsed < b.second.lastUsed;
    });
    // Copied out first, because freeModel erases the map entry that holds the string.
    const QString evicted = oldest->second.direction;
    freeModel(oldest->first, library);
    logTranslate(KVLogLevel::info, QStringLiteral("翻译模型 LRU 卸载：") + evicted);
  }

  const WallTime start = clock_.now();
  Attempt attempt = loadAttempt(folder, library);
  // One retry only, after freeing everything cached; the model being loaded is not in the map yet.
  // A second out-of-memory result falls through to the error below.
  if (attempt.status == KVT_ERR_OOM) {
    logTranslate(KVLogLevel::warn, QStringLiteral("加载翻译模型内存不足，卸载其余模型后重试：") + direction);
    unloadModels(true);
    attempt = loadAttempt(folder, library);
  }
  // Checked after the memory retry, so it also sees that attempt's result. Both the status and the
  // word in the error text must match; other model faults are reported as they are. If no mirror
  // can be made, `attempt` keeps the first error, and that is what the caller gets.
  if (attempt.status == KVT_ERR_MODEL && attempt.error.contains(QStringLiteral("shortlist"))) {
    if (const std::optional<QString> mirror = makeNoShortlistMirror(folder)) {
      logTranslate(KVLogLevel::warn,
                   QStringLiteral("翻译模型短名单与内核不兼容，改为不带短名单加载（较慢）：") + direction);
      attempt = loadAttempt(*mirror, library);
    }
  }
  if (attempt.status == KVT_OK && attempt.model != nullptr) {
    // Cached under the folder asked for, also when its mirror was loaded.
    models_[folder] = Loaded{attempt.model, direction, clock_.now()};
    modelsChanged();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start).count();
    logTranslate(KVLogLevel::info, QStringLiteral("翻译模型已加载：") + direction + QStringLiteral("，耗时 ") +
                                       QString::number(elapsed) + QStringLiteral(" ms"));
    return attempt.model;
  }
  // A status of KVT_OK with a null model also ends here: codeOf(0) gives no code, so it is
  // reported as internalError.
  return std::unexpected(LocalTranslatorError{
      .code = LocalTranslatorError::codeOf(attempt.status).value_or(LocalTranslatorError::Code::internalError),
      .message = attempt.error.isEmpty() ? QStringLiteral("kvt_model_load 失败") : attempt.error,
      .direction = direction});
}

LocalTranslatorError LocalTranslator::unavailable() const {
  return {.code = LocalTranslatorError::Code::unavailable, .message = failureText_(), .direction = std::nullopt};
}

// Callers return the kernel's output and error text before coming here, since running out of
// memory frees the model they just used. Their handle is dead afterwards.
LocalTranslatorError LocalTranslator::translationFailure(int32_t status, const QString& errorText,
                                                         const QString& direction) {
  const auto code = LocalTranslatorError::codeOf(status).value_or(LocalTranslatorError::Code::internalError);
  // Out of memory frees every model, the one just used included.
  if (code == LocalTranslatorError::Code::oom) unloadModels(true);
  return {
      .code = code, .message = errorText.isEmpty() ? QStringLiteral("翻译失败") : errorText, .direction = direction};
}

std::expected<KVTBlockTranslation, LocalTranslatorError> LocalTranslator::translateBlocks(
    const QString& direction, const QString& folder, const std::vector<int32_t>& blockLineCounts,
    const QStringList& texts) {
  const KVTranslatorLibrary* library = library_();
  if (library == nullptr) return std::unexpected(unavailable());
  const auto loaded = model(direction, folder, *library);
  if (!loaded) return std::unexpected(loaded.error());

  const CTexts input(texts);
  // Sized to the block count because the kernel writes into this buffer, and preset so that a
  // block it leaves untouched reads as proportional.
  std::vector<int32_t> methods(blockLineCounts.size(), KVT_METHOD_PROPORTIONAL);
  char** output = nullptr;
  char* error = nullptr;
  const int32_t status = library->translateBlocks(*loaded, input.pointers.data(), input.count(), blockLineCounts.data(),
                                                  static_cast<int32_t>(blockLineCounts.size()),
                                                  KVT_TRANSLATE_BLOCKS_FLAGS, &output, methods.data(), &error);
  KVTBlockTranslation result;
  if (status == KVT_OK && output != nullptr) {
    // A null entry becomes an empty string instead of being skipped, so that translation i still
    // belongs to input text i.
    for (int32_t i = 0; i < input.count(); ++i)
      result.translations.push_back(output[i] != nullptr ? QString::fromUtf8(output[i]) : QString());
    for (const int32_t method : methods) result.methods.push_back(splitMethodOf(method));
  }
  // Given back on success and on failure alike.
  library->stringsFree(output, input.count());
  const QString errorText = takeError(error, *library);
  // Tests the pointer only for null, which remains meaningful after the array has been given back;
  // `result` holds its own copies by now.
  if (status == KVT_OK && output != nullptr) return result;

  return std::unexpected(translationFailure(status, errorText, direction));
}

// Follows the same order as translateBlocks: copy, give back, then judge. The alignment offsets
// are passed on unchanged, so they still count UTF-8 bytes and cannot be used directly as QString
// positions.
std::expected<std::vector<KVTAlignedText>, LocalTranslatorError> LocalTranslator::translateAligned(
    const QString& direction, const QString& folder, const QStringList& texts) {
  const KVTranslatorLibrary* library = library_();
  if (library == nullptr) return std::unexpected(unavailable());
  const auto loaded = model(direction, folder, *library);
  if (!loaded) return std::unexpected(loaded.error());

  const CTexts input(texts);
  kvt_aligned_item* items = nullptr;
  char* error = nullptr;
  const int32_t status = library->translateAligned(*loaded, input.pointers.data(), input.count(), &items, &error);
  std::vector<KVTAlignedText> result;
  if (status == KVT_OK && items != nullptr) {
    for (int32_t i = 0; i < input.count(); ++i) {
      const kvt_aligned_item& item = items[i];
      KVTAlignedText text{.text = item.text != nullptr ? QString::fromUtf8(item.text) : QString(), .aligns = {}};
      // The count is checked before the cast, as a negative one would turn into a huge size. Three
      // alignments of 20 bytes make a copy of 60 bytes; with none, the text is kept with an empty
      // list.
      if (item.aligns != nullptr && item.align_count > 0) {
        text.aligns.resize(static_cast<std::size_t>(item.align_count));
        // Same layout, trivially copyable: a plain copy of the records.
        std::memcpy(static_cast<void*>(text.aligns.data()), item.aligns, sizeof(kvt_align) * text.aligns.size());
      }
      result.push_back(std::move(text));
    }
  }
  library->alignedFree(items, input.count());
  const QString errorText = takeError(error, *library);
  if (status == KVT_OK && items != nullptr) return result;

  return std::unexpected(translationFailure(status, errorText, direction));
}

void LocalTranslator::cancelIdleTimer() {
  // Raised even when no timer is set, because a fired timer may already have put its job on the
  // queue, where the scheduler can no longer cancel it.
  ++idleGeneration_;
  if (idleTimer_) scheduler_.cancel(*idleTimer_);
  idleTimer_.reset();
}

void LocalTranslator::scheduleIdleUnload() {
  // Restarts the wait from now and moves the generation on before it is captured below. If the
  // timer is armed at generation 5 and cancelled later, the counter is 6 and the late job returns
  // without touching anything.
  cancelIdleTimer();
  if (holds_ != 0 || models_.empty()) return;
  // The timer thread only hands the work to the queue.
  const std::uint64_t generation = idleGeneration_;
  idleTimer_ = scheduler_.schedule(kIdleUnload, [this, generation] {
    queue_.async([this, generation] {
      if (generation != idleGeneration_) return;
      idleTimer_.reset();
      idleTimerFired();
    });
  });
}

// Frees the models that have been idle long enough. The threshold is half a second shorter than
// the timer, so a timer that fires slightly early still finds them: 59.7 s since last use counts,
// 59.2 s does not.
void LocalTranslator::idleTimerFired() {
  if (holds_ != 0) return;
  const WallTime now = clock_.now();
  // Keys are gathered first because freeModel erases from the map, which would invalidate the
  // loop's iterator.
  QStringList keys;
  for (const auto& [key, loaded] : models_)
    if (now - loaded.lastUsed >= kIdleTest) keys << key;
  const KVTranslatorLibrary* library = library_();
  if (library == nullptr || keys.isEmpty()) return;
  QStringList directions;
  for (const QString& key : keys) {
    directions << models_.at(key).direction;
    freeModel(key, *library);
  }
  logTranslate(KVLogLevel::info, QStringLiteral("翻译模型空闲 ") + QString::number(kIdleUnload.count() / 1000) +
                                     QStringLiteral(" s 已释放：") + listText(directions));
  // Arms a new wait for models used too recently to go; when none are left it only clears the
  // timer.
  scheduleIdleUnload();
}

void LocalTranslator::unloadModels(bool force) {
  const KVTranslatorLibrary* library = library_();
  if (library == nullptr) return;
  const WallTime now = clock_.now();
  QStringList keys;
  for (const auto& [key, loaded] : models_)
    if (force || now - loaded.lastUsed >= kPressureIdle) keys << key;
  for (const QString& key : keys) freeModel(key, *library);
}

void LocalTranslator::handleMemoryPressure() {
  logTranslate(KVLogLevel::info, QStringLiteral("系统内存压力：卸载空闲翻译模型（") + QString::number(models_.size()) +
                                     QStringLiteral(" 个已加载）"));
  // With no session open, everything goes. During a session only models unused for a minute do, so
  // the one it is working with need not be loaded again.
  unloadModels(holds_ == 0);
}

void LocalTranslator::freeModel(const QString& key, const KVTranslatorLibrary& library) {
  const auto found = models_.find(key);
  if (found == models_.end()) return;
  library.modelFree(found->second.handle);
  models_.erase(found);
  // After the erase, so that freeing the last model is seen as an empty map and stops the watch.
  modelsChanged();
}

void LocalTranslator::modelsChanged() { pressure_->setWatching(!models_.empty()); }

QStringList LocalTranslator::loadedDirections() const {
  QStringList directions;
  for (const auto& [key, loaded] : models_) directions << loaded.direction;
  directions.sort();
  return directions;
}

std::optional<QString> makeNoShortlistMirror(const QString& folder) {
  const QDir source(folder);
  if (!source.exists() || !source.isReadable()) return std::nullopt;
  // Listed before the mirror is rebuilt. An earlier "noshortlist" folder may appear in the list,
  // but the name filter below passes over it.
  const QFileInfoList entries = source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  const QString mirror = source.filePath(QStringLiteral("noshortlist"));
  const auto failed = [](const QString& reason) -> std::optional<QString> {
    logTranslate(KVLogLevel::error, QStringLiteral("建无短名单镜像失败") + QStringLiteral(" — ") + reason);
    return std::nullopt;
  };
  // Leftovers must go first: link fails on an existing target and QFile::copy does not overwrite
  // one. Removing old hard links leaves the pack's own files in place.
  QDir(mirror).removeRecursively();
  if (!QDir().mkpath(mirror)) return failed(QStringLiteral("无法创建文件夹 ") + mirror);
  for (const QFileInfo& entry : entries) {
    const QString name = entry.fileName();
    // Keeps names such as model.intgemm.alphas.bin and vocab.spm; lex.s2t.bin matches neither
    // test, which is how the shortlist is left out.
    if (!name.startsWith(QStringLiteral("model.")) && entry.suffix() != QStringLiteral("spm")) continue;
    const QString target = mirror + QLatin1Char('/') + name;
    // A link costs no space; a copy is the fallback where the file system refuses links.
    if (::link(QFile::encodeName(entry.filePath()).constData(), QFile::encodeName(target).constData()) == 0) continue;
    // Saved at once, since the file calls that follow may overwrite errno before the message is
    // built.
    const int linkError = errno;
    QFile original(entry.filePath());
    if (!original.copy(target))
      return failed(name + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(linkError)) +
                    QStringLiteral("; ") + original.errorString());
  }
  return mirror;
}

}  // namespace kelvane
