// The offline translation of a screenshot's recognised text: each paragraph's language is
// detected, paragraphs already in the target language or lacking an installed pack are skipped,
// the rest are cut into translation units and translated with the installed models, directly or
// through English, with the interface glossary answering short texts. The pipeline never touches
// the network; it runs on a worker thread and waits for each kernel call in turn.
//
// Safe forms:
//   - the 4,000-character paragraph limit and the 512-line (direct) and 512-unit (pivot) batch
//     limits are applied while units and batches are cut, before any kernel call;
//   - every kernel output is counted against its inputs before it is used: a short or long array
//     is an internalError, never a read out of range and never a partial write;
//   - a failed or short line split discards the whole run's result, so no unit is ever left with
//     half of its lines assigned;
//   - a batch whose model call reports a translation failure (-4) fails its group only: the group's
//     remaining batches are not sent, the other groups go on, and failedGroups counts it.
#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "language_detector.h"
#include "line_layout.h"
#include "local_kernel.h"

namespace kelvane {

struct LocalTranslateParagraph {
  using Line = LocalTranslateLine;
  std::vector<Line> lines;
  bool operator==(const LocalTranslateParagraph&) const = default;
};

struct LocalTranslateResult {
  struct Stats {
    int64_t paragraphs = 0;
    int64_t modelUnits = 0;
    int64_t glossaryHits = 0;
    int64_t alignedSplits = 0;
    int64_t proportionalSplits = 0;
    int64_t perLineParagraphs = 0;
    int64_t skippedSameLanguage = 0;
    int64_t skippedUnknown = 0;
    int64_t skippedMissingPack = 0;
    // Groups given up after a batch's model call failed to translate (status -4).
    int64_t failedGroups = 0;
    bool operator==(const Stats&) const = default;
  };

  LineTranslations translations;
  std::vector<std::vector<QUuid>> reflowUnits;
  QStringList missingLanguages;
  std::map<QString, int64_t> sourceCounts;
  Stats stats;
  bool operator==(const LocalTranslateResult&) const = default;
};

// Direction identifier → folder of its installed model.
using InstalledDirections = std::map<QString, QString>;

class LocalTranslatePipeline {
 public:
  static constexpr qsizetype kMaxUnitCharacters = 4000;
  static constexpr std::size_t kMaxBatchStrings = 512;

  struct Unit {
    std::vector<LocalTranslateLine> lines;
    QString source;
  };

  // One run, on the calling thread (never the GUI thread, never the translator's queue).
  static std::expected<LocalTranslateResult, LocalTranslatorError> translate(
      const std::vector<LocalTranslateParagraph>& paragraphs, const QString& target, const KVLanguageDetector& detector,
      const InstalledDirections& installed, LocalTranslateKernel& kernel, const KVUIGlossary* glossary);

  // A paragraph's text: its lines' texts joined with one blank.
  static QString paragraphText(const LocalTranslateParagraph& paragraph);
  // The language of the document the paragraphs form (their texts joined with a line break).
  static std::optional<QString> documentLanguage(const std::vector<LocalTranslateParagraph>& paragraphs,
                                                 const KVLanguageDetector& detector);
  // A paragraph's source language: a decisive script, else the recogniser for enough Latin or Han
  // text, else the document's language when its script fits, else simplified Chinese for Han and
  // English for Latin text; none for text without letters.
  static std::optional<QString> paragraphLanguage(const QString& text, const KVLanguageDetector& detector,
                                                  const std::optional<QString>& documentLanguage);

  // The same run on a worker thread of Qt's pool; the kernel and glossary must outlive it.
  static QFuture<std::expected<LocalTranslateResult, LocalTranslatorError>> start(
      std::vector<LocalTranslateParagraph> paragraphs, QString target, KVLanguageDetector detector,
      InstalledDirections installed, std::shared_ptr<LocalTranslateKernel> kernel, const KVUIGlossary* glossary);
};

}  // namespace kelvane
