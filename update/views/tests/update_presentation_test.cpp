// What the update views work out before drawing: the release notes' summary and rows, the version
// texts, the progress figures and steps, the failure cards and the download page's address.

#include "update_presentation.h"
#include "l10n.h"
#include "update_views_testing.h"

namespace kelvane {
namespace {

using Kind = KVUpdatePhase::Kind;
using l10n::localizedString;

// The expected texts are looked up by key, so the cases do not depend on the wording or the
// language.
QString fallbackShort() { return localizedString(QStringLiteral("desktop.update.notesFallbackShort")); }
QString fallbackList() { return localizedString(QStringLiteral("desktop.update.notesFallbackList")); }

// Blank lines may hold spaces, tabs or the wide space U+3000. U+2029 ends a line as a line feed
// does. Markers go from the front alone, so "- a - b" keeps its second dash, and markup comes
// through as plain text.
TEST(UpdatePresentation, BannerSummaryIsTheFirstNonBlankLineWithoutItsMarker) {
  const struct {
    QString notes;
    QString summary;
  } cases[] = {
      {QStringLiteral("\n  \u2022 Faster export\nsecond"), QStringLiteral("Faster export")},
      {QString(), fallbackShort()},
      {QStringLiteral("\n \t\n\u3000"), fallbackShort()},
      {QStringLiteral("##"), QString()},  // only markers: empty, not the fallback
      {QStringLiteral("#1 fix"), QStringLiteral("1 fix")},
      {QStringLiteral("\r\n- a - b"), QStringLiteral("a - b")},  // CR LF leaves an empty piece
      {QStringLiteral("\u2028 * first\u2029second"), QStringLiteral("first")},
      {QStringLiteral("\u0085\u000Bthird"), QStringLiteral("third")},
      {QStringLiteral("<b>bold</b> & <img src=x>"), QStringLiteral("<b>bold</b> & <img src=x>")},
  };
  // EXPECT_EQ carries on after a failure, so the notes in the message tell which case broke.
  for (const auto& c : cases) EXPECT_EQ(bannerNotesSummary(c.notes), c.summary) << c.notes.toStdString();
}

// A line of markers alone is dropped here, whereas the banner summary turns "##" into an empty
// text. The fallback row stands in when no row is left: "#2 fixed" followed by "--" gives one row
// and no fallback. U+2028 and a lone carriage return also split rows.
TEST(UpdatePresentation, NotesRowsDropBlanksAndMarkersWithOneFallbackRow) {
  const struct {
    QString notes;
    QStringList lines;
  } cases[] = {
      {QStringLiteral("\u2022 One\n\n  * Two - three"), {QStringLiteral("One"), QStringLiteral("Two - three")}},
      {QStringLiteral("#2 fixed\r\n--"), {QStringLiteral("2 fixed")}},
      {QString(), {fallbackList()}},
      {QStringLiteral(" \n- \n##\n\t"), {fallbackList()}},
      {QStringLiteral("a\u2028b\rc"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}},
  };
  for (const auto& c : cases) EXPECT_EQ(releaseNoteLines(c.notes), c.lines) << c.notes.toStdString();
}

// The check for a leading "v" is case-sensitive: "v2.1.0" stays as it is, but "V2" becomes "vV2".
// An empty version still gives "v" in the label and the headline, while the toast uses its
// fallback text instead.
TEST(UpdatePresentation, VersionTextsPutALowerCaseVInFront) {
  const struct {
    QString version;
    QString label;
  } cases[] = {{QStringLiteral("2.1.0"), QStringLiteral("v2.1.0")},
               {QStringLiteral("v2.1.0"), QStringLiteral("v2.1.0")},
               {QStringLiteral("V2"), QStringLiteral("vV2")},
               {QString(), QStringLiteral("v")}};
  for (const auto& c : cases) {
    EXPECT_EQ(versionLabel(c.version), c.label);
    KVUpdateManifest m;
    m.version = c.version;
    // The version has to come from the manifest argument, since a downloading phase carries an
    // empty manifest of its own.
    EXPECT_EQ(progressHeadline(KVUpdatePhase::downloading(0, 0, 0), m),
              localizedString(QStringLiteral("desktop.update.updatingTo"), {c.label}));
    EXPECT_EQ(toastVersionText(m),
              c.version.isEmpty() ? localizedString(QStringLiteral("desktop.update.newVersionFallback")) : c.label);
  }
  // A missing manifest is treated like an empty version: the toast falls back and the headline
  // names a bare "v".
  EXPECT_EQ(toastVersionText(std::nullopt), localizedString(QStringLiteral("desktop.update.newVersionFallback")));
  EXPECT_EQ(progressHeadline(KVUpdatePhase::downloading(0, 0, 0), std::nullopt),
            localizedString(QStringLiteral("desktop.update.updatingTo"), {QStringLiteral("v")}));
  // The ready headline has no version in it, so it needs no manifest.
  EXPECT_EQ(progressHeadline(KVUpdatePhase::of(Kind::readyToInstall), std::nullopt),
            localizedString(QStringLiteral("desktop.update.readyHeadline")));
}

// Percentages are cut, not rounded: 0.999 gives 99%. Finite values are clamped, so 1.7 gives 100%
// and -0.2 gives 0%, but NaN and infinity both give 0%. The byte figures are not clamped to the
// total, and units change at 1024: 1000 stays "1000 B", 1536 becomes 1.5 KB.
TEST(UpdatePresentation, ProgressFiguresTruncateAndStayInRange) {
  const struct {
    double progress;
    std::uint64_t received, total;
    // Read back with fromUtf8, so the middle dot matches only if the compiler encodes narrow
    // literals as UTF-8.
    const char* text;
  } cases[] = {
      {0.999, 999, 1000, "99% \u00B7 999 B / 1000 B"},
      {0.5, 1536, 3072, "50% \u00B7 1.5 KB / 3.0 KB"},
      {std::numeric_limits<double>::quiet_NaN(), 0, 0, "0% \u00B7 0 B / 0 B"},
      {std::numeric_limits<double>::infinity(), 5, 0, "0% \u00B7 5 B / 0 B"},
      {1.7, 2048, 1024, "100% \u00B7 2.0 KB / 1.0 KB"},
      {-0.2, 0, 10, "0% \u00B7 0 B / 10 B"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(progressFiguresText(c.progress, c.received, c.total), QString::fromUtf8(c.text)) << c.progress;
  // An empty or NaN progress still fills 8, so the bar has a visible start; 3.0 is held at the
  // full 400.
  EXPECT_EQ(progressFillWidth(0.0, 400), 8.0);
  EXPECT_EQ(progressFillWidth(std::nan(""), 400), 8.0);
  EXPECT_EQ(progressFillWidth(0.5, 400), 200.0);
  EXPECT_EQ(progressFillWidth(3.0, 400), 400.0);
}

// The step being worked on is active, those before it done and those after it pending. A failed or
// idle phase resets all three to pending and has neither title nor description.
TEST(UpdatePresentation, StepsFollowThePhase) {
  using S = KVUpdateStepState;
  const struct {
    Kind phase;
    std::array<S, 3> steps;
    bool titled;
  } cases[] = {
      {Kind::downloading, {S::active, S::pending, S::pending}, true},
      {Kind::verifying, {S::done, S::active, S::pending}, true},
      {Kind::readyToInstall, {S::done, S::done, S::active}, true},
      {Kind::failedDownload, {S::pending, S::pending, S::pending}, false},
      {Kind::idle, {S::pending, S::pending, S::pending}, false},
  };
  for (const auto& c : cases) {
    // The phase is an enum class with no text form, so the message prints its number.
    EXPECT_EQ(updateStepStates(c.phase), c.steps) << static_cast<int>(c.phase);
    EXPECT_EQ(!progressPhaseTitle(c.phase).isEmpty(), c.titled);
    EXPECT_EQ(!progressPhaseDescription(c.phase).isEmpty(), c.titled);
  }
}

TEST(UpdatePresentation, FailureCardsByKind) {
  using FK = KVUpdateFailureKind::Kind;
  // The received bytes go from the phase into the failure kind, where the card's title uses them.
  EXPECT_EQ(KVUpdateFailureKind::fromPhase(KVUpdatePhase::failedDownload(1536)),
            (KVUpdateFailureKind{FK::download, 1536}));
  EXPECT_EQ(KVUpdateFailureKind::fromPhase(KVUpdatePhase::of(Kind::failedVerify)), (KVUpdateFailureKind{FK::verify}));
  EXPECT_EQ(KVUpdateFailureKind::fromPhase(KVUpdatePhase::of(Kind::failedApplyReverted)),
            (KVUpdateFailureKind{FK::applyReverted}));
  // A phase that is not a failure gives no kind, so no failure card can be built from it.
  EXPECT_FALSE(KVUpdateFailureKind::fromPhase(KVUpdatePhase::of(Kind::readyToInstall)));

  // The verify card is the one without a download link, and the reverted card the one without a
  // reassurance. A download that failed at 0 bytes still names the amount, as "0 B".
  const struct {
    KVUpdateFailureKind kind;
    KVModalHeadIcon icon;
    const char* headSymbol;
    const char* cardSymbol;
    bool link;
    bool reassurance;
    QString cardTitle;
  } cases[] = {
      {{FK::download, 0},
       KVModalHeadIcon::warn,
       "wifi.exclamationmark",
       "wifi.slash",
       true,
       true,
       localizedString(QStringLiteral("desktop.update.errDownloadAtTitle"), {QStringLiteral("0 B")})},
      {{FK::download, 1536},
       KVModalHeadIcon::warn,
       "wifi.exclamationmark",
       "wifi.slash",
       true,
       true,
       localizedString(QStringLiteral("desktop.update.errDownloadAtTitle"), {QStringLiteral("1.5 KB")})},
      {{FK::verify},
       KVModalHeadIcon::safe,
       "lock.shield",
       "lock.fill",
       false,
       true,
       localizedString(QStringLiteral("desktop.update.errVerifyFullTitle"))},
      {{FK::applyReverted},
       KVModalHeadIcon::safe,
       "arrow.uturn.backward.circle",
       "checkmark",
       true,
       false,
       localizedString(QStringLiteral("desktop.update.errRevertedFullTitle"), {appVersionString()})},
  };
  for (const auto& c : cases) {
    const KVUpdateFailureLook look = failureLook(c.kind);
    EXPECT_EQ(look.headIcon, c.icon);
    EXPECT_EQ(look.headSymbol, QLatin1String(c.headSymbol));
    EXPECT_EQ(look.cardSymbol, QLatin1String(c.cardSymbol));
    EXPECT_EQ(look.hasDownloadLink, c.link);
    EXPECT_EQ(look.reassurance.has_value(), c.reassurance);
    EXPECT_EQ(look.cardTitle, c.cardTitle);
    // These three kinds can be tried again and have no note; the self-update case further down
    // expects the reverse.
    EXPECT_FALSE(look.note);
    EXPECT_TRUE(look.retryTitle);
  }
  // A copy that cannot replace itself: the offered version in the head line, where it runs from
  // under the card, and nothing to try again.
  KVUpdateManifest offered;
  offered.version = QStringLiteral("9.1.0");
  const std::optional<KVUpdateFailureKind> self =
      KVUpdateFailureKind::fromPhase(KVUpdatePhase::selfUpdateUnavailable(offered));
  // ASSERT rather than EXPECT, because the next lines dereference the optional.
  ASSERT_TRUE(self);
  // The kind keeps the version bare and leaves the place empty, since the phase does not know
  // where the program runs from.
  EXPECT_EQ(*self, (KVUpdateFailureKind{FK::selfUpdateUnavailable, 0, QStringLiteral("9.1.0"), {}}));
  // A copy gets the place, so that *self stays without one for the last check.
  KVUpdateFailureKind placed = *self;
  placed.place = {KVInstallOrigin::buildTree, QStringLiteral("/src/build/app")};
  const KVUpdateFailureLook look = failureLook(placed);
  EXPECT_FALSE(look.retryTitle);
  EXPECT_FALSE(look.reassurance);
  // The "v" is added when the text is made: the kind holds "9.1.0", the subtitle shows "v9.1.0".
  EXPECT_EQ(look.subtitle, localizedString(QStringLiteral("desktop.update.selfDesc"), {QStringLiteral("v9.1.0")}));
  EXPECT_EQ(look.note,
            localizedString(QStringLiteral("desktop.update.selfRunsFrom"), {QStringLiteral("/src/build/app")}));
  EXPECT_FALSE(failureLook(*self).note);  // no folder known, no line
}

// The page is appended to the base's path and does not replace it: "/v2/" becomes "/v2/download",
// with a single slash whether or not the base ends in one.
TEST(UpdatePresentation, DownloadPageIsTheApiBaseWithDownloadAppended) {
  const QString key = QStringLiteral("ai.kelvane.apiBaseURL.v1");
  for (const auto& [base, page] :
       std::vector<std::pair<QString, QString>>{{"https://api.example.com", "https://api.example.com/download"},
                                                {"https://api.example.com/v2/", "https://api.example.com/v2/download"},
                                                {"http://127.0.0.1:8080", "http://127.0.0.1:8080/download"}}) {
    // Set anew for each case, so manualDownloadURL() must read the preference on every call and
    // not keep the first answer.
    Preferences::standard().setString(key, base);
    EXPECT_EQ(manualDownloadURL().toString(), page);
  }
  // The preferences are shared by the whole process, so the last test base is removed before other
  // tests run. The EXPECT above does not leave the test early, so a mismatch still gets here.
  Preferences::standard().remove(key);
}

}  // namespace
}  // namespace kelvane
