/*
 * Holds the composer's decisions as functions of their arguments, without widgets or stored state
 * beyond two constant sets. A send runs through two steps: AISendInputs::verdict() reduces the
 * situation to one outcome, and sendButtonModel() turns that outcome into the button's look,
 * action and notes. Beside that path stand the choice of consent prompt, the parsing and filtering
 * of slash queries, and the conversation list, where searchSessions() yields the matches that
 * groupSessions() then sorts into date groups. In most of these the order of the tests is the rule
 * itself, so moving a branch changes the result.
 */
#include "rules.h"

#include <unicode/ucol.h>
#include <unicode/usearch.h>

#include <algorithm>
#include <memory>

#include "formatters.h"
#include "l10n.h"
#include "text_units.h"

namespace kelvane {

namespace {

using l10n::localizedString;

// Plain digits without grouping; only the length note uses formatGroupedInteger().
QString number(qint64 n) { return QString::number(n); }

// What the lengths and comparisons of user text are taken over.
QString nfc(const QString& s) { return s.normalized(QString::NormalizationForm_C); }

}  // namespace

// The first matching reason wins: a running turn hides a lock, a lock hides a text that is too
// long, and missing input is reported before pending uploads or the balance.
AISendVerdict AISendInputs::verdict() const {
  if (turnRunning) return {AISendVerdict::Running{}};
  if (lock) return {AISendVerdict::Locked{*lock}};
  // The limit applies to the text as typed, surrounding whitespace included; trimming is used only
  // for the emptiness test. Normalising first makes composed and decomposed spellings count alike.
  const qint64 count = text::characterCount(nfc(text));
  if (count > maxTextLen) return {AISendVerdict::TooLong{count, maxTextLen}};
  // Template mode accepts an empty text and asks only for an image where the template requires
  // one. Chat and direct both need some text that is not whitespace.
  if (mode == AIComposerMode::templateMode) {
    if (templateRequiresImage && refCount == 0) return {AISendVerdict::NeedImage{}};
  } else if (text::trimmedWhitespaceAndNewlines(text).isEmpty()) {
    return {AISendVerdict::EmptyText{}};
  }
  if (refsPending) return {AISendVerdict::Uploading{}};
  // A short balance only flags a chat turn but blocks the other modes. With an estimate of 10 and
  // 4 available, chat gives Ready{true} and a template gives Insufficient{10, 4}; a balance equal
  // to the estimate is enough.
  if (mode == AIComposerMode::chat) return {AISendVerdict::Ready{available < estimate}};
  if (available < estimate) return {AISendVerdict::Insufficient{estimate, available}};
  return {AISendVerdict::Ready{false}};
}

AISendTitle sendTitle(AIComposerMode mode) {
  switch (mode) {
    case AIComposerMode::chat:
      return {QStringLiteral("arrow.up"), localizedString(QStringLiteral("desktop.aiimage.composer.send"))};
    case AIComposerMode::templateMode:
      return {QStringLiteral("sparkles"), localizedString(QStringLiteral("desktop.aiimage.composer.generate"))};
    case AIComposerMode::direct:
      return {QStringLiteral("bolt.fill"), localizedString(QStringLiteral("desktop.aiimage.composer.direct"))};
  }
  return {};
}

QString aiEstimateNote(AIComposerMode mode, qint64 estimate) {
  return mode == AIComposerMode::chat
             ? localizedString(QStringLiteral("desktop.aiimage.composer.estChat"), {number(estimate)})
             : localizedString(QStringLiteral("desktop.aiimage.composer.estFixed"), {number(estimate)});
}

// Only chat carries a note, so lowBalance has no effect in the other modes.
AIChatModeNote aiChatModeNote(bool lowBalance, AIComposerMode mode, qint64 available) {
  if (mode != AIComposerMode::chat) return {};
  if (lowBalance)
    return {localizedString(QStringLiteral("desktop.aiimage.composer.lowBalanceChat"), {number(available)}), true};
  return {localizedString(QStringLiteral("desktop.aiimage.composer.chatFree")), false};
}

// Each verdict that needs its own button returns early, and what is left at the end is treated as
// ready. Only that last case has the send action; costTooltip is passed on there and for
// insufficient funds.
AISendButtonModel sendButtonModel(const AISendVerdict& verdict, AIComposerMode mode, qint64 estimate, qint64 available,
                                  const std::optional<QString>& costTooltip) {
  using Style = AISendButtonModel::Style;
  using Action = AISendButtonModel::Action;
  const auto lockedButton = [](const QString& title) {
    return AISendButtonModel{Style::disabled, Action::idle, QStringLiteral("lock.fill"), title, {}, {}, false, {}};
  };
  // The mode's own button with its estimate and chat note.
  const auto modeButton = [&](Style style, Action action, bool lowBalance, const std::optional<QString>& tooltip) {
    const AISendTitle t = sendTitle(mode);
    const AIChatModeNote note = aiChatModeNote(lowBalance, mode, available);
    return AISendButtonModel{style,     action,    t.icon, t.title, aiEstimateNote(mode, estimate),
                             note.text, note.warn, tooltip};
  };
  // Login and gate share one text. Each lock value returns from the switch, so a locked verdict
  // does not reach the tests below.
  if (const auto* v = verdict.as<AISendVerdict::Locked>()) {
    switch (v->lock) {
      case AIComposerLock::consent:
        return lockedButton(localizedString(QStringLiteral("desktop.aiimage.composer.lockedConsent")));
      case AIComposerLock::offline:
        return lockedButton(localizedString(QStringLiteral("desktop.aiimage.composer.lockedOffline")));
      case AIComposerLock::login:
      case AIComposerLock::gate:
        return lockedButton(localizedString(QStringLiteral("desktop.aiimage.composer.lockedLogin")));
    }
  }
  if (verdict.as<AISendVerdict::Running>())
    return {Style::stop,
            Action::stop,
            QStringLiteral("stop.fill"),
            localizedString(QStringLiteral("desktop.aiimage.composer.stop")),
            {},
            {},
            false,
            {}};
  if (verdict.as<AISendVerdict::NeedImage>())
    return {Style::ghost,
            Action::pickImage,
            QStringLiteral("photo.on.rectangle"),
            localizedString(QStringLiteral("desktop.aiimage.composer.needImage")),
            {},
            {},
            false,
            {}};
  if (const auto* v = verdict.as<AISendVerdict::TooLong>())
    return {Style::disabled,
            Action::idle,
            std::nullopt,
            localizedString(QStringLiteral("desktop.aiimage.composer.tooLong")),
            std::nullopt,
            localizedString(QStringLiteral("desktop.aiimage.composer.lengthNote"),
                            {ui::formatGroupedInteger(v->count), ui::formatGroupedInteger(v->limit)}),
            true,
            std::nullopt};
  // These verdicts carry no balance, so the low flag is computed here. The button is disabled but
  // keeps the mode's title, estimate and chat note.
  if (verdict.as<AISendVerdict::EmptyText>() || verdict.as<AISendVerdict::Uploading>())
    return modeButton(Style::disabled, Action::idle, available < estimate, std::nullopt);
  if (const auto* v = verdict.as<AISendVerdict::Insufficient>())
    return {Style::warn,
            Action::idle,
            QStringLiteral("sparkle"),
            localizedString(QStringLiteral("desktop.aiimage.composer.noFunds")),
            std::nullopt,
            localizedString(QStringLiteral("desktop.aiimage.composer.noFundsNote"),
                            {number(v->need), number(v->available)}),
            true,
            costTooltip};
  const auto* ready = verdict.as<AISendVerdict::Ready>();
  return modeButton(Style::primary, Action::send, ready && ready->lowBalance, costTooltip);
}

// A lock outranks everything else, then comes the case without a template, then the template's own
// text. hasReferences matters only without a template and outside direct mode.
QString composerPlaceholder(std::optional<AIComposerLock> lock, const std::optional<AITemplate>& selected,
                            AIComposerMode mode, bool hasReferences) {
  if (lock) {
    switch (*lock) {
      case AIComposerLock::consent:
        return localizedString(QStringLiteral("desktop.aiimage.composer.placeholderConsent"));
      case AIComposerLock::offline:
        return localizedString(QStringLiteral("desktop.aiimage.composer.placeholderOffline"));
      case AIComposerLock::login:
      case AIComposerLock::gate: return localizedString(QStringLiteral("desktop.aiimage.composer.placeholderLogin"));
    }
  }
  if (!selected) {
    if (mode == AIComposerMode::direct)
      return localizedString(QStringLiteral("desktop.aiimage.composer.placeholderDirect"));
    return hasReferences ? localizedString(QStringLiteral("desktop.aiimage.composer.placeholderEdit"))
                         : localizedString(QStringLiteral("desktop.aiimage.composer.placeholderChat"));
  }
  // The catalog's own text, shown as it stands.
  if (selected->placeholder) {
    // A placeholder made only of whitespace counts as missing and falls through to the general
    // template text.
    const QString own = text::trimmedWhitespaceAndNewlines(*selected->placeholder);
    if (!own.isEmpty()) return own;
  }
  return localizedString(QStringLiteral("desktop.aiimage.composer.placeholderTemplate"));
}

// Chooses at most one prompt from the gate state, the server's cross-border record and what was
// accepted locally. A blocking gate state suppresses every prompt, even a demanded cross-border
// one. Without a gate state only the last demand test can ask for anything.
AIConsentPrompt AIConsentInputs::prompt() const {
  // Settled means that nothing is open on the server's side: no record, consent not required, or
  // already granted.
  const bool settled = !crossBorder || !crossBorder->required || crossBorder->granted;
  if (gateState && blockingGateStates().contains(*gateState)) return {AIConsentPrompt::NotNeeded{}};
  if (gateState == QStringLiteral("consent_required")) {
    // When the gate names this consent, a granted flag in the record does not suppress the prompt;
    // only local acceptance or a record saying it is not required does.
    if (consentKind == QStringLiteral("cross_border")) {
      if (crossBorderAcceptedLocally) return {AIConsentPrompt::NotNeeded{}};
      if (crossBorder && !crossBorder->required) return {AIConsentPrompt::NotNeeded{}};
      return {AIConsentPrompt::CrossBorder{}};
    }
    if (noticeAcceptedLocally) {
      if (crossBorderAcceptedLocally) return {AIConsentPrompt::NotNeeded{}};
      if (!settled) return {AIConsentPrompt::CrossBorder{}};
      // An explicit demand asks again even though the record looks settled.
      if (crossBorderDemanded) return {AIConsentPrompt::CrossBorder{}};
      return {AIConsentPrompt::NotNeeded{}};
    }
    // The flag tells whether the cross-border consent is still open along with the notice. A
    // record that is required and not granted, with nothing accepted locally, gives Notice{true}.
    if (settled) return {AIConsentPrompt::Notice{false}};
    return {AIConsentPrompt::Notice{!crossBorderAcceptedLocally}};
  }
  if (crossBorderDemanded && !crossBorderAcceptedLocally) return {AIConsentPrompt::CrossBorder{}};
  return {AIConsentPrompt::NotNeeded{}};
}

// The slash, its full-width form and the ideographic comma all open the menu. The set is built on
// the first call, and the returned reference stays valid afterwards.
const QSet<QString>& slashPrefixes() {
  static const QSet<QString> prefixes{QStringLiteral("/"), QString(QChar(0xFF0F)), QString(QChar(0x3001))};
  return prefixes;
}

const QSet<QString>& blockingGateStates() {
  static const QSet<QString> states{QStringLiteral("login_required"), QStringLiteral("phone_required"),
                                    QStringLiteral("region_unsupported"), QStringLiteral("suspended")};
  return states;
}

// None and an empty query differ: "/" alone returns an empty string, which lists all templates,
// while "cat" returns none. "/cat" gives "cat", and whitespace anywhere after the prefix, as in
// "/a b", ends the query.
std::optional<QString> slashQuery(const QString& draft) {
  if (draft.isEmpty()) return std::nullopt;
  const std::vector<qsizetype> b = text::graphemeBoundaries(draft);
  // The prefix must be the whole first grapheme, so a slash joined with a combining mark does not
  // count. Two boundaries, start and end, are the least a non-empty draft needs.
  if (b.size() < 2 || !slashPrefixes().contains(draft.left(b[1]))) return std::nullopt;
  for (std::size_t i = 1; i + 1 < b.size(); ++i)
    if (text::isWhiteSpace(QStringView(draft).sliced(b[i], b[i + 1] - b[i]))) return std::nullopt;
  return draft.mid(b[1]);
}

// Keeps the catalog's order and accepts a match in either the name or the slug. Both sides are
// normalised, so an accented letter matches whichever way it was encoded.
std::vector<AITemplate> filterTemplates(const std::vector<AITemplate>& templates, const QString& query) {
  if (query.isEmpty()) return templates;
  const QString q = nfc(query);
  std::vector<AITemplate> kept;
  for (const AITemplate& t : templates)
    if (nfc(t.name).contains(q, Qt::CaseInsensitive) || nfc(t.slug).contains(q, Qt::CaseInsensitive)) kept.push_back(t);
  return kept;
}

// Takes the first option of each enum variable. Variables of other types, and enums without
// options, get no entry at all.
QMap<QString, QString> defaultVariableValues(const AITemplate& t) {
  QMap<QString, QString> values;
  for (const AITemplateVariable& v : t.variables)
    if (v.type == QStringLiteral("enum") && v.options && !v.options->empty()) values[v.key] = v.options->front().value;
  return values;
}

// The range counts UTF-16 units of the title as passed in: "cafe" in "My Café", with a single-unit
// é, gives {3, 4}. The title is not normalised beforehand, since that could shift the offsets; the
// collator handles it during the comparison. An ICU failure reads as no match.
std::optional<AITextRange> findInTitle(const QString& title, const QString& query) {
  if (query.isEmpty() || title.isEmpty()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // The root collation at primary strength tells letters apart but not their case, accents or width.
  const std::unique_ptr<UCollator, decltype(&ucol_close)> collator(ucol_open("", &status), &ucol_close);
  if (U_FAILURE(status)) return std::nullopt;
  ucol_setStrength(collator.get(), UCOL_PRIMARY);
  ucol_setAttribute(collator.get(), UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
  // Declared after the collator and therefore destroyed before it, which matters because the
  // search uses the collator without owning it. A failure to set the attribute above is caught by
  // the status check that follows, as ICU calls pass an earlier error through.
  const std::unique_ptr<UStringSearch, decltype(&usearch_close)> search(
      usearch_openFromCollator(reinterpret_cast<const UChar*>(query.utf16()), static_cast<int32_t>(query.size()),
                               reinterpret_cast<const UChar*>(title.utf16()), static_cast<int32_t>(title.size()),
                               collator.get(), nullptr, &status),
      &usearch_close);
  if (U_FAILURE(status)) return std::nullopt;
  const int32_t at = usearch_first(search.get(), &status);
  if (U_FAILURE(status) || at == USEARCH_DONE) return std::nullopt;
  const int32_t length = usearch_getMatchedLength(search.get());
  // Rejects an empty or out-of-bounds match, so a returned range can be applied to the title
  // directly.
  if (at < 0 || length <= 0 || at > title.size() || length > title.size() - at) return std::nullopt;
  return AITextRange{at, length};
}

std::vector<AIConversationMatch> searchSessions(const std::vector<AISessionInfo>& stored, const QString& query,
                                                const QSet<QString>& serverIds,
                                                const std::vector<AISessionInfo>& serverSessions) {
  const QString q = text::trimmedWhitespaceAndNewlines(query);
  std::vector<AISessionInfo> joined;
  QSet<QString> seen;
  for (const auto* list : {&stored, &serverSessions})
    for (const AISessionInfo& s : *list) {
      // Stored sessions come first in the join, so the stored copy wins when the server lists the
      // same id.
      if (seen.contains(s.sessionId)) continue;
      seen.insert(s.sessionId);
      joined.push_back(s);
    }
  // Newest first; the stable sort leaves sessions with equal times in joined order, stored before
  // server.
  std::stable_sort(joined.begin(), joined.end(),
                   [](const AISessionInfo& a, const AISessionInfo& b) { return a.lastActiveAt > b.lastActiveAt; });
  std::vector<AIConversationMatch> matches;
  for (AISessionInfo& s : joined) {
    if (q.isEmpty()) {
      matches.push_back({std::move(s), std::nullopt});
      continue;
    }
    // The title is searched before s is moved into the result. A session the server matched but
    // whose title does not contain the query is kept without a range; one with neither is dropped.
    if (auto range = findInTitle(s.title, q)) {
      matches.push_back({std::move(s), range});
    } else if (serverIds.contains(s.sessionId)) {
      matches.push_back({std::move(s), std::nullopt});
    }
  }
  return matches;
}

// These strings are also the endings of the localisation keys in groupTitle(), so changing one
// changes the key that is looked up.
QString groupRawValue(AIConversationGroup group) {
  switch (group) {
    case AIConversationGroup::today: return QStringLiteral("today");
    case AIConversationGroup::last7: return QStringLiteral("last7");
    case AIConversationGroup::earlier: return QStringLiteral("earlier");
  }
  return {};
}

// Inverts groupRawValue() by trying each group, which keeps the strings in one place; an unknown
// string gives none.
std::optional<AIConversationGroup> conversationGroupFromRaw(const QString& raw) {
  for (const AIConversationGroup g :
       {AIConversationGroup::today, AIConversationGroup::last7, AIConversationGroup::earlier})
    if (groupRawValue(g) == raw) return g;
  return std::nullopt;
}

QString groupTitle(AIConversationGroup group) {
  return l10n::localizedString(QStringLiteral("desktop.aiimage.conv.group.") + groupRawValue(group));
}

std::vector<std::pair<AIConversationGroup, std::vector<AIConversationMatch>>> groupSessions(
    const std::vector<AIConversationMatch>& matches, const QDateTime& now, const QTimeZone& zone) {
  const QDate day = now.toTimeZone(zone).date();
  const QDateTime startOfToday = day.startOfDay(zone);
  // Six days back plus today makes seven calendar days: on 10 May the range starts on 4 May at the
  // start of the day in the zone.
  QDateTime startOfLast7 = day.addDays(-6).startOfDay(zone);
  // With both bounds equal the middle group stays empty, and older sessions fall into the last
  // one.
  if (!startOfLast7.isValid()) startOfLast7 = startOfToday;
  const qint64 today = startOfToday.toSecsSinceEpoch();
  const qint64 last7 = startOfLast7.toSecsSinceEpoch();
  std::vector<AIConversationMatch> groups[3];
  for (const AIConversationMatch& m : matches) {
    const qint64 at = m.session.lastActiveAt;
    // Times are compared in whole seconds. A time in the future also lands in today's group, as
    // there is no upper bound.
    groups[at >= today ? 0 : at >= last7 ? 1 : 2].push_back(m);
  }
  std::vector<std::pair<AIConversationGroup, std::vector<AIConversationMatch>>> result;
  const AIConversationGroup order[] = {AIConversationGroup::today, AIConversationGroup::last7,
                                       AIConversationGroup::earlier};
  // The indexes of groups and order have to correspond. Empty groups are left out, and inside each
  // group the order of the matches is kept.
  for (int i = 0; i < 3; ++i)
    if (!groups[i].empty()) result.emplace_back(order[i], std::move(groups[i]));
  return result;
}

}  // namespace kelvane
