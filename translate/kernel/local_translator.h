// The owner of the models the translation kernel has loaded. A direction's model is loaded from its
// pack folder on first use; at most two stay loaded (the least recently used goes first), and they
// are freed again after a minute idle, under memory pressure, or after the kernel ran out of
// memory. Everything that touches a model runs on the translator's own serial queue, so that model
// calls never overlap and no lock is needed.
//
// Every kernel output goes back through the kernel's free functions, on failure too.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "clock.h"
#include "kernel_library.h"
#include "memory_pressure.h"
#include "serial_queue.h"

namespace kelvane {

struct LocalTranslatorError {
  // The kernel status a code stands for; -100 for a kernel that is not available.
  enum class Code : int32_t {
    invalidArg = -1,
    io = -2,
    model = -3,
    translate = -4,
    oom = -5,
    internalError = -6,
    unsupported = -7,
    unavailable = -100,
  };

  Code code = Code::internalError;
  QString message;
  // The direction ("zh-Hans-en") whose model was involved; none for errors tied to no model.
  std::optional<QString> direction;

  // The code of a kernel status: the seven failure statuses only (0 and unknown values give none).
  static std::optional<Code> codeOf(int32_t status);
  // True for io and model: the pack files of the direction are damaged.
  static bool isModelFault(Code code);
  static QString caseName(Code code);
  // "LocalTranslatorError(<case>, dir=<direction or ->): <message>".
  QString description() const;

  bool operator==(const LocalTranslatorError&) const = default;
};

// One word alignment, laid out as the kernel's record so that arrays pass by plain copying.
struct KVTAlign {
  int32_t tgtBegin = 0;
  int32_t tgtEnd = 0;
  int32_t srcBegin = 0;
  int32_t srcEnd = 0;
  float prob = 0;
  bool operator==(const KVTAlign&) const = default;
};
static_assert(sizeof(KVTAlign) == sizeof(kvt_align) && alignof(KVTAlign) == alignof(kvt_align) &&
              std::is_trivially_copyable_v<KVTAlign>);

struct KVTAlignedText {
  QString text;
  std::vector<KVTAlign> aligns;
  bool operator==(const KVTAlignedText&) const = default;
};

enum class KVTSplitMethod : int32_t { aligned = 0, proportional = 1 };
// 0 is the aligned split, anything else the proportional one.
KVTSplitMethod splitMethodOf(int32_t method);

struct KVTBlockTranslation {
  std::vector<QString> translations;    // one per input text
  std::vector<KVTSplitMethod> methods;  // one per block
  bool operator==(const KVTBlockTranslation&) const = default;
};

class LocalTranslator {
 public:
  inline static constexpr std::size_t kMaxModels = 2;
  inline static constexpr std::chrono::milliseconds kIdleUnload{60'000};
  inline static constexpr std::chrono::milliseconds kIdleTest{59'500};
  inline static constexpr std::chrono::milliseconds kPressureIdle{60'000};

  // The kernel, asked whenever one is needed (KVTranslatorLibrary::shared in the program).
  using LibrarySource = std::function<const KVTranslatorLibrary*()>;
  using FailureSource = std::function<QString()>;

  // `clock` dates the models' last use and times the loads; `scheduler` runs the idle timer and the
  // memory-pressure polls (their work hops onto the queue); the polls read under `procRoot`.
  LocalTranslator(LibrarySource library, FailureSource failureText, const Clock& clock, Scheduler& scheduler,
                  QString procRoot = QStringLiteral("/proc"));
  // Frees the models still loaded.
  ~LocalTranslator();
  LocalTranslator(const LocalTranslator&) = delete;
  LocalTranslator& operator=(const LocalTranslator&) = delete;

  // The process's translator over the shared kernel, the steady clock and the background scheduler,
  // with its queue "ai.kelvane.translate.local"; created on first use.
  static LocalTranslator& shared();

  SerialQueue& queue() { return queue_; }

  // A local translation session opens and ends: while one is open no idle timer runs. Any thread;
  // the work is queued and the call returns at once.
  void hold();
  void release();

  // Frees the model of `folder` if one is loaded, so that a reinstalled direction is loaded afresh.
  // Any thread; returns once it is gone.
  void evict(const QString& folder);

  // The rest runs on queue().
  std::expected<kvt_model*, LocalTranslatorError> model(const QString& direction, const QString& folder,
                                                        const KVTranslatorLibrary& library);
  std::expected<KVTBlockTranslation, LocalTranslatorError> translateBlocks(const QString& direction,
                                                                           const QString& folder,
                                                                           const std::vector<int32_t>& blockLineCounts,
                                                                           const QStringList& texts);
  std::expected<std::vector<KVTAlignedText>, LocalTranslatorError> translateAligned(const QString& direction,
                                                                                    const QString& folder,
                                                                                    const QStringList& texts);
  // (Re)arms the idle timer: after every job, and on release.
  void scheduleIdleUnload();
  // Frees every model when forced, else those unused for at least a minute.
  void unloadModels(bool force);
  void handleMemoryPressure();

  // What is loaded, on queue(): the directions, sorted; the open holds; whether an idle timer waits.
  QStringList loadedDirections() const;
  int holds() const { return holds_; }
  bool idleTimerPending() const { return idleTimer_.has_value(); }
  MemoryPressureSource& memoryPressure() { return *pressure_; }

 private:
  struct Loaded {
    kvt_model* handle;
    QString direction;
    WallTime lastUsed;
  };
  struct Attempt {
    int32_t status;
    kvt_model* model;
    QString error;
  };

  Attempt loadAttempt(const QString& folder, const KVTranslatorLibrary& library);
  void idleTimerFired();
  void cancelIdleTimer();
  void freeModel(const QString& key, const KVTranslatorLibrary& library);
  // Loading or freeing models starts and stops the memory-pressure watch.
  void modelsChanged();
  LocalTranslatorError unavailable() const;
  // The error of a failed translation call.
  LocalTranslatorError translationFailure(int32_t status, const QString& errorText, const QString& direction);

  LibrarySource library_;
  FailureSource failureText_;
  const Clock& clock_;
  Scheduler& scheduler_;
  std::map<QString, Loaded> models_;
  int holds_ = 0;
  std::optional<Scheduler::TaskId> idleTimer_;
  // Tells an idle timer that fired while it was being cancelled to do nothing.
  std::uint64_t idleGeneration_ = 0;
  std::unique_ptr<MemoryPressureSource> pressure_;
  // Last, so that it goes first: the jobs still queued run while everything they touch is there.
  SerialQueue queue_{"ai.kelvane.translate.local"};
};

// The "noshortlist" mirror of a model folder: its model and vocabulary files hard-linked (copied
// where a link cannot be made) into a fresh subfolder, the shortlist left out. None when the folder
// cannot be listed (nothing logged) or the mirror cannot be made (an error line says why).
std::optional<QString> makeNoShortlistMirror(const QString& folder);

}  // namespace kelvane
