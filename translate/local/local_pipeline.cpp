/*
 * Translates the paragraphs of a document into one target language and returns texts by line id
 * together with counts and missing packs. Run::collect() finds paragraph languages, skips what
 * cannot or need not be translated, answers single lines from the glossary and sorts the other
 * units into direct or pivot groups. The groups are then translated in key order, direct ones
 * first; pivot groups go through English with their lines joined before and split after. A failed
 * translation batch drops the rest of its group, while other errors end the run and return no
 * partial result.
 */
#include "local_pipeline.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <optional>

#include "log.h"
#include "text_units.h"

namespace kelvane {

namespace {

using Error = LocalTranslatorError;
using Unit = LocalTranslatePipeline::Unit;
using Units = std::vector<Unit>;

const QString kEnglish = QStringLiteral("en");

// A kernel output whose count differs from its inputs: nothing of it is used.
Error countMismatch(const QString& what, std::size_t got, std::size_t expected, const QString& direction) {
  return {.code = Error::Code::internalError,
          .message = what + QStringLiteral(" 返回 ") + QString::number(got) + QStringLiteral(" 项，应为 ") +
                     QString::number(expected),
          .direction = direction.isEmpty() ? std::nullopt : std::optional<QString>(direction)};
}

QStringList lineTexts(const std::vector<LocalTranslateLine>& lines) {
  QStringList texts;
  for (const LocalTranslateLine& line : lines) texts << line.text;
  return texts;
}

// One run over one document. It keeps references to its arguments and run() moves result_ out, so
// an object serves a single call, made while those arguments live.
class Run {
 public:
  Run(const QString& target, const KVLanguageDetector& detector, const InstalledDirections& installed,
      LocalTranslateKernel& kernel, const KVUIGlossary* glossary)
      : target_(target), detector_(detector), installed_(installed), kernel_(kernel), glossary_(glossary) {}

  std::expected<LocalTranslateResult, Error> run(const std::vector<LocalTranslateParagraph>& paragraphs) {
    collect(paragraphs);
    // A group that gave up counts as done here: its translate method returns success, and only
    // errors that end the run arrive as failures.
    for (const auto& [direction, units] : orderedGroups(direct_))
      if (auto done = translateDirect(direction, units); !done) return std::unexpected(done.error());
    for (const auto& [source, units] : orderedGroups(pivot_))
      if (auto done = translatePivot(source, units); !done) return std::unexpected(done.error());
    return std::move(result_);
  }

 private:
  void collect(const std::vector<LocalTranslateParagraph>& paragraphs) {
    LocalTranslateResult::Stats& stats = result_.stats;
    stats.paragraphs = static_cast<int64_t>(paragraphs.size());
    const std::optional<QString> documentLanguage = LocalTranslatePipeline::documentLanguage(paragraphs, detector_);
    QStringList namingCodes(detector_.catalog().begin(), detector_.catalog().end());

    for (std::size_t p = 0; p < paragraphs.size(); ++p) {
      const std::vector<LocalTranslateLine>& lines = paragraphs[p].lines;
      if (lines.empty()) continue;
      const QString text = LocalTranslatePipeline::paragraphText(paragraphs[p]);
      const std::optional<QString> language =
          LocalTranslatePipeline::paragraphLanguage(text, detector_, documentLanguage);
      if (!language) {
        ++stats.skippedUnknown;
        continue;
      }
      // Counted before the skips below, so paragraphs already in the target language and those
      // without a pack are included.
      ++result_.sourceCounts[*language];
      if (*language == target_) {
        ++stats.skippedSameLanguage;
        continue;
      }

      const QStringList directions = pivotDirections(*language, target_);
      QStringList missing;
      for (const QString& direction : directions)
        if (!installed_.contains(direction)) missing << direction;
      if (!missing.isEmpty()) {
        // Example: "ja" to "zh-Hans" with only "en-zh-Hans" installed leaves "ja-en" missing,
        // which names "ja". The two codes are appended because the catalog may be empty.
        const QStringList candidates = namingCodes + QStringList{*language, target_};
        for (const QString& direction : missing) {
          const std::optional<QString> code = languageCode(direction, candidates);
          if (code && !result_.missingLanguages.contains(*code)) result_.missingLanguages << *code;
        }
        // One missing leg skips the whole paragraph before the glossary is asked, so no text stops
        // at English.
        ++stats.skippedMissingPack;
        continue;
      }

      Units units;
      // A paragraph stays one unit only if its lines read on and its text is within the limit.
      // Otherwise each line becomes its own unit; a single overlong line also takes that branch
      // and is still one unit.
      if (!shouldTranslateLinesSeparately(lineTexts(lines)) &&
          text::characterCount(text) <= LocalTranslatePipeline::kMaxUnitCharacters) {
        units.push_back({lines, *language});
      } else {
        for (const LocalTranslateLine& line : lines) units.push_back({{line}, *language});
        if (lines.size() >= 2) {
          ++stats.perLineParagraphs;
          // Paragraphs of short lines alone are not listed for reflow; one longer line is enough
          // to list all the paragraph's lines together.
          if (!allLinesShort(lines)) result_.reflowUnits.push_back(lineIDs(lines));
        }
      }

      for (Unit& unit : units) {
        if (unit.lines.size() == 1 && glossary_ != nullptr) {
          if (const auto hit = glossary_->lookup(unit.lines.front().text, *language, target_)) {
            result_.translations[unit.lines.front().id] = *hit;
            ++stats.glossaryHits;
            continue;
          }
        }
        // The target is fixed for the run, so the source language alone identifies a pivot group.
        if (directions.size() == 1)
          direct_[directions.front()].push_back(std::move(unit));
        else
          pivot_[*language].push_back(std::move(unit));
      }
    }
  }

  // A translation failure (-4) of one batch gives up its group; any other error ends the run.
  std::expected<bool, Error> groupGoesOn(const Error& error, const QString& group) {
    // A returned value is false in every case: the caller then returns success, what earlier
    // batches wrote stays in place, and the run continues with the next group.
    if (error.code != Error::Code::translate) return std::unexpected(error);
    ++result_.stats.failedGroups;
    appLog(KVLogLevel::warn,
           QStringLiteral("本地翻译批次失败，跳过该组：") + group + QStringLiteral(" — ") + error.message,
           QStringLiteral("translate"));
    return false;
  }

  std::expected<void, Error> translateDirect(const QString& direction, const Units& units) {
    const auto folder = installed_.find(direction);
    if (folder == installed_.end()) return {};

    // Batches of at most 512 lines; a unit of more lines is a batch of its own.
    std::vector<std::vector<const Unit*>> batches;
    std::size_t lines = 0;
    for (const Unit& unit : units) {
      const std::size_t count = std::max<std::size_t>(unit.lines.size(), 1);
      // With 500 lines gathered, a unit of 20 would make 520 and so opens the next batch. Units
      // are not cut, because the kernel takes a unit's lines as one block.
      if (batches.empty() || lines + count > LocalTranslatePipeline::kMaxBatchStrings) {
        batches.emplace_back();
        lines = 0;
      }
      batches.back().push_back(&unit);
      lines += count;
    }

    for (const std::vector<const Unit*>& batch : batches) {
      QStringList texts;
      std::vector<int32_t> lineCounts;
      for (const Unit* unit : batch) {
        // The lines of all units go as one flat list, and lineCounts tells where each block ends.
        // Units of 2, 1 and 3 lines give 6 texts, and their slices below start at 0, 2 and 3.
        texts << lineTexts(unit->lines);
        lineCounts.push_back(static_cast<int32_t>(unit->lines.size()));
      }
      const auto translated = kernel_.translateBlocks(direction, folder->second, lineCounts, texts);
      if (!translated) {
        const auto goesOn = groupGoesOn(translated.error(), direction);
        if (!goesOn) return std::unexpected(goesOn.error());
        return {};
      }
      // Both counts are checked before anything of the batch is written; the slices and methods[u]
      // below could otherwise run past the end.
      if (translated->translations.size() != static_cast<std::size_t>(texts.size()))
        return std::unexpected(countMismatch(QStringLiteral("kvt_translate_blocks"), translated->translations.size(),
                                             static_cast<std::size_t>(texts.size()), direction));
      if (translated->methods.size() != batch.size())
        return std::unexpected(countMismatch(QStringLiteral("kvt_translate_blocks 的拆分方式"),
                                             translated->methods.size(), batch.size(), direction));

      qsizetype offset = 0;
      for (std::size_t u = 0; u < batch.size(); ++u) {
        const Unit& unit = *batch[u];
        const qsizetype count = static_cast<qsizetype>(unit.lines.size());
        const QStringList slice(translated->translations.begin() + offset,
                                translated->translations.begin() + offset + count);
        applyLineTranslations(slice, unit.lines, result_.translations);
        offset += count;
        if (unit.lines.size() >= 2) {
          ++(translated->methods[u] == KVTSplitMethod::aligned ? result_.stats.alignedSplits
                                                               : result_.stats.proportionalSplits);
          result_.reflowUnits.push_back(lineIDs(unit.lines));
        }
      }
      result_.stats.modelUnits += static_cast<int64_t>(batch.size());
    }
    return {};
  }

  // Translates the units of one source language in two passes, the English output of the first
  // being the input of the second. Lists indexed by k run parallel to the batch: joined,
  // intermediate and firstAligned hold a unit's source text, its English text and the first
  // alignment.
  std::expected<void, Error> translatePivot(const QString& source, const Units& units) {
    const QString firstLeg = directionIdentifier(source, kEnglish);
    const QString secondLeg = directionIdentifier(kEnglish, target_);
    const auto firstFolder = installed_.find(firstLeg);
    const auto secondFolder = installed_.find(secondLeg);
    if (firstFolder == installed_.end() || secondFolder == installed_.end()) return {};

    // Batches count units here, not lines, since each unit is one joined text: 1000 units make
    // batches of 512 and 488.
    for (std::size_t begin = 0; begin < units.size(); begin += LocalTranslatePipeline::kMaxBatchStrings) {
      const std::size_t end = std::min(units.size(), begin + LocalTranslatePipeline::kMaxBatchStrings);
      const std::size_t size = end - begin;
      const auto unitAt = [&](std::size_t k) -> const Unit& { return units[begin + k]; };
      const auto single = [&](std::size_t k) { return unitAt(k).lines.size() == 1 && glossary_ != nullptr; };

      std::vector<KVTJoinedLines> joined(size);
      for (std::size_t k = 0; k < size; ++k) {
        if (unitAt(k).lines.empty()) continue;
        auto lines = kernel_.joinLines(lineTexts(unitAt(k).lines));
        if (!lines) return std::unexpected(lines.error());
        // splitLines derives its line count from the spans, so two per line are required: 6 for a
        // unit of 3.
        if (lines->spans.size() != 2 * unitAt(k).lines.size())
          return std::unexpected(
              countMismatch(QStringLiteral("kvt_join_lines"), lines->spans.size(), 2 * unitAt(k).lines.size(), {}));
        joined[k] = std::move(*lines);
      }

      // First leg: source to English.
      QStringList intermediate(static_cast<qsizetype>(size));
      // Stays empty for a glossary answer. Only single lines can get one, so a unit of several
      // lines has its alignment when it is split.
      std::vector<std::optional<KVTAlignedText>> firstAligned(size);
      std::vector<std::size_t> needed;
      for (std::size_t k = 0; k < size; ++k) {
        if (single(k)) {
          if (const auto hit = glossary_->lookup(unitAt(k).lines.front().text, source, kEnglish)) {
            intermediate[static_cast<qsizetype>(k)] = *hit;
            ++result_.stats.glossaryHits;
            continue;
          }
        }
        // The list maps answers back to units: if unit 1 of 4 hits the glossary, it holds 0, 2, 3,
        // and answer 1 belongs to unit 2.
        needed.push_back(k);
      }
      if (!needed.empty()) {
        QStringList joinedTexts;
        for (const KVTJoinedLines& unitText : joined) joinedTexts << unitText.text;
        const auto first = kernel_.translateAligned(firstLeg, firstFolder->second, texts(needed, joinedTexts));
        if (!first) {
          const auto goesOn = groupGoesOn(first.error(), firstLeg);
          if (!goesOn) return std::unexpected(goesOn.error());
          return {};
        }
        if (first->size() != needed.size())
          return std::unexpected(
              countMismatch(QStringLiteral("kvt_translate_aligned"), first->size(), needed.size(), firstLeg));
        for (std::size_t j = 0; j < needed.size(); ++j) {
          intermediate[static_cast<qsizetype>(needed[j])] = (*first)[j].text;
          firstAligned[needed[j]] = (*first)[j];
        }
      }

      // Second leg: English to the target.
      needed.clear();
      for (std::size_t k = 0; k < size; ++k) {
        if (single(k)) {
          // The English text may come from the glossary or the model; a unit that hits in both
          // legs adds 2 to glossaryHits.
          if (const auto hit = glossary_->lookup(intermediate[static_cast<qsizetype>(k)], kEnglish, target_)) {
            assignTranslations({*hit}, lineIDs(unitAt(k).lines), result_.translations);
            ++result_.stats.glossaryHits;
            continue;
          }
        }
        needed.push_back(k);
      }
      if (needed.empty()) continue;
      const auto second = kernel_.translateAligned(secondLeg, secondFolder->second, texts(needed, intermediate));
      if (!second) {
        const auto goesOn = groupGoesOn(second.error(), secondLeg);
        if (!goesOn) return std::unexpected(goesOn.error());
        return {};
      }
      if (second->size() != needed.size())
        return std::unexpected(
            countMismatch(QStringLiteral("kvt_translate_aligned"), second->size(), needed.size(), secondLeg));

      for (std::size_t j = 0; j < needed.size(); ++j) {
        const std::size_t k = needed[j];
        const Unit& unit = unitAt(k);
        const KVTAlignedText& translated = (*second)[j];
        if (unit.lines.size() >= 2 && firstAligned[k]) {
          // Carries the line bounds over to the target: the spans mark the lines in the joined
          // source, the first alignment ties that source to the English text, and the second ties
          // the English to the target.
          const auto split = kernel_.splitLines(joined[k].text, joined[k].spans, translated.text,
                                                firstAligned[k]->aligns, firstAligned[k]->text, translated.aligns);
          if (!split) return std::unexpected(split.error());
          // A short or long split would leave lines half assigned: the run fails as a failed split does.
          if (split->lines.size() != static_cast<qsizetype>(unit.lines.size()))
            return std::unexpected(countMismatch(QStringLiteral("kvt_split_lines"),
                                                 static_cast<std::size_t>(split->lines.size()), unit.lines.size(), {}));
          applyLineTranslations(split->lines, unit.lines, result_.translations);
          ++(split->method == KVTSplitMethod::proportional ? result_.stats.proportionalSplits
                                                           : result_.stats.alignedSplits);
          result_.reflowUnits.push_back(lineIDs(unit.lines));
        } else {
          applyLineTranslations({translated.text}, unit.lines, result_.translations);
        }
      }
      result_.stats.modelUnits += static_cast<int64_t>(size);
    }
    return {};
  }

  const QString& target_;
  const KVLanguageDetector& detector_;
  const InstalledDirections& installed_;
  LocalTranslateKernel& kernel_;
  const KVUIGlossary* glossary_;
  LocalTranslateResult result_;
  std::map<QString, Units> direct_;
  std::map<QString, Units> pivot_;
};

}  // namespace

QString LocalTranslatePipeline::paragraphText(const LocalTranslateParagraph& paragraph) {
  // The space matters to language detection and the length test only; translation starts from the
  // separate lines, which joinLines joins where one text is needed.
  return lineTexts(paragraph.lines).join(QLatin1Char(' '));
}

std::optional<QString> LocalTranslatePipeline::documentLanguage(const std::vector<LocalTranslateParagraph>& paragraphs,
                                                                const KVLanguageDetector& detector) {
  QStringList texts;
  for (const LocalTranslateParagraph& paragraph : paragraphs) texts << paragraphText(paragraph);
  return detector.detectLanguage(texts);
}

std::optional<QString> LocalTranslatePipeline::paragraphLanguage(const QString& text,
                                                                 const KVLanguageDetector& detector,
                                                                 const std::optional<QString>& documentLanguage) {
  const KVLanguageDetector::ScriptCounts counts = KVLanguageDetector::scriptCounts(text);
  // Text without letters, such as "12:30", has no language, and collect() skips it.
  if (counts.letters < 1) return std::nullopt;
  // Final even when it is none: a decisive script outside the catalog does not fall back to the
  // document's language.
  if (KVLanguageDetector::hasDecisiveScript(counts)) return detector.scriptLanguage(counts);
  // The recogniser is asked from 12 Latin or 4 Han letters on: "Open settings" has 12 and is
  // tried, "Settings" with 8 is not. Without an answer the checks below decide.
  if (counts.latin > 11 || counts.han > 3)
    if (std::optional<QString> recognized = detector.recognizeLanguage(text)) return recognized;
  const KVLanguageDetector::ScriptClass script = KVLanguageDetector::dominantScript(counts);
  // The document's language comes before the fixed choices below, so a short Latin label in a
  // French document can count as French instead of English. The fixed choices still give none if
  // the catalog lacks the code.
  if (documentLanguage && KVLanguageDetector::isCompatible(script, *documentLanguage)) return documentLanguage;
  if (script == KVLanguageDetector::ScriptClass::han) return detector.catalogCode(u"zh-Hans");
  if (script == KVLanguageDetector::ScriptClass::latin) return detector.catalogCode(kEnglish);
  return std::nullopt;
}

std::expected<LocalTranslateResult, LocalTranslatorError> LocalTranslatePipeline::translate(
    const std::vector<LocalTranslateParagraph>& paragraphs, const QString& target, const KVLanguageDetector& detector,
    const InstalledDirections& installed, LocalTranslateKernel& kernel, const KVUIGlossary* glossary) {
  return Run(target, detector, installed, kernel, glossary).run(paragraphs);
}

QFuture<std::expected<LocalTranslateResult, LocalTranslatorError>> LocalTranslatePipeline::start(
    std::vector<LocalTranslateParagraph> paragraphs, QString target, KVLanguageDetector detector,
    InstalledDirections installed, std::shared_ptr<LocalTranslateKernel> kernel, const KVUIGlossary* glossary) {
  // The job owns its arguments, since it may outlast the caller. The glossary is the exception: it
  // goes as a bare pointer and must live until the job ends. The pool thread stays blocked while
  // the kernel works.
  return QtConcurrent::run(
      [paragraphs = std::move(paragraphs), target = std::move(target), detector = std::move(detector),
       installed = std::move(installed), kernel = std::move(kernel),
       glossary] { return translate(paragraphs, target, detector, installed, *kernel, glossary); });
}

}  // namespace kelvane
