/*
 * Derives what the composer's views show from the view model at the moment of asking. The lock
 * decides whether the composer is open, and template picking, the slash menu and adding references
 * depend on that. Lock, mode, text, references, price and balance meet in sendInputs, whose
 * verdict serves both the send button and submitComposer, so the two follow the same rules.
 * Changes go the other way, as publications of the view model, except a vector template's options,
 * which the vector controller holds.
 */
#include "ai_composer_state.h"

#include <algorithm>

#include "ai_gate_consent.h"
#include "ai_turn_display.h"
#include "ai_vector_flow.h"
#include "l10n.h"

namespace kelvane {

using l10n::localizedString;

void changeComposerDraft(AIImageViewModel& model, const std::function<void(AIComposerDraft&)>& change) {
  model.publish([&](AIImageViewModel::Published& state) { change(state.composer); });
}

// The pointer leads into draft.refs itself: use it before the list changes, and look the id up
// again afterwards.
AIComposerRef* findComposerRef(AIComposerDraft& draft, const QUuid& id) {
  const auto found = std::ranges::find(draft.refs, id, &AIComposerRef::id);
  return found == draft.refs.end() ? nullptr : &*found;
}

const AIComposerRef* findComposerRef(const AIComposerDraft& draft, const QUuid& id) {
  const auto found = std::ranges::find(draft.refs, id, &AIComposerRef::id);
  return found == draft.refs.end() ? nullptr : &*found;
}

namespace {

// The token is a counter, not a flag, so two requests in a row still give two different values.
void focusInput(AIImageViewModel& model) {
  model.publish([](AIImageViewModel::Published& state) { ++state.focusToken; });
}

}  // namespace

std::optional<AIGateKind> configGateKind(const std::optional<AIConfig>& config) {
  if (!config || !config->gate) return std::nullopt;
  const QString& state = config->gate->state;
  if (state == QLatin1String("login_required")) return AIGateKind::login;
  if (state == QLatin1String("phone_required")) return AIGateKind::phone;
  if (state == QLatin1String("region_unsupported")) return AIGateKind::region;
  if (state == QLatin1String("suspended")) return AIGateKind::suspended;
  return std::nullopt;
}

// Without a gate record the first three fields keep their defaults, while the local flags are
// still copied.
AIConsentInputs consentInputs(const AIImageViewModel& model) {
  AIConsentInputs inputs;
  const auto& config = model.gate().config();
  if (config && config->gate) {
    inputs.gateState = config->gate->state;
    inputs.consentKind = config->gate->consentKind;
    inputs.crossBorder = config->gate->crossBorder;
  }
  const auto& published = model.published();
  inputs.noticeAcceptedLocally = published.consentAccepted;
  inputs.crossBorderAcceptedLocally = published.crossBorderAcceptedLocally;
  inputs.crossBorderDemanded = published.crossBorderDemanded;
  return inputs;
}

// The first match wins: someone offline with a consent prompt due gets the consent lock, and sees
// the offline one only once that is settled.
std::optional<AIComposerLock> composerLock(const AIImageViewModel& model) {
  if (const auto gate = gateKind(model))
    return *gate == AIGateKind::login ? AIComposerLock::login : AIComposerLock::gate;
  if (!consentInputs(model).prompt().as<AIConsentPrompt::NotNeeded>()) return AIComposerLock::consent;
  if (model.store().isOffline()) return AIComposerLock::offline;
  return std::nullopt;
}

AIComposerMode composerMode(const AIImageViewModel& model) {
  if (selectedTemplate(model)) return AIComposerMode::templateMode;
  return model.published().chatQuotaExhausted ? AIComposerMode::direct : AIComposerMode::chat;
}

bool canPickTemplate(const AIImageViewModel& model) {
  return model.store().currentSessionId() && composerIsOpen(model) && !visibleTemplates(model).empty();
}

// A template's limit replaces the service's outright, whether smaller or larger. Zero is a limit
// too; only an absent one falls through to the service's.
qint64 maxRefs(const AIImageViewModel& model) {
  if (const auto chosen = selectedTemplate(model); chosen && chosen->maxRefs) return *chosen->maxRefs;
  return serviceLimits(model).maxRefs;
}

// With a limit of 4, a draft of 3 references takes one more and a draft of 4 does not. A draft
// already over the limit, say after a change of template, is not trimmed here; it just takes no
// more.
bool canAddReference(const AIImageViewModel& model) {
  return composerIsOpen(model) && static_cast<qint64>(model.published().composer.refs.size()) < maxRefs(model);
}

// A vector template answers with its sample alone and does not fall back to its cover.
std::optional<QString> selectedTemplateIcon(const AIImageViewModel& model) {
  const auto chosen = selectedTemplate(model);
  if (!chosen) return std::nullopt;
  if (chosen->kind == QLatin1String("vector")) return chosen->sampleUrl;
  if (chosen->cover && chosen->cover->kind != QLatin1String("icon")) return chosen->cover->url;
  return std::nullopt;
}

std::vector<AITemplate> slashTemplates(const AIImageViewModel& model) {
  const auto query = slashQuery(model.published().composer.text);
  if (!query) return {};
  return filterTemplates(visibleTemplates(model), *query);
}

// Tests the templates on offer, not those matching the query, so the menu stays up, and keeps
// taking keys, while a query matches nothing.
bool slashMenuShown(const AIImageViewModel& model) {
  return composerIsOpen(model) && !model.published().slashDismissed &&
         slashQuery(model.published().composer.text).has_value() && !visibleTemplates(model).empty();
}

// The inner max keeps the upper bound from falling below the lower one. A stored row 5 in a list
// of 3 gives 2; an empty list gives 0, which is no valid row, so callers must check the size
// before indexing.
qint64 slashSelection(const AIImageViewModel& model) {
  const auto rows = static_cast<qint64>(slashTemplates(model).size());
  return std::clamp<qint64>(model.published().slashIndex, 0, std::max<qint64>(rows - 1, 0));
}

AISendInputs sendInputs(const AIImageViewModel& model) {
  const AIComposerDraft& draft = model.published().composer;
  AISendInputs inputs;
  inputs.lock = composerLock(model);
  inputs.turnRunning = runningTurnKey(model).has_value();
  inputs.mode = composerMode(model);
  inputs.text = draft.text;
  inputs.maxTextLen = maxTextLength(model);
  const auto chosen = selectedTemplate(model);
  inputs.templateRequiresImage = chosen && chosen->requiresImage;
  inputs.refCount = static_cast<qint64>(draft.refs.size());
  // A reference counts as pending until it is both ready and has its input, so one in any other
  // state holds the draft back as well.
  inputs.refsPending = std::ranges::any_of(
      draft.refs, [](const AIComposerRef& ref) { return ref.status != AIComposerRef::Status::ready || !ref.input; });
  inputs.estimate = composerEstimate(model);
  const auto& balance = model.wallet().balance();
  // A balance not yet known counts as 0 points.
  inputs.available = balance ? balance->available : 0;
  return inputs;
}

// The first reference is free of extra charge, and the extra is added once, not per image. With a
// standard price of 10, a count of 2, 3 references and 2 points per extra one, extra is (3 - 1) ×
// 2 = 4 and the total 10 × 2 + 4 = 24.
QString costBreakdown(const AIImageViewModel& model) {
  const AIComposerDraft& draft = model.published().composer;
  const AIPrices prices = displayPrices(model);
  const qint64 extra = std::max<qint64>(static_cast<qint64>(draft.refs.size()) - 1, 0) * prices.extraRefPoints;
  const qint64 total = prices.standard * draft.count + extra;
  const auto number = [](qint64 value) { return QString::number(value); };
  QString text = extra > 0
                     ? localizedString(QStringLiteral("desktop.aiimage.cost.breakdownExtra"),
                                       {number(prices.standard), number(draft.count), number(extra), number(total)})
                     : localizedString(QStringLiteral("desktop.aiimage.cost.breakdown"),
                                       {number(prices.standard), number(draft.count), number(total)});
  if (composerMode(model) == AIComposerMode::chat)
    text += localizedString(QStringLiteral("desktop.aiimage.cost.chatSuffix"));
  return text;
}

AISendButtonModel composerSendButton(const AIImageViewModel& model) {
  const AISendInputs inputs = sendInputs(model);
  return sendButtonModel(inputs.verdict(), inputs.mode, inputs.estimate, inputs.available, costBreakdown(model));
}

// Drops the template and its options; text, references and the ratio the template brought stay in
// the draft.
void clearTemplate(AIImageViewModel& model) {
  changeComposerDraft(model, [](AIComposerDraft& draft) { draft.templateId.reset(); });
  model.vectorController().setComposerVars({});
  focusInput(model);
}

void selectTemplate(AIImageViewModel& model, const AITemplate& chosen, bool toggle,
                    const std::function<void()>& openPicker) {
  if (!composerIsOpen(model)) return;
  if (toggle && model.published().composer.templateId == chosen.id) {
    clearTemplate(model);
    return;
  }
  // Must be read before the draft takes the new id, after which the comparison would hold every
  // time.
  const bool wasSelected = model.published().composer.templateId == chosen.id;
  changeComposerDraft(model, [&](AIComposerDraft& draft) { draft.templateId = chosen.id; });
  // A default ratio that is missing or not a known word becomes auto. Unlike setRatio, this leaves
  // paramsTouched as it was, since the value comes from the template and not from the user.
  const AIRatio ratio = chosen.defaultRatio
                            ? aijson::parseWord<AIRatio>(*chosen.defaultRatio).value_or(AIRatio::autoRatio)
                            : AIRatio::autoRatio;
  changeComposerDraft(model, [&](AIComposerDraft& draft) { draft.ratio = ratio; });
  if (chosen.kind == QLatin1String("vector")) {
    AIVectorController& vector = model.vectorController();
    // Choosing the same template again keeps the options already set; coming from another
    // template, or with no options yet, the defaults replace whatever the controller holds.
    if (!(wasSelected && !vector.composerVars().empty())) {
      const QMap<QString, QString> defaults = chosen.defaultsByKey();
      vector.setComposerVars(std::map<QString, QString>(defaults.toStdMap()));
    }
    startVectorMode(model);
  }
  if (chosen.requiresImage && model.published().composer.refs.empty()) {
    openPicker();
    return;
  }
  focusInput(model);
}

// The text is the slash query itself, so it is cleared rather than kept as a prompt; without it
// the menu closes too.
void pickSlashTemplate(AIImageViewModel& model, const AITemplate& chosen, const std::function<void()>& openPicker) {
  changeComposerDraft(model, [](AIComposerDraft& draft) { draft.text.clear(); });
  selectTemplate(model, chosen, false, openPicker);
}

void useExample(AIImageViewModel& model, const QString& prompt) {
  changeComposerDraft(model, [&](AIComposerDraft& draft) { draft.text = prompt; });
  focusInput(model);
}

bool handleSlashKey(AIImageViewModel& model, AIInputKey key, const std::function<void()>& openPicker) {
  if (!slashMenuShown(model)) return false;
  // A list of its own, which has to outlive the pick: pickSlashTemplate clears the query while
  // still using a reference to one of these rows.
  const std::vector<AITemplate> rows = slashTemplates(model);
  const auto n = static_cast<qint64>(rows.size());
  switch (key) {
    case AIInputKey::escape:
      model.publish([](AIImageViewModel::Published& state) { state.slashDismissed = true; });
      break;
    case AIInputKey::commit:
      if (n > 0) pickSlashTemplate(model, rows[static_cast<std::size_t>(slashSelection(model))], openPicker);
      break;
    case AIInputKey::up:
    case AIInputKey::down:
      if (n > 0) {
        // Up adds n - 1 instead of subtracting 1, so the remainder is not negative. With 3 rows,
        // up from row 0 gives (0 + 2) % 3 = 2, and down from row 2 gives 3 % 3 = 0.
        const qint64 row = (slashSelection(model) + (key == AIInputKey::down ? 1 : n - 1)) % n;
        model.publish([&](AIImageViewModel::Published& state) { state.slashIndex = row; });
      }
      break;
  }
  return true;
}

void setRatio(AIImageViewModel& model, AIRatio ratio) {
  changeComposerDraft(model, [&](AIComposerDraft& draft) { draft.ratio = ratio; });
  changeComposerDraft(model, [](AIComposerDraft& draft) { draft.paramsTouched = true; });
}

void setCount(AIImageViewModel& model, qint64 count) {
  // The lower bound is applied last, so a maxCount of 0 still yields 1. With a maxCount of 4, a
  // count of 9 becomes 4 and a count of 0 becomes 1.
  const qint64 clamped = std::max<qint64>(std::min(count, serviceLimits(model).maxCount), 1);
  changeComposerDraft(model, [&](AIComposerDraft& draft) { draft.count = clamped; });
  changeComposerDraft(model, [](AIComposerDraft& draft) { draft.paramsTouched = true; });
}

// Works the verdict out afresh instead of relying on what the button last showed. It sends nothing
// itself: the caller acts on the result.
AIComposerSubmit submitComposer(AIImageViewModel& model) {
  const AISendVerdict verdict = sendInputs(model).verdict();
  if (verdict.as<AISendVerdict::Ready>()) return AIComposerSubmit::send;
  if (verdict.as<AISendVerdict::NeedImage>()) {
    if (const auto chosen = selectedTemplate(model))
      model.pushToast(AIToast::Kind::info,
                      localizedString(QStringLiteral("desktop.aiimage.toast.needImage"), {chosen->name}),
                      AIImageViewModel::kToastShort);
  }
  return AIComposerSubmit::nothing;
}

}  // namespace kelvane
