// What the chat, the composer and the points chip read about turns and prices, computed afresh
// from the view model, its store, the gate's configuration and the wallet on every read: the
// running turn, the text limit, the composer's point estimate, the price list, the user's side of
// a turn (as sent, or rebuilt from the stored record), a turn's date, its delivered images, whether
// and with which request it can be retried, and the title of a service error. Nothing is stored.
// GUI thread only.
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "ai_image_view_model.h"

namespace kelvane {

// The newest turn of the open conversation in thinking, typing or drawing; keys without a state
// are skipped and the placeholder counts like any other key.
std::optional<QString> runningTurnKey(const AIImageViewModel& model);

// The catalog templates the page offers (kind "image" or "vector"), in catalog order.
std::vector<AITemplate> visibleTemplates(const AIImageViewModel& model);
// The visible template whose id the draft names.
std::optional<AITemplate> selectedTemplate(const AIImageViewModel& model);
// The configuration's limits, or the built-in ones without a configuration or limits.
AILimits serviceLimits(const AIImageViewModel& model);

// The selected template's text limit, else the service limit.
qint64 maxTextLength(const AIImageViewModel& model);
// For a vector template its price (configuration, else wallet, else 0); otherwise count × the
// standard price + every reference after the first × the extra reference price.
qint64 composerEstimate(const AIImageViewModel& model);
// From the configuration's tiers when it lists any, else the wallet's prices, else all 0.
AIPrices displayPrices(const AIImageViewModel& model);
// The wallet's available points are below the standard price (false without a balance).
bool isLowOnPoints(const AIImageViewModel& model);

// The echo kept when the turn was sent, else one rebuilt from the stored turn (none for a stored
// turn with no text, references or template).
std::optional<AIUserEcho> userEcho(const AIImageViewModel& model, const QString& turnKey);
// The stored turn's creation time when above 0, else the echo's sending time, else now.
WallTime turnDate(const AIImageViewModel& model, const QString& turnKey);
// The echo's references, else the stored turn's (expired ones included), else 0.
qint64 referenceCount(const AIImageViewModel& model, const QString& turnKey);
// The images of the turn's done slots, in slot order.
std::vector<AIImageInfo> doneImages(const AIImageViewModel& model, const QString& turnKey);
// A stopped turn, or one whose error is retryable, that has a retry draft.
bool canRetry(const AIImageViewModel& model, const QString& turnKey);
// The echo's draft, else the stored turn's request (not for the placeholder or an again turn);
// a stored turn without a plan gets the standard tier with the composer's ratio and count.
std::optional<AITurnDraft> retryDraft(const AIImageViewModel& model, const QString& turnKey);

// The points of repeating one delivered image of the turn: its tier's price (any other tier word
// counts as standard) + every reference of the turn after the first × the extra reference price.
qint64 estimatePoints(const AIImageViewModel& model, const QString& turnKey, const AIImageInfo& image);

// The request that a stored turn was made with: its mode (chat when unknown), text, unexpired
// references, plan (standard tier, ratio auto when unknown, count at least 1) and template.
AITurnDraft turnDraftFromInfo(const AITurnInfo& info);

// The points chip shows: the configuration is there and enabled, and the page shows no login gate.
bool showsWallet(const AIImageViewModel& model);

// The localised title of an error code's catalogue row, every argument reading 0.
QString aiErrorTitle(const QString& code);

}  // namespace kelvane
