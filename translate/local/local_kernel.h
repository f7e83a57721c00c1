// The local pipeline's road to the translation kernel: block and aligned translation on the local
// translator's queue, and the joining of a unit's lines into one text and the splitting of its
// translation back onto them. Also the small functions of the pipeline's unit handling.
//
// Safe forms: model calls are posted to the translator's queue and awaited from the pipeline's
// worker thread; calling onQueue from that queue itself would wait for itself forever, so it is
// refused by an assertion. Joining and splitting take no model and run on the caller's thread, as
// the kernel interface allows.
#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <expected>
#include <future>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "line_layout.h"
#include "local_translator.h"

namespace kelvane {

struct KVTJoinedLines {
  QString text;
  std::vector<int32_t> spans;  // two per line, handed back unchanged to splitLines
  bool operator==(const KVTJoinedLines&) const = default;
};

struct KVTSplitLines {
  QStringList lines;
  KVTSplitMethod method = KVTSplitMethod::proportional;
  bool operator==(const KVTSplitLines&) const = default;
};

// The four kernel operations the pipeline uses; each call returns when its work is done.
class LocalTranslateKernel {
 public:
  virtual ~LocalTranslateKernel() = default;
  virtual std::expected<KVTBlockTranslation, LocalTranslatorError> translateBlocks(
      const QString& direction, const QString& folder, const std::vector<int32_t>& blockLineCounts,
      const QStringList& texts) = 0;
  virtual std::expected<std::vector<KVTAlignedText>, LocalTranslatorError> translateAligned(
      const QString& direction, const QString& folder, const QStringList& texts) = 0;
  virtual std::expected<KVTJoinedLines, LocalTranslatorError> joinLines(const QStringList& lines) = 0;
  virtual std::expected<KVTSplitLines, LocalTranslatorError> splitLines(
      const QString& source, const std::vector<int32_t>& spans, const QString& target,
      const std::vector<KVTAlign>& aligns, const QString& pivot, const std::vector<KVTAlign>& pivotAligns) = 0;
};

// The kernel of the program: the local translator and the loaded kernel library.
class KVLocalKernel final : public LocalTranslateKernel {
 public:
  KVLocalKernel(LocalTranslator& translator, const KVTranslatorLibrary& library)
      : translator_(translator), library_(library) {}

  std::expected<KVTBlockTranslation, LocalTranslatorError> translateBlocks(const QString& direction,
                                                                           const QString& folder,
                                                                           const std::vector<int32_t>& blockLineCounts,
                                                                           const QStringList& texts) override;
  // No texts: an empty list at once, without touching the queue.
  std::expected<std::vector<KVTAlignedText>, LocalTranslatorError> translateAligned(const QString& direction,
                                                                                    const QString& folder,
                                                                                    const QStringList& texts) override;
  std::expected<KVTJoinedLines, LocalTranslatorError> joinLines(const QStringList& lines) override;
  // Fewer than two span entries: no lines and the proportional method, without a kernel call.
  std::expected<KVTSplitLines, LocalTranslatorError> splitLines(
      const QString& source, const std::vector<int32_t>& spans, const QString& target,
      const std::vector<KVTAlign>& aligns, const QString& pivot, const std::vector<KVTAlign>& pivotAligns) override;

  // Runs `body` on the translator's queue and waits for its value; every job re-arms the idle
  // unload when it ends, failed ones too. Never from the queue's own thread.
  template <class F>
  auto onQueue(F body) -> std::invoke_result_t<F> {
    using T = std::invoke_result_t<F>;
    // Waiting here for a job queued behind the current one would never end: stop at once instead,
    // in every build.
    if (translator_.queue().isCurrent()) refuseOwnQueue();
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> result = promise->get_future();
    // The job holds the translator, not this adapter: the waiting caller may be gone with the adapter
    // as soon as the value is set.
    translator_.queue().async([translator = &translator_, promise, body = std::move(body)]() mutable {
      promise->set_value(body());
      translator->scheduleIdleUnload();
    });
    return result.get();
  }

 private:
  [[noreturn]] static void refuseOwnQueue();

  LocalTranslator& translator_;
  const KVTranslatorLibrary& library_;
};

// A recognised line and a paragraph of them, in reading order.
struct LocalTranslateLine {
  QUuid id;
  QString text;
  bool operator==(const LocalTranslateLine&) const = default;
};

std::vector<QUuid> lineIDs(const std::vector<LocalTranslateLine>& lines);
// The texts at `indices` of `texts`, in the order of the indices (each inside the list).
QStringList texts(const std::vector<std::size_t>& indices, const QStringList& texts);
// True for no lines; else true when every line is short (isShortLine).
bool allLinesShort(const std::vector<LocalTranslateLine>& lines);
// Writes the translated line texts onto the unit's lines.
void applyLineTranslations(const QStringList& translated, const std::vector<LocalTranslateLine>& lines,
                           LineTranslations& into);

// A map of unit groups as a list ordered by ascending key (plain string order).
template <class Units>
std::vector<std::pair<QString, Units>> orderedGroups(const std::map<QString, Units>& groups) {
  // std::map already orders QString keys by code units, which is plain string order.
  return {groups.begin(), groups.end()};
}

}  // namespace kelvane
