/*
 * Read-only helpers that answer, for the page and the send flow, what a turn looks like, what it
 * would cost and how it could be sent again. Per turn they draw on two sources: the published
 * echoes, which hold what this page sent, and the store's turn infos, from which an echo or draft
 * is rebuilt when no echo is kept. Prices and limits come from the gate's configuration first,
 * then from the wallet or built-in values. Nothing is cached here, so results reflect the model at
 * the moment of the call.
 */
#include "ai_turn_display.h"

#include <algorithm>

#include "ai_gate_consent.h"

namespace kelvane {

namespace {

// The pointer leads into the store's map, so use it at once and do not keep it across a wait or a
// store change. Null means the store has no info for this key.
const AITurnInfo* storedTurn(const AIImageViewModel& model, const QString& turnKey) {
  const auto& infos = model.store().turnInfos();
  const auto found = infos.find(turnKey);
  return found == infos.end() ? nullptr : &found->second;
}

const AITurnUIState* turnState(const AIImageViewModel& model, const QString& turnKey) {
  const auto& turns = model.store().turns();
  const auto found = turns.find(turnKey);
  return found == turns.end() ? nullptr : &found->second;
}

AIRefInput refInput(const AIRefView& ref) {
  AIRefInput input;
  // Any kind other than "image" is taken as an upload.
  input.kind = ref.kind == QLatin1String("image") ? AIRefKind::image : AIRefKind::upload;
  input.id = ref.id;
  return input;
}

}  // namespace

// Searches from the newest turn back and skips keys without a state. With turns a, b, c where only
// a and b are active, the answer is b. The result can be the placeholder key, which stop tests
// for.
std::optional<QString> runningTurnKey(const AIImageViewModel& model) {
  const auto& order = model.store().turnOrder();
  for (auto key = order.rbegin(); key != order.rend(); ++key) {
    const AITurnUIState* state = turnState(model, *key);
    if (state && isActivePhase(state->phase)) return *key;
  }
  return std::nullopt;
}

// Returns copies in catalogue order; templates of other kinds are hidden, and before the catalogue
// has loaded the list is empty.
std::vector<AITemplate> visibleTemplates(const AIImageViewModel& model) {
  std::vector<AITemplate> shown;
  const auto& catalog = model.published().catalog;
  if (!catalog) return shown;
  for (const AITemplate& item : catalog->templates)
    if (item.kind == QLatin1String("image") || item.kind == QLatin1String("vector")) shown.push_back(item);
  return shown;
}

// An id that is set but not among the visible templates gives none, so callers then act as if no
// template were chosen.
std::optional<AITemplate> selectedTemplate(const AIImageViewModel& model) {
  const auto& id = model.published().composer.templateId;
  if (!id) return std::nullopt;
  for (AITemplate& item : visibleTemplates(model))
    if (item.id == *id) return std::move(item);
  return std::nullopt;
}

AILimits serviceLimits(const AIImageViewModel& model) {
  const auto& config = model.gate().config();
  return config && config->limits ? *config->limits : AILimits::builtIn();
}

qint64 maxTextLength(const AIImageViewModel& model) {
  // The template's own limit replaces the service's, even when it is the larger one.
  if (const auto chosen = selectedTemplate(model); chosen && chosen->maxTextLen) return *chosen->maxTextLen;
  return serviceLimits(model).maxTextLen;
}

AIPrices displayPrices(const AIImageViewModel& model) {
  const auto& config = model.gate().config();
  // Prices are taken from one source as a whole: once the configuration lists any tier, the
  // wallet's figures are not mixed in. Without either source all prices keep their defaults.
  if (config && config->tiers && !config->tiers->empty()) {
    AIPrices prices;
    prices.fast = config->tierPoints(QStringLiteral("fast"));
    prices.standard = config->tierPoints(QStringLiteral("standard"));
    prices.hd = config->tierPoints(QStringLiteral("hd"));
    prices.extraRefPoints = config->extraRefPoints.value_or(0);
    if (config->featurePoints) prices.vectorize = config->featurePoints->vectorize;
    return prices;
  }
  return model.wallet().prices().value_or(AIPrices{});
}

// A vector template has one flat price whatever the count and references, and 0 if neither source
// names it. Other turns use the standard tier, as send does: 2 images at 10 points with 3
// references at 5 per extra one give 2 * 10 + 2 * 5 = 30.
qint64 composerEstimate(const AIImageViewModel& model) {
  const AIComposerDraft& draft = model.published().composer;
  if (const auto chosen = selectedTemplate(model); chosen && chosen->kind == QLatin1String("vector")) {
    const auto& config = model.gate().config();
    if (config && config->featurePoints && config->featurePoints->vectorize) return *config->featurePoints->vectorize;
    if (const auto& prices = model.wallet().prices(); prices && prices->vectorize) return *prices->vectorize;
    return 0;
  }
  const AIPrices prices = displayPrices(model);
  const qint64 extraRefs = std::max<qint64>(static_cast<qint64>(draft.refs.size()) - 1, 0);
  return std::max<qint64>(draft.count, 0) * prices.standard + extraRefs * prices.extraRefPoints;
}

// Stays hidden until a configuration has arrived, and while the gate asks for a login.
bool showsWallet(const AIImageViewModel& model) {
  const auto& config = model.gate().config();
  return config && config->enabled && gateKind(model) != AIGateKind::login;
}

// Low means too little for one standard image: at a price of 10, a balance of 9 is low and 10 is
// not. A missing balance is not low here, although availablePoints counts it as 0.
bool isLowOnPoints(const AIImageViewModel& model) {
  const auto& balance = model.wallet().balance();
  return balance && balance->available < displayPrices(model).standard;
}

// Rebuilds a draft from a stored turn. Expired references are left out, an unknown mode becomes
// chat and a count below 1 becomes 1. The image an again turn was made from is not restored, which
// is why retryDraft turns such infos away.
AITurnDraft turnDraftFromInfo(const AITurnInfo& info) {
  AITurnDraft draft;
  draft.mode = aijson::parseWord<AITurnMode>(info.mode).value_or(AITurnMode::chat);
  draft.text = info.user.text;
  for (const AIRefView& ref : info.user.refs)
    if (!ref.expired) draft.refs.push_back(refInput(ref));
  if (info.plan) {
    AITurnParams params;
    params.tier = AITier::standard;
    params.ratio = aijson::parseWord<AIRatio>(info.plan->ratio).value_or(AIRatio::autoRatio);
    params.count = info.plan->count >= 1 ? info.plan->count : 1;
    draft.params = params;
  }
  if (info.templateInfo) draft.templateInput = AITemplateInput{info.templateInfo->id, info.templateInfo->vars};
  return draft;
}

// An echo kept by this page wins over one rebuilt from the store. Unlike the draft, a rebuilt echo
// keeps expired references, marked as such, so the message still shows how many there were.
std::optional<AIUserEcho> userEcho(const AIImageViewModel& model, const QString& turnKey) {
  const auto& echoes = model.published().echoes;
  if (const auto kept = echoes.find(turnKey); kept != echoes.end()) return kept->second;
  const AITurnInfo* info = storedTurn(model, turnKey);
  if (!info) return std::nullopt;
  // With no text, reference or template there would be nothing to show, so no echo is made.
  if (info->user.text.isEmpty() && info->user.refs.empty() && !info->templateInfo) return std::nullopt;
  AIUserEcho echo;
  for (const AIRefView& ref : info->user.refs) {
    AIEchoRef shown;
    shown.thumbURL = ref.thumbUrl;
    shown.input = refInput(ref);
    shown.expired = ref.expired;
    shown.fromResult = ref.kind == QLatin1String("image");
    echo.refs.push_back(std::move(shown));
  }
  echo.text = info->user.text;
  if (info->templateInfo) {
    echo.templateId = info->templateInfo->id;
    echo.templateName = info->templateInfo->name;
    echo.templateIcon = info->templateInfo->icon;
  }
  echo.sentAt = WallTime{} + std::chrono::seconds(info->createdAt);
  echo.draft = turnDraftFromInfo(*info);
  return echo;
}

// Here the stored time comes before the echo's, the reverse of userEcho. A createdAt of 0 counts
// as unknown and falls through to the echo, then to the present time.
WallTime turnDate(const AIImageViewModel& model, const QString& turnKey) {
  if (const AITurnInfo* info = storedTurn(model, turnKey); info && info->createdAt > 0)
    return WallTime{} + std::chrono::seconds(info->createdAt);
  const auto& echoes = model.published().echoes;
  if (const auto kept = echoes.find(turnKey); kept != echoes.end()) return kept->second.sentAt;
  return model.clock().now();
}

qint64 referenceCount(const AIImageViewModel& model, const QString& turnKey) {
  const auto& echoes = model.published().echoes;
  if (const auto kept = echoes.find(turnKey); kept != echoes.end())
    return static_cast<qint64>(kept->second.refs.size());
  if (const AITurnInfo* info = storedTurn(model, turnKey)) return static_cast<qint64>(info->user.refs.size());
  return 0;
}

// A slot can be marked done without an image; it is passed over, so the list may be shorter than
// the number of done cards.
std::vector<AIImageInfo> doneImages(const AIImageViewModel& model, const QString& turnKey) {
  std::vector<AIImageInfo> images;
  const AITurnUIState* state = turnState(model, turnKey);
  if (!state) return images;
  for (const AISlotUI& slot : state->imageSlots)
    if (slot.card == AISlotUI::Card::done && slot.image) images.push_back(*slot.image);
  return images;
}

std::optional<AITurnDraft> retryDraft(const AIImageViewModel& model, const QString& turnKey) {
  const auto& echoes = model.published().echoes;
  if (const auto kept = echoes.find(turnKey); kept != echoes.end()) return kept->second.draft;
  // The placeholder key stands for no created turn, so its draft can come only from the echo
  // tested above.
  if (turnKey == AIImageStore::kLocalKey) return std::nullopt;
  const AITurnInfo* info = storedTurn(model, turnKey);
  if (!info || info->mode == QLatin1String("again")) return std::nullopt;
  AITurnDraft draft = turnDraftFromInfo(*info);
  // A stored turn without a plan does not say how many images were asked for, so the composer's
  // present ratio and count stand in.
  if (!draft.params) {
    const AIComposerDraft& composer = model.published().composer;
    draft.params = AITurnParams{AITier::standard, composer.ratio, composer.count};
  }
  return draft;
}

bool canRetry(const AIImageViewModel& model, const QString& turnKey) {
  const AITurnUIState* state = turnState(model, turnKey);
  if (!state) return false;
  // A stopped turn can be retried whatever its error code. In any other phase the code must be
  // marked retryable, and a missing code is looked up as "generic".
  if (state->phase != AITurnPhase::stopped &&
      !AIErrorSpec::forCode(state->errorCode.value_or(QStringLiteral("generic"))).retryable)
    return false;
  return retryDraft(model, turnKey).has_value();
}

// Prices a single image, as again makes one. An unknown tier costs as much as standard. For an hd
// image at 20 points with 3 references at 2 per extra one, the result is 20 + 2 * 2 = 24.
qint64 estimatePoints(const AIImageViewModel& model, const QString& turnKey, const AIImageInfo& image) {
  const AIPrices prices = displayPrices(model);
  qint64 tierPrice = prices.standard;
  if (image.tier == QLatin1String("fast")) tierPrice = prices.fast;
  if (image.tier == QLatin1String("hd")) tierPrice = prices.hd;
  return tierPrice + std::max<qint64>(referenceCount(model, turnKey) - 1, 0) * prices.extraRefPoints;
}

QString aiErrorTitle(const QString& code) {
  const AIErrorSpec& row = AIErrorSpec::forCode(code);
  // A title may name refunded points; it is filled with 0 here because only the code is known, not
  // an amount.
  return localizedFormat(row.keyPrefix() + QStringLiteral(".title"), row.titleArgs,
                         AIFormatValues{{QStringLiteral("refunded_points"), qint64{0}}});
}

}  // namespace kelvane
