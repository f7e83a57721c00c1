// What the update views show, worked out apart from the widgets: the version texts, the release
// notes' lines and summary, the progress figures and steps, the failure cards' contents, and the
// two shared actions (closing the modal, opening the download page). Server texts pass through
// here as plain strings; the widgets show them as plain text only.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>
#include <cstdint>
#include <optional>

#include "updater_service.h"

namespace kelvane {

// The banner's one-line summary: the first non-blank line of the notes (any line break splits, so
// CR LF leaves an empty piece), its leading marker run removed. Blank notes give the short fallback
// text; a line made only of markers gives an empty summary.
QString bannerNotesSummary(const QString& notes);

// The notes box's rows: every non-blank line, trimmed, its leading marker run removed, empty rows
// dropped; one fallback row when nothing is left.
QStringList releaseNoteLines(const QString& notes);

// The toast's version text: the "v" form of the manifest's version, or the fallback text when there
// is no manifest or its version is empty.
QString toastVersionText(const std::optional<KVUpdateManifest>& manifest);

// "v" in front unless the version begins with a lower-case "v" ("V2" gives "vV2", "" gives "v").
QString versionLabel(const QString& version);

// The progress body's title: the ready text in readyToInstall, otherwise "updating to" with the
// version label of the manifest (an empty version when there is none).
QString progressHeadline(const KVUpdatePhase& phase, const std::optional<KVUpdateManifest>& manifest);

// A progress fraction as the views use it: not finite counts as 0, and it stays within 0...1.
double boundedProgress(double progress);
// "42% · 1.2 MB / 3.0 MB": whole percent truncated toward zero, sizes by formatByteCount.
QString progressFiguresText(double progress, std::uint64_t received, std::uint64_t total);
// Width of the bar's fill in a track `trackWidth` wide: progress times the width, at least 8.
double progressFillWidth(double progress, double trackWidth);

enum class KVUpdateStepState { done, active, pending };
// Download, verify and ready, by phase.
std::array<KVUpdateStepState, 3> updateStepStates(KVUpdatePhase::Kind phase);
// The phase badge and its description (empty outside downloading, verifying and readyToInstall).
QString progressPhaseTitle(KVUpdatePhase::Kind phase);
QString progressPhaseDescription(KVUpdatePhase::Kind phase);

// Which failure the failure body shows, fixed from the phase when the modal builds the body. A
// copy that cannot replace itself shows on the same body: no failure, but no way on in place.
struct KVUpdateFailureKind {
  enum class Kind { download, verify, applyReverted, selfUpdateUnavailable };
  Kind kind = Kind::download;
  std::uint64_t received = 0;  // download only
  QString version{};           // selfUpdateUnavailable: the version offered
  KVInstallPlace place{};      // selfUpdateUnavailable: where this copy runs from (the modal fills it in)
  // None for phases that are no failure.
  static std::optional<KVUpdateFailureKind> fromPhase(const KVUpdatePhase& phase);
  bool operator==(const KVUpdateFailureKind&) const = default;
};

enum class KVModalHeadIcon { brand, shield, warn, safe };

// Everything the failure card shows for one kind; colours as light/dark hex texts.
struct KVUpdateFailureLook {
  KVModalHeadIcon headIcon;
  QString headSymbol;
  QString title;     // localised
  QString subtitle;  // localised head line
  QString cardTitle;
  QString bodyPre, bodyEmphasis, bodyPost;
  std::optional<QString> reassurance;
  QString cardSymbol;
  const char* iconLight;
  const char* iconDark;
  bool hasDownloadLink;
  QString dismissTitle;               // later / got it
  std::optional<QString> retryTitle;  // retry / redownload / try again; none where trying again cannot help
  std::optional<QString> note;        // a further line under the card text
};
KVUpdateFailureLook failureLook(const KVUpdateFailureKind& kind);

// The modal's close action: nothing while a forced update blocks, otherwise hides the modal.
void dismissUpdateModal(KVUpdaterService& updater);

// apiBaseURL with the path component "download".
QUrl manualDownloadURL();
// Opens manualDownloadURL with the desktop's browser; the updater's state is left alone.
void openManualDownloadPage();

}  // namespace kelvane
