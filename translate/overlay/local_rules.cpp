/*
 * Derives what the local engine's overlay shows, such as hints, sizes, language lists and the
 * menu's height, from the session and the packs. The functions keep no state, so each answer holds
 * only for the moment of the call and must be asked for again after a change. The session says
 * which languages matter, the packs say how far each one is, and the texts come from the
 * localisation table with sizes and names filled in.
 */
#include "local_rules.h"

#include <algorithm>

#include "l10n.h"
#include "langpack_texts.h"
#include "language_detector.h"

namespace kelvane::local_rules {
namespace {

using Phase = TranslateLocalDownloadPhase;

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }
QString text(const char* key, const QStringList& arguments) {
  return l10n::localizedString(QString::fromLatin1(key), arguments);
}

}  // namespace

QString displayName(const QString& code, const TranslateLangPacks& packs) {
  const std::optional<LangPackInfo> info = packs.info(code);
  return languageDisplayName(code, l10n::appLanguageCode(), info ? info->nameEn : std::nullopt);
}

QString joinedNames(const QStringList& codes, const TranslateLangPacks& packs) {
  QStringList names;
  for (const QString& code : codes) names << displayName(code, packs);
  return names.join(text("desktop.screenshot.translate.local.listSeparator"));
}

// Codes without a pack entry add nothing, and a code listed twice is counted twice.
int64_t downloadBytes(const QStringList& codes, const TranslateLangPacks& packs) {
  const std::vector<LangPackInfo> infos = packs.packInfos();
  int64_t total = 0;
  for (const QString& code : codes)
    if (const auto found = std::ranges::find(infos, code, &LangPackInfo::code); found != infos.end())
      total += found->downloadBytes;
  return total;
}

// The followed download comes first; the partially missing languages are considered only when its
// phase is none. A hint's second text is its link, present only in the partial case, where there
// is something to download.
std::optional<Hint> localResultHint(const TranslateLocalSession& session, const TranslateLangPacks& packs) {
  const Phase phase = downloadPhase(session.downloading(), packs);
  switch (phase.kind) {
    case Phase::Kind::progress:
    case Phase::Kind::queued:
      return Hint{text("desktop.screenshot.translate.local.hintDownloading",
                       {formatPackSize(phase.total), formatPackSize(phase.received)}),
                  std::nullopt};
    case Phase::Kind::interrupted:
      if (phase.corrupt) return Hint{text("desktop.screenshot.translate.local.hintCorrupt"), std::nullopt};
      return Hint{text("desktop.screenshot.translate.local.hintInterrupted", {formatPackSize(phase.received)}),
                  std::nullopt};
    // Returns at once instead of going on to the partial hint, so no download is offered while a
    // pack is being verified.
    case Phase::Kind::verifying: return std::nullopt;
    case Phase::Kind::none: break;
  }
  // The session's list may still hold languages that have become ready since; these are dropped,
  // so the names and the size cover just what is lacking now.
  QStringList lacking;
  for (const QString& code : session.partialMissing())
    if (!packs.isReady(code)) lacking << code;
  if (lacking.isEmpty()) return std::nullopt;
  return Hint{
      text("desktop.screenshot.translate.local.hintPartial", {joinedNames(lacking, packs)}),
      text("desktop.screenshot.translate.local.hintPartialLink", {formatPackSize(downloadBytes(lacking, packs))})};
}

int64_t missingDownloadBytes(const TranslateLocalSession& session, const TranslateLangPacks& packs) {
  return downloadBytes(session.missing(), packs);
}

// Takes the first language in the session's order that has a download to report, not the one
// furthest along. Ready, not installed and pendingStart languages are passed over.
std::optional<std::pair<QString, Phase>> activeMissingDownload(const TranslateLocalSession& session,
                                                               const TranslateLangPacks& packs) {
  for (const QString& code : session.missing()) {
    if (packs.isReady(code)) continue;
    const LangPackState state = packs.state(code);
    switch (state.kind) {
      case LangPackState::Kind::waiting:
        if (state.waitReason == LangPackState::WaitReason::pendingStart) continue;
        return std::pair(code, Phase::queued(state.received, state.total));
      case LangPackState::Kind::downloading: return std::pair(code, Phase::progress(state.received, state.total));
      case LangPackState::Kind::interrupted:
        return std::pair(code, Phase::interrupted(state.received, state.total,
                                                  state.interruptReason == LangPackState::InterruptReason::corrupt));
      case LangPackState::Kind::verifying: return std::pair(code, Phase::verifying());
      case LangPackState::Kind::ready:
      case LangPackState::Kind::notInstalled: continue;
    }
  }
  return std::nullopt;
}

// An unset target or sole source compares unequal to every code and so excludes nothing. With en
// and de ready and de as the target, en counts unless it is the sole source.
bool hasOtherReadyLanguage(const TranslateLocalSession& session, const TranslateLangPacks& packs) {
  for (const QString& code : packs.readyCodes())
    if (session.target() != code && session.soleSource() != code) return true;
  return false;
}

QString packBarHintText(const TranslateLocalSession& session, const TranslateLangPacks& packs) {
  if (session.missingStage().kind == TranslateLocalMissingStage::Kind::downloading)
    if (const auto active = activeMissingDownload(session, packs)) {
      const Phase& phase = active->second;
      switch (phase.kind) {
        case Phase::Kind::progress:
        case Phase::Kind::queued:
          return text("desktop.screenshot.translate.local.needHintDownloading",
                      {formatPackSize(missingDownloadBytes(session, packs)), formatPackSize(phase.received)});
        case Phase::Kind::interrupted:
          if (phase.corrupt) return text("desktop.screenshot.translate.local.hintCorrupt");
          return text("desktop.screenshot.translate.local.hintInterrupted", {formatPackSize(phase.received)});
        // No text of its own for verifying: it leaves the switch and ends at the general hint, as
        // do all stages other than downloading.
        case Phase::Kind::verifying:
        case Phase::Kind::none: break;
      }
    }
  return text("desktop.screenshot.translate.local.needHint");
}

QStringList downloadedCodes(const TranslateLocalSession& session, const TranslateLangPacks& packs) {
  const std::set<QString> ready = packs.readyCodes();
  QStringList codes;
  // Keeps the first place of a code and drops later repeats, so the order of the calls below is
  // the order of the list: base language, English, the packs in their own order, then the target.
  // The target's call matters only when no earlier one added it.
  const auto add = [&](const QString& code) {
    if (ready.contains(code) && !codes.contains(code)) codes << code;
  };
  add(packs.baseLanguage());
  add(QStringLiteral("en"));
  for (const LangPackInfo& info : packs.packInfos()) add(info.code);
  if (session.target()) add(*session.target());
  return codes;
}

std::vector<LangPackInfo> availablePacks(const TranslateLangPacks& packs) {
  std::vector<LangPackInfo> available;
  for (LangPackInfo& info : packs.packInfos()) {
    bool offered = false;
    if (info.code == QLatin1String("en")) {
      // English is offered only while nothing at all is installed. Any other language is offered
      // as long as one of its directions is absent, so a half-installed one stays in the list; one
      // without directions is not offered.
      offered = !packs.anyInstalled();
    } else {
      const QStringList directions = packs.directions(info.code);
      offered = std::ranges::any_of(directions, [&](const QString& d) { return !packs.isInstalled(d); });
    }
    if (offered) available.push_back(std::move(info));
  }
  return available;
}

// Verifying still counts as active, while an interrupted download does not.
std::optional<QString> activeDownloadCode(const TranslateLocalSession& session, const TranslateLangPacks& packs) {
  switch (downloadPhase(session.downloading(), packs).kind) {
    case Phase::Kind::progress:
    case Phase::Kind::queued:
    case Phase::Kind::verifying: return session.downloading();
    case Phase::Kind::interrupted:
    case Phase::Kind::none: return std::nullopt;
  }
  return std::nullopt;
}

// 30 pixels a row and 70 for the notice, capped at 178: three rows with a notice give 160, four
// with one would be 190 and get 178.
int availableListHeight(int count, bool withNotice) { return std::min(count * 30 + (withNotice ? 70 : 0), 178); }

}  // namespace kelvane::local_rules
