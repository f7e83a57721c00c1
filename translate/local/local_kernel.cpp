/*
 * Runs model translations on the translator's queue while the caller waits, and wraps the kernel
 * library's line joining and splitting, which run on the calling thread. joinLines() yields one
 * text and the spans of its lines; the spans later go to splitLines() with the translation and its
 * alignments to get lines back. Both copy the library's output into Qt strings before freeing it,
 * then return the copy or an error built by lineError(). The remaining functions pick ids and
 * texts and write results into the line map.
 */
#include "local_kernel.h"

#include <QtGlobal>

#include "cjk_text.h"
#include "kvt_texts.h"

namespace kelvane {

void KVLocalKernel::refuseOwnQueue() {
  qFatal("KVLocalKernel::onQueue called from the local translator's own queue: it would wait for itself");
}

std::expected<KVTBlockTranslation, LocalTranslatorError> KVLocalKernel::translateBlocks(
    const QString& direction, const QString& folder, const std::vector<int32_t>& blockLineCounts,
    const QStringList& texts) {
  // The lambda may capture by reference because onQueue returns only after it has produced its
  // value, so the arguments outlive it.
  return onQueue([&] { return translator_.translateBlocks(direction, folder, blockLineCounts, texts); });
}

std::expected<std::vector<KVTAlignedText>, LocalTranslatorError> KVLocalKernel::translateAligned(
    const QString& direction, const QString& folder, const QStringList& texts) {
  if (texts.isEmpty()) return std::vector<KVTAlignedText>{};
  return onQueue([&] { return translator_.translateAligned(direction, folder, texts); });
}

namespace {

LocalTranslatorError lineError(int32_t status, const QString& errorText, const char* call) {
  // A status that codeOf does not map becomes internalError; a text from the kernel wins over the
  // generic message naming the call.
  return {.code = LocalTranslatorError::codeOf(status).value_or(LocalTranslatorError::Code::internalError),
          .message = errorText.isEmpty() ? QString::fromUtf8(call) + QStringLiteral(" 失败") : errorText,
          .direction = std::nullopt};
}

}  // namespace

std::expected<KVTJoinedLines, LocalTranslatorError> KVLocalKernel::joinLines(const QStringList& lines) {
  const CTexts input(lines);
  // The kernel writes into this buffer, so it needs its full size before the call: six entries for
  // three lines.
  std::vector<int32_t> spans(static_cast<std::size_t>(2 * input.count()), 0);
  char* joined = nullptr;
  char* error = nullptr;
  const int32_t status = library_.joinLines(input.pointers.data(), input.count(), &joined, spans.data(), &error);
  std::optional<QString> text;
  // A null result with an OK status counts as a failure and ends in lineError.
  if (status == KVT_OK && joined != nullptr) text = QString::fromUtf8(joined);
  // Given back on success and on failure alike.
  library_.stringFree(joined);
  const QString errorText = takeError(error, library_);
  if (text) return KVTJoinedLines{*text, std::move(spans)};
  return std::unexpected(lineError(status, errorText, "kvt_join_lines"));
}

std::expected<KVTSplitLines, LocalTranslatorError> KVLocalKernel::splitLines(
    const QString& source, const std::vector<int32_t>& spans, const QString& target,
    const std::vector<KVTAlign>& aligns, const QString& pivot, const std::vector<KVTAlign>& pivotAligns) {
  const int32_t lineCount = static_cast<int32_t>(spans.size() / 2);
  if (spans.size() < 2) return KVTSplitLines{{}, KVTSplitMethod::proportional};

  // KVTAlign has the record's layout (checked where it is declared): the lists pass as they are.
  const auto records = [](const std::vector<KVTAlign>& list) {
    // An empty list goes as null with a count of 0.
    return list.empty() ? nullptr : reinterpret_cast<const kvt_align*>(list.data());
  };
  // These arrays own the bytes behind constData() and must live until the call returns.
  const QByteArray sourceText = source.toUtf8();
  const QByteArray targetText = target.toUtf8();
  const QByteArray pivotText = pivot.toUtf8();
  char** lines = nullptr;
  int32_t method = KVT_METHOD_PROPORTIONAL;
  char* error = nullptr;
  const int32_t status =
      library_.splitLines(sourceText.constData(), spans.data(), lineCount, targetText.constData(), records(aligns),
                          static_cast<int32_t>(aligns.size()), pivotText.constData(), records(pivotAligns),
                          static_cast<int32_t>(pivotAligns.size()), &lines, &method, &error);
  std::optional<KVTSplitLines> result;
  if (status == KVT_OK && lines != nullptr) {
    result.emplace();
    // A null entry becomes an empty string instead of being skipped, so line i of the result stays
    // line i of the unit.
    for (int32_t i = 0; i < lineCount; ++i)
      result->lines << (lines[i] != nullptr ? QString::fromUtf8(lines[i]) : QString());
    result->method = splitMethodOf(method);
  }
  // Must follow the copying above, since the pointers are dead afterwards.
  library_.stringsFree(lines, lineCount);
  const QString errorText = takeError(error, library_);
  if (result) return std::move(*result);
  return std::unexpected(lineError(status, errorText, "kvt_split_lines"));
}

std::vector<QUuid> lineIDs(const std::vector<LocalTranslateLine>& lines) {
  std::vector<QUuid> ids;
  ids.reserve(lines.size());
  for (const LocalTranslateLine& line : lines) ids.push_back(line.id);
  return ids;
}

QStringList texts(const std::vector<std::size_t>& indices, const QStringList& texts) {
  QStringList picked;
  picked.reserve(static_cast<qsizetype>(indices.size()));
  for (const std::size_t index : indices) picked << texts.at(static_cast<qsizetype>(index));
  return picked;
}

bool allLinesShort(const std::vector<LocalTranslateLine>& lines) {
  return std::all_of(lines.begin(), lines.end(), [](const LocalTranslateLine& line) { return isShortLine(line.text); });
}

// assignTranslations pairs by position and trims each text, so `translated` must be in the order
// of `lines`.
void applyLineTranslations(const QStringList& translated, const std::vector<LocalTranslateLine>& lines,
                           LineTranslations& into) {
  assignTranslations(translated, lineIDs(lines), into);
}

}  // namespace kelvane
