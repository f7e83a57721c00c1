/*
 * Decides how a vectorisation can be requested: how a precheck verdict is shown, what blocks the
 * composer, how a refused or repeated request is prepared, and what the send button offers. The
 * composer state is built from counts, points and the precheck; the button then combines it with
 * the general send verdict, whose lock, length, funds and running cases come before the composer's
 * own blocker. A refusal can bring a newer check, which goes through the same display rules, and a
 * word to acknowledge on the next try. No state is kept between calls.
 */
#include "ai_vector_rules.h"

#include <array>
#include <utility>

#include "formatters.h"
#include "l10n.h"

namespace kelvane {

namespace {

const QString kConfirmPrefix = QStringLiteral("desktop.aiimage.vector.confirm.");

// A null `label` leaves the label key as the type initialises it, which the display of an unknown
// action relies on.
AIVectorCheckDisplay display(const char* label, AIVectorTone tone, bool sendAllowed) {
  AIVectorCheckDisplay out;
  if (label) out.labelKey = QString::fromLatin1(label);
  out.tone = tone;
  out.sendAllowed = sendAllowed;
  return out;
}

}  // namespace

QString aiVectorToneRaw(AIVectorTone tone) {
  switch (tone) {
    case AIVectorTone::success: return QStringLiteral("success");
    case AIVectorTone::warning: return QStringLiteral("warning");
    case AIVectorTone::error: return QStringLiteral("error");
    case AIVectorTone::neutral: break;
  }
  return QStringLiteral("neutral");
}

AIVectorCheckDisplay AIVectorCheckDisplay::make(const AIVectorPrecheckStatus& status) {
  if (status.isPending()) return display("desktop.aiimage.vector.precheck.checking", AIVectorTone::neutral, false);
  // The pending case has to return before this line, as `checked` is dereferenced without a test
  // of its own.
  const AIVectorCheck& check = *status.checked;
  const std::optional<AIVectorCheckAction> action = parseAIVectorCheckAction(check.action);
  const QString reason = check.reason.value_or(QString());
  AIVectorCheckDisplay out;
  // An unknown action does not hold up sending. The composer state below also treats such a word
  // as allow, and the two must stay in step.
  if (!action) {
    out = display(nullptr, AIVectorTone::neutral, true);
  } else if (*action == AIVectorCheckAction::allow) {
    out = display("desktop.aiimage.vector.precheck.good", AIVectorTone::success, true);
  } else if (*action == AIVectorCheckAction::confirm) {
    const bool photo = check.reason && reason == QLatin1String("photo");
    out = display(photo ? "desktop.aiimage.vector.precheck.photoConfirm" : "desktop.aiimage.vector.precheck.complex",
                  AIVectorTone::warning, true);
    out.needsConfirm = true;
    // The word that acknowledges the warning: the check's reason, else its content class, else
    // "complex".
    out.ack = check.reason ? reason : check.contentClass.value_or(QStringLiteral("complex"));
    // The question has just two wordings, so a reason other than "photo" is acknowledged under its
    // own word but asked with the complex text.
    out.confirmKey = kConfirmPrefix + (photo ? QStringLiteral("photo") : QStringLiteral("complex"));
  } else if (check.reason && reason == QLatin1String("photo")) {
    out = display("desktop.aiimage.vector.precheck.photo", AIVectorTone::error, false);
  } else if (check.reason && reason == QLatin1String("too_small")) {
    out = display("desktop.aiimage.vector.precheck.tooSmall", AIVectorTone::error, false);
  } else if (check.reason && reason == QLatin1String("already_vector")) {
    out = display("desktop.aiimage.vector.precheck.alreadyVector", AIVectorTone::error, false);
  } else {
    // A block with an absent or unlisted reason ends here, still as an error that stops sending.
    out = display("desktop.aiimage.vector.precheck.unsuitable", AIVectorTone::error, false);
  }
  // Independent of the action, so a good verdict and a blocked one can both carry this hint; a
  // pending check has already returned.
  if (std::ranges::find(check.hints, QStringLiteral("aspect")) != check.hints.end())
    out.hintKeys.push_back(QStringLiteral("desktop.aiimage.vector.precheck.aspect"));
  return out;
}

namespace {
// Serves both directions of the conversion. A new blocker needs a row here and a larger array
// size; without its row it would be written as a null string and never parsed.
constexpr std::array<std::pair<AIVectorComposerBlocker, const char*>, 6> kBlockerWords{{
    {AIVectorComposerBlocker::needImage, "need_image"},
    {AIVectorComposerBlocker::tooManyImages, "too_many_images"},
    {AIVectorComposerBlocker::precheckPending, "precheck_pending"},
    {AIVectorComposerBlocker::precheckBlock, "precheck_block"},
    {AIVectorComposerBlocker::textTooLong, "text_too_long"},
    {AIVectorComposerBlocker::insufficientPoints, "insufficient_points"},
}};
}  // namespace

QString aiVectorComposerBlockerRaw(AIVectorComposerBlocker blocker) {
  for (const auto& [value, word] : kBlockerWords)
    if (value == blocker) return QString::fromLatin1(word);
  return {};
}

std::optional<AIVectorComposerBlocker> parseAIVectorComposerBlocker(const QString& raw) {
  for (const auto& [value, word] : kBlockerWords)
    if (raw == QLatin1String(word)) return value;
  return std::nullopt;
}

// The first blocker in the chain wins, so its order decides which problem the user sees: no image
// and too few points give needImage. The limits are inclusive: a text of exactly `maxTextLength`
// and points equal to `cost` both pass.
AIVectorComposerState AIVectorComposerState::make(qint64 sourceCount, qint64 textLength, qint64 available, qint64 cost,
                                                  const std::optional<AIVectorPrecheckStatus>& status, qint64 maxImages,
                                                  qint64 maxTextLength) {
  enum class Action { none, block, confirm, allow };
  Action action = Action::none;
  // An absent status and a pending one both leave the action at none, which later blocks as
  // precheckPending. A word other than "block" or "confirm" counts as allow.
  if (status && !status->isPending()) {
    const QString& word = status->checked->action;
    action = word == QLatin1String("block")     ? Action::block
             : word == QLatin1String("confirm") ? Action::confirm
                                                : Action::allow;
  }
  using B = AIVectorComposerBlocker;
  std::optional<B> blocker;
  if (sourceCount < 1)
    blocker = B::needImage;
  else if (maxImages < sourceCount)
    blocker = B::tooManyImages;
  else if (action == Action::none)
    blocker = B::precheckPending;
  else if (action == Action::block)
    blocker = B::precheckBlock;
  else if (maxTextLength < textLength)
    blocker = B::textTooLong;
  else if (available < cost)
    blocker = B::insufficientPoints;

  AIVectorComposerState out;
  out.blocker = blocker;
  out.sendEnabled = !blocker;
  // Confirmation waits until nothing blocks, so the user is not asked about a request that could
  // not be sent anyway.
  out.needsConfirm = !blocker && action == Action::confirm;
  // With a maximum of 1, the free slot disappears at the first image and the notice appears at the
  // second.
  out.addSlotVisible = sourceCount < maxImages;
  if (sourceCount > maxImages) out.noticeKey = QStringLiteral("desktop.aiimage.vector.composer.multiImage");
  out.costArgs = {cost};
  // Filled just when points are the deciding blocker; a shortage hidden behind an earlier blocker
  // leaves it unset.
  if (blocker == B::insufficientPoints) out.insufficientArgs = std::vector<qint64>{cost, available};
  out.openPickerOnSelect = sourceCount <= 0;
  return out;
}

// Gives none for a code other than the three handled here, leaving that error to the caller.
std::optional<AIVectorCreateTurnErrorPlan> AIVectorCreateTurnErrorPlan::make(int status,
                                                                             const std::optional<AIErrorBody>& body) {
  const QString code = AIErrorSpec::lookup(status, body);
  std::optional<QString> reason;
  // The body's own reason comes before that of the check it carries.
  if (body) reason = body->reason ? body->reason : (body->vectorCheck ? body->vectorCheck->reason : std::nullopt);

  AIVectorCreateTurnErrorPlan plan;
  if (code == QLatin1String("vector_unsuitable") || code == QLatin1String("vector_confirm_required")) {
    if (body && body->vectorCheck) {
      plan.updatedCheck = body->vectorCheck;
      plan.display = AIVectorCheckDisplay::make(AIVectorPrecheckStatus::of(*body->vectorCheck));
    }
    if (code == QLatin1String("vector_confirm_required")) {
      // A resend needs some word to acknowledge, so a missing reason becomes "complex". As in the
      // check display, wordings other than "photo" share the complex question.
      plan.resendAck = reason.value_or(QStringLiteral("complex"));
      plan.confirmKey = kConfirmPrefix + (*plan.resendAck == QLatin1String("photo") ? QStringLiteral("photo")
                                                                                    : QStringLiteral("complex"));
    }
    plan.errorPrefix = AIErrorSpec::forCode(code).keyPrefixForReason(reason);
    return plan;
  }
  if (code == QLatin1String("not_found")) {
    // Only a request to the caller: nothing is reloaded here.
    plan.refreshCatalog = true;
    plan.errorPrefix = AIErrorSpec::forCode(code).keyPrefix();
    return plan;
  }
  return std::nullopt;
}

// Rebuilds the request of an earlier turn. Only the first reference can be the source, and a kind
// other than "upload" or "image" gives none. An expired source is still placed in `refs`, so
// `enabled` has to be checked before the plan is used.
AIVectorRedoPlan AIVectorRedoPlan::make(const AITurnInfo& turn, const QMap<QString, QString>& baseVars) {
  AIVectorRedoPlan plan;
  std::optional<AIRefInput> source;
  bool expired = false;
  if (!turn.user.refs.empty()) {
    const AIRefView& first = turn.user.refs.front();
    expired = first.expired;
    if (first.kind == QLatin1String("upload")) source = AIRefInput{AIRefKind::upload, first.id};
    if (first.kind == QLatin1String("image")) source = AIRefInput{AIRefKind::image, first.id};
  }
  plan.enabled = source && !expired;
  if (!plan.enabled) plan.disabledKey = QStringLiteral("desktop.aiimage.vector.card.sourceExpired");
  if (source) plan.refs.push_back(*source);
  if (turn.templateInfo) plan.templateId = turn.templateInfo->id;
  plan.text = turn.user.text;
  // The base values must go in first: inserting into a QMap replaces the value of an existing key,
  // so the turn's own value wins and base keys the turn lacks remain.
  plan.vars = baseVars;
  if (turn.templateInfo)
    for (auto it = turn.templateInfo->vars.begin(); it != turn.templateInfo->vars.end(); ++it)
      plan.vars.insert(it.key(), it.value());
  return plan;
}

// `cost` feeds just the estimate and the help text. Whether the points suffice comes from
// `verdict` and `state`, so all three should be based on the same figures.
AISendButtonModel vectorSendButtonModel(const AISendVerdict& verdict, const AIVectorComposerState& state, qint64 cost) {
  using Style = AISendButtonModel::Style;
  using Action = AISendButtonModel::Action;
  using B = AIVectorComposerBlocker;
  const auto text = [](const char* key) { return l10n::localizedString(QString::fromLatin1(key)); };
  const QString title = text("desktop.aiimage.composer.generate");
  const QString estimate = aiEstimateNote(AIComposerMode::templateMode, cost);
  const QString help = AIVectorText{QStringLiteral("desktop.aiimage.vector.composer.sendHelp"), {cost}}.resolved();
  const QString checking = text("desktop.aiimage.vector.precheck.checking");
  const auto button = [](Style style, Action action, std::optional<QString> icon, QString label) {
    AISendButtonModel model;
    model.style = style;
    model.action = action;
    model.icon = std::move(icon);
    model.title = std::move(label);
    return model;
  };
  // Stays pressable, because a new image is the way out of the cases that use it: none chosen yet,
  // or one that the precheck blocked.
  const auto pickImage = [&](QString label) {
    return button(Style::ghost, Action::pickImage, QStringLiteral("photo.on.rectangle"), std::move(label));
  };
  // Title, icon and estimate are the same whether or not the button can be pressed, so the cost
  // stays visible while sending is blocked.
  const auto generate = [&](Style style, Action action, std::optional<QString> note, std::optional<QString> tooltip) {
    AISendButtonModel model = button(style, action, QStringLiteral("sparkles"), title);
    model.estimateNote = estimate;
    model.note = std::move(note);
    model.tooltip = std::move(tooltip);
    return model;
  };

  if (const auto* locked = verdict.as<AISendVerdict::Locked>()) {
    // A lock other than consent or offline is shown as the login lock.
    const char* key = locked->lock == AIComposerLock::consent   ? "desktop.aiimage.composer.lockedConsent"
                      : locked->lock == AIComposerLock::offline ? "desktop.aiimage.composer.lockedOffline"
                                                                : "desktop.aiimage.composer.lockedLogin";
    return button(Style::disabled, Action::idle, QStringLiteral("lock.fill"), text(key));
  }
  if (const auto* tooLong = verdict.as<AISendVerdict::TooLong>()) {
    AISendButtonModel model =
        button(Style::disabled, Action::idle, std::nullopt, text("desktop.aiimage.composer.tooLong"));
    model.note =
        l10n::localizedString(QStringLiteral("desktop.aiimage.composer.lengthNote"),
                              {ui::formatGroupedInteger(tooLong->count), ui::formatGroupedInteger(tooLong->limit)});
    model.noteWarn = true;
    return model;
  }
  if (const auto* poor = verdict.as<AISendVerdict::Insufficient>()) {
    // Pressing it does nothing: the note says how many points are missing.
    AISendButtonModel model =
        button(Style::warn, Action::idle, QStringLiteral("sparkle"), text("desktop.aiimage.composer.noFunds"));
    model.note = l10n::localizedString(QStringLiteral("desktop.aiimage.composer.noFundsNote"),
                                       {QString::number(poor->need), QString::number(poor->available)});
    model.noteWarn = true;
    model.tooltip = help;
    return model;
  }
  if (verdict.as<AISendVerdict::Running>())
    return button(Style::stop, Action::stop, QStringLiteral("stop.fill"), text("desktop.aiimage.composer.stop"));
  if (verdict.as<AISendVerdict::NeedImage>()) return pickImage(text("desktop.aiimage.composer.needImage"));

  // Ready, an empty text or references still uploading: the vectorisation composer decides.
  const bool uploading = verdict.as<AISendVerdict::Uploading>() != nullptr;
  if (state.blocker) {
    switch (*state.blocker) {
      case B::needImage: return pickImage(text("desktop.aiimage.composer.needImage"));
      case B::precheckBlock: return pickImage(text("desktop.aiimage.vector.confirm.complex.cancel"));
      case B::precheckPending: return generate(Style::disabled, Action::idle, checking, std::nullopt);
      // These get no note on the button; the composer state itself carries the notice for too many
      // images and the figures for missing points.
      case B::tooManyImages:
      case B::textTooLong:
      case B::insufficientPoints: return generate(Style::disabled, Action::idle, std::nullopt, std::nullopt);
    }
  }
  // Reached with no blocker left, so even an accepted image waits here until the uploads are
  // finished.
  if (uploading) return generate(Style::disabled, Action::idle, checking, std::nullopt);
  return generate(Style::primary, Action::send, std::nullopt, help);
}

// Looks at the slots first, then at the template's kind in `templates`, and last at
// `templateKind`. A listed template of another kind gives false even if `templateKind` is
// "vector"; an id missing from the list falls back to `templateKind`.
bool vectorTurnMatches(const std::optional<AITurnUIState>& state, std::optional<qint64> templateId,
                       const std::optional<QString>& templateKind, const std::vector<AITemplate>& templates) {
  if (state)
    for (const AISlotUI& slot : state->imageSlots)
      if (slot.vectorProgress || (slot.image && slot.image->kind == QLatin1String("vector"))) return true;
  if (templateId) {
    const auto found = std::ranges::find(templates, *templateId, &AITemplate::id);
    if (found != templates.end()) return found->kind == QLatin1String("vector");
  }
  return templateKind == QStringLiteral("vector");
}

std::optional<QString> vectorSampleURL(const AITemplate& templ) {
  if (templ.kind == QLatin1String("vector")) return templ.sampleUrl;
  return std::nullopt;
}

}  // namespace kelvane
