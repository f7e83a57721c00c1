#include "ai_vector_rules.h"

#include <array>
#include <utility>

namespace kelvane {

namespace {

const QString kConfirmPrefix = QStringLiteral("desktop.aiimage.vector.confirm.");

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
  const AIVectorCheck& check = *status.checked;
  const std::optional<AIVectorCheckAction> action = parseAIVectorCheckAction(check.action);
  const QString reason = check.reason.value_or(QString());
  AIVectorCheckDisplay out;
  if (!action) {
    out = display(nullptr, AIVectorTone::neutral, true);
  } else if (*action == AIVectorCheckAction::allow) {
    out = display("desktop.aiimage.vector.precheck.good", AIVectorTone::success, true);
  } else if (*action == AIVectorCheckAction::confirm) {
    const bool photo = check.reason && reason == QLatin1String("photo");
    out = display(photo ? "desktop.aiimage.vector.precheck.photoConfirm" : "desktop.aiimage.vector.precheck.complex",
                  AIVectorTone::warning, true);
    out.needsConfirm = true;
    out.ack = check.reason ? reason : check.contentClass.value_or(QStringLiteral("complex"));
    out.confirmKey = kConfirmPrefix + (photo ? QStringLiteral("photo") : QStringLiteral("complex"));
  } else if (check.reason && reason == QLatin1String("photo")) {
    out = display("desktop.aiimage.vector.precheck.photo", AIVectorTone::error, false);
  } else if (check.reason && reason == QLatin1String("too_small")) {
    out = display("desktop.aiimage.vector.precheck.tooSmall", AIVectorTone::error, false);
  } else if (check.reason && reason == QLatin1String("already_vector")) {
    out = display("desktop.aiimage.vector.precheck.alreadyVector", AIVectorTone::error, false);
  } else {
    out = display("desktop.aiimage.vector.precheck.unsuitable", AIVectorTone::error, false);
  }
  if (std::ranges::find(check.hints, QStringLiteral("aspect")) != check.hints.end())
    out.hintKeys.push_back(QStringLiteral("desktop.aiimage.vector.precheck.aspect"));
  return out;
}

namespace {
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

AIVectorComposerState AIVectorComposerState::make(qint64 sourceCount, qint64 textLength, qint64 available, qint64 cost,
                                                  const std::optional<AIVectorPrecheckStatus>& status, qint64 maxImages,
                                                  qint64 maxTextLength) {
  enum class Action { none, block, confirm, allow };
  Action action = Action::none;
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
  out.needsConfirm = !blocker && action == Action::confirm;
  out.addSlotVisible = sourceCount < maxImages;
  if (sourceCount > maxImages) out.noticeKey = QStringLiteral("desktop.aiimage.vector.composer.multiImage");
  out.costArgs = {cost};
  if (blocker == B::insufficientPoints) out.insufficientArgs = std::vector<qint64>{cost, available};
  out.openPickerOnSelect = sourceCount <= 0;
  return out;
}

std::optional<AIVectorCreateTurnErrorPlan> AIVectorCreateTurnErrorPlan::make(int status,
                                                                             const std::optional<AIErrorBody>& body) {
  const QString code = AIErrorSpec::lookup(status, body);
  std::optional<QString> reason;
  if (body) reason = body->reason ? body->reason : (body->vectorCheck ? body->vectorCheck->reason : std::nullopt);

  AIVectorCreateTurnErrorPlan plan;
  if (code == QLatin1String("vector_unsuitable") || code == QLatin1String("vector_confirm_required")) {
    if (body && body->vectorCheck) {
      plan.updatedCheck = body->vectorCheck;
      plan.display = AIVectorCheckDisplay::make(AIVectorPrecheckStatus::of(*body->vectorCheck));
    }
    if (code == QLatin1String("vector_confirm_required")) {
      plan.resendAck = reason.value_or(QStringLiteral("complex"));
      plan.confirmKey = kConfirmPrefix + (*plan.resendAck == QLatin1String("photo") ? QStringLiteral("photo")
                                                                                    : QStringLiteral("complex"));
    }
    plan.errorPrefix = AIErrorSpec::forCode(code).keyPrefixForReason(reason);
    return plan;
  }
  if (code == QLatin1String("not_found")) {
    plan.refreshCatalog = true;
    plan.errorPrefix = AIErrorSpec::forCode(code).keyPrefix();
    return plan;
  }
  return std::nullopt;
}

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
  plan.vars = baseVars;
  if (turn.templateInfo)
    for (auto it = turn.templateInfo->vars.begin(); it != turn.templateInfo->vars.end(); ++it)
      plan.vars.insert(it.key(), it.value());
  return plan;
}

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
