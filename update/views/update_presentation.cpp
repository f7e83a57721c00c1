/*
 * Turns the updater's phase, manifest and failure data into ready-to-show texts, fractions and
 * step states. Notes go through one chain: split at breaks, trim, strip the leading marker; the
 * banner and the list differ in where they test for emptiness. A failure takes two steps:
 * KVUpdateFailureKind::fromPhase reduces the phase to a small value, the caller may add the
 * install place, and failureLook turns the result into a card. No phase or text is remembered
 * between calls, so a caller must ask again when the phase changes.
 */
#include "update_presentation.h"

#include <QDesktopServices>
#include <QRegularExpression>

#include <cmath>

#include "api_transport.h"
#include "byte_count.h"
#include "l10n.h"

namespace kelvane {

namespace {

using Kind = KVUpdatePhase::Kind;
using l10n::localizedString;

// For table texts without arguments; those with values to fill in call localizedString directly.
QString text(const char* key) { return localizedString(QString::fromLatin1(key)); }

// The range 0x0A to 0x0D takes in LF, vertical tab, form feed and CR; the others are next line and
// the Unicode line and paragraph separators.
bool isLineBreak(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Tab needs its own test because Unicode files it under control characters, not space separators.
// No-break and ideographic spaces do have that category and count as blank.
bool isBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

// Gives one piece more than there are break characters, so empty notes still give one empty piece
// and callers must skip blanks themselves.
QStringList splitLines(const QString& notes) {
  QStringList pieces;
  QString piece;
  for (const QChar c : notes) {
    if (isLineBreak(c)) {
      pieces.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  // The text after the last break has no break to close it; without this, notes of a single line
  // would give nothing.
  pieces.push_back(piece);
  return pieces;
}

// For an all-blank piece the first loop runs begin up to end, the second stops at once, and the
// result is empty.
QString trimBlanks(const QString& piece) {
  qsizetype begin = 0, end = piece.size();
  while (begin < end && isBlank(piece[begin])) ++begin;
  while (end > begin && isBlank(piece[end - 1])) --end;
  return piece.mid(begin, end - begin);
}

// Expects a trimmed line, since the pattern is anchored at the start. The anchor also limits
// remove, which takes out every match, to one run: "## - Fixed" becomes "- Fixed", and a marker
// later in the line stays.
QString withoutMarker(const QString& line) {
  // Compiled once and shared by later calls. The Unicode option lets the pattern's whitespace part
  // also match wide spaces after a bullet.
  static const QRegularExpression marker(QStringLiteral("^[-*\u2022#]+\\s*"),
                                         QRegularExpression::UseUnicodePropertiesOption);
  QString rest = line;
  return rest.remove(marker);
}

}  // namespace

QString bannerNotesSummary(const QString& notes) {
  for (const QString& piece : splitLines(notes)) {
    const QString line = trimBlanks(piece);
    // Emptiness is tested before the marker goes, so the first non-blank line decides: "---"
    // followed by "Fixes" gives an empty summary here, while releaseNoteLines gives the row
    // "Fixes".
    if (!line.isEmpty()) return withoutMarker(line);
  }
  return text("desktop.update.notesFallbackShort");
}

QStringList releaseNoteLines(const QString& notes) {
  QStringList lines;
  for (const QString& piece : splitLines(notes)) {
    const QString line = withoutMarker(trimBlanks(piece));
    if (!line.isEmpty()) lines.push_back(line);
  }
  // Guarantees at least one row, so callers need not handle an empty list.
  if (lines.isEmpty()) lines.push_back(text("desktop.update.notesFallbackList"));
  return lines;
}

QString versionLabel(const QString& version) { return displayVersion(version); }

QString toastVersionText(const std::optional<KVUpdateManifest>& manifest) {
  // An empty version must be caught here, or versionLabel would show a bare "v".
  if (manifest && !manifest->version.isEmpty()) return versionLabel(manifest->version);
  return text("desktop.update.newVersionFallback");
}

QString progressHeadline(const KVUpdatePhase& phase, const std::optional<KVUpdateManifest>& manifest) {
  if (phase.kind == Kind::readyToInstall) return text("desktop.update.readyHeadline");
  return localizedString(QStringLiteral("desktop.update.updatingTo"),
                         {versionLabel(manifest ? manifest->version : QString())});
}

// The finite test has to come first: std::clamp hands NaN back unchanged, and infinity would
// become a full bar instead of 0.
double boundedProgress(double progress) {
  if (!std::isfinite(progress)) return 0.0;
  return std::clamp(progress, 0.0, 1.0);
}

// Truncation keeps 100% for a complete download: 0.999 shows 99%. The percentage comes from
// progress and not from the two byte counts, so a total of 0 causes no division.
QString progressFiguresText(double progress, std::uint64_t received, std::uint64_t total) {
  const auto percent = static_cast<long long>(std::trunc(boundedProgress(progress) * 100.0));
  return QString::number(percent) + QStringLiteral("% \u00B7 ") + formatByteCount(received) + QStringLiteral(" / ") +
         formatByteCount(total);
}

// In a track 300 wide, 0.5 fills 150, while 0.01 would fill 3 and is raised to 8. Expects a track
// at least 8 wide, as the minimum is not checked against it.
double progressFillWidth(double progress, double trackWidth) {
  return std::max(8.0, boundedProgress(progress) * trackWidth);
}

// The last step becomes active but never done, because readyToInstall still waits for the install.
// Failure phases fall to the default and show no finished step.
std::array<KVUpdateStepState, 3> updateStepStates(KVUpdatePhase::Kind phase) {
  using S = KVUpdateStepState;
  switch (phase) {
    case Kind::downloading: return {S::active, S::pending, S::pending};
    case Kind::verifying: return {S::done, S::active, S::pending};
    case Kind::readyToInstall: return {S::done, S::done, S::active};
    default: return {S::pending, S::pending, S::pending};
  }
}

// Covers the same phases as progressPhaseDescription and updateStepStates. A new phase needs a
// case in all three, since their defaults keep the compiler from warning about a missing one.
QString progressPhaseTitle(KVUpdatePhase::Kind phase) {
  switch (phase) {
    case Kind::downloading: return text("desktop.update.phaseDownloading");
    case Kind::verifying: return text("desktop.update.phaseVerifying");
    case Kind::readyToInstall: return text("desktop.update.phaseReady");
    default: return {};
  }
}

QString progressPhaseDescription(KVUpdatePhase::Kind phase) {
  switch (phase) {
    case Kind::downloading: return text("desktop.update.phaseDownloadingDesc");
    case Kind::verifying: return text("desktop.update.phaseVerifyingDesc");
    case Kind::readyToInstall: return text("desktop.update.phaseReadyDesc");
    default: return {};
  }
}

// Inside this member Kind means the failure's own enumeration, which hides the alias at the top,
// hence the local name Phase for the updater's.
std::optional<KVUpdateFailureKind> KVUpdateFailureKind::fromPhase(const KVUpdatePhase& phase) {
  using Phase = KVUpdatePhase::Kind;
  switch (phase.kind) {
    case Phase::failedDownload: return KVUpdateFailureKind{Kind::download, phase.received};
    case Phase::failedVerify: return KVUpdateFailureKind{Kind::verify, 0};
    case Phase::failedApplyReverted: return KVUpdateFailureKind{Kind::applyReverted, 0};
    // The place stays at its default here; failureLook reads it, so it has to be filled in before
    // that call.
    case Phase::selfUpdateUnavailable:
      return KVUpdateFailureKind{Kind::selfUpdateUnavailable, 0, phase.manifest.version, {}};
    default: return std::nullopt;
  }
}

// The looks are filled by position, and many neighbouring fields are texts, so two swapped lines
// would still compile and show in the wrong place. Keep the order of KVUpdateFailureLook.
KVUpdateFailureLook failureLook(const KVUpdateFailureKind& kind) {
  switch (kind.kind) {
    case KVUpdateFailureKind::Kind::download:
      return {KVModalHeadIcon::warn,
              QStringLiteral("wifi.exclamationmark"),
              text("desktop.update.errDownloadTitle"),
              text("desktop.update.errDownloadDesc"),
              localizedString(QStringLiteral("desktop.update.errDownloadAtTitle"), {formatByteCount(kind.received)}),
              text("desktop.update.errDownloadAtBodyPre"),
              text("desktop.update.backupSource"),
              QStringLiteral("\u3002"),
              text("desktop.update.reassureCurrentUnaffected"),
              QStringLiteral("wifi.slash"),
              "#B54708",
              "#FDB022",
              true,
              text("desktop.update.laterDismiss"),
              text("desktop.update.retry"),
              std::nullopt};
    // The manual download link is off for this card, but a retry is still offered, labelled as
    // downloading again.
    case KVUpdateFailureKind::Kind::verify:
      return {KVModalHeadIcon::safe,
              QStringLiteral("lock.shield"),
              text("desktop.update.errVerifyTitle"),
              text("desktop.update.errVerifyDesc"),
              text("desktop.update.errVerifyFullTitle"),
              text("desktop.update.errVerifyBodyPre"),
              text("desktop.update.errVerifyBodyEmphasis"),
              text("desktop.update.errVerifyBodyPost"),
              text("desktop.update.reassureCurrentIntact"),
              QStringLiteral("lock.fill"),
              "#1B2532",
              "#EAF0F7",
              false,
              text("desktop.update.gotIt"),
              text("desktop.update.redownload"),
              std::nullopt};
    // The title uses appVersionString because fromPhase leaves the kind's version empty for this
    // failure.
    case KVUpdateFailureKind::Kind::applyReverted:
      return {KVModalHeadIcon::safe,
              QStringLiteral("arrow.uturn.backward.circle"),
              text("desktop.update.errRevertedTitle"),
              text("desktop.update.errRevertedDesc"),
              localizedString(QStringLiteral("desktop.update.errRevertedFullTitle"), {appVersionString()}),
              text("desktop.update.errRevertedBodyPre"),
              text("desktop.update.errRevertedBodyEmphasis"),
              text("desktop.update.errRevertedBodyPost"),
              std::nullopt,
              QStringLiteral("checkmark"),
              "#13784F",
              "#6FE6C0",
              true,
              text("desktop.update.gotIt"),
              text("desktop.update.tryAgain"),
              std::nullopt};
    case KVUpdateFailureKind::Kind::selfUpdateUnavailable: {
      // What each kind of copy is, and where its updates come from.
      struct Source {
        // Holds table keys, which are localised only when the look is built below.
        const char* cardTitle;
        const char* pre;
        const char* emphasis;
        const char* post;
        bool downloadLink;
      };
      // The switch has no default, so a compiler can warn about a new origin. userInstall and
      // elsewhere share the return after it.
      const Source source = [&]() -> Source {
        switch (kind.place.origin) {
          case KVInstallOrigin::buildTree:
            return {"desktop.update.selfBuildTreeTitle", "desktop.update.selfBuildTreePre",
                    "desktop.update.selfBuildTreeEmphasis", "desktop.update.selfBuildTreePost", true};
          case KVInstallOrigin::packageManager:
            return {"desktop.update.selfPackageTitle", "desktop.update.selfPackagePre",
                    "desktop.update.selfPackageEmphasis", "desktop.update.selfPackagePost", false};
          case KVInstallOrigin::userInstall:
          case KVInstallOrigin::elsewhere: break;
        }
        return {"desktop.update.selfElsewhereTitle", "desktop.update.selfElsewherePre",
                "desktop.update.selfElsewhereEmphasis", "desktop.update.selfElsewherePost", true};
      }();
      // Stays unset for an unknown folder, so the card drops the line instead of showing one with
      // a gap.
      std::optional<QString> where;
      if (!kind.place.folder.isEmpty())
        where = localizedString(QStringLiteral("desktop.update.selfRunsFrom"), {kind.place.folder});
      return {KVModalHeadIcon::brand,
              QStringLiteral("info.circle"),
              text("desktop.update.selfTitle"),
              localizedString(QStringLiteral("desktop.update.selfDesc"), {versionLabel(kind.version)}),
              text(source.cardTitle),
              text(source.pre),
              text(source.emphasis),
              text(source.post),
              std::nullopt,
              QStringLiteral("folder"),
              "#1B2532",
              "#EAF0F7",
              source.downloadLink,
              text("desktop.update.gotIt"),
              std::nullopt,
              where};
    }
  }
  // Reached only by a value outside the enumeration. The colour texts are null in this result, so
  // it must not be painted.
  return {};
}

void dismissUpdateModal(KVUpdaterService& updater) {
  if (!updater.isForcedBlocking()) updater.setShowUpdateModal(false);
}

// The slash is added only when missing: path "/v1" gives "/v1/download", "/v1/" gives the same,
// and an empty path gives "/download".
QUrl manualDownloadURL() {
  QUrl url = apiBaseURL();
  QString path = url.path();
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  url.setPath(path + QStringLiteral("download"));
  return url;
}

void openManualDownloadPage() { QDesktopServices::openUrl(manualDownloadURL()); }

}  // namespace kelvane
