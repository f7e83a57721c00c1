// Conversations, turns, image slots and delivered images as the cloud image service stores them,
// the words of requests (tier, ratio, mode, reference kind) and the two parsers of stored state
// words. The records hold every word as text, so an unknown tier or state from the service never
// fails a record. Four members are read leniently and never fail their record: an image's `kind`
// and `vector`, a slot's `vector_progress` and a template's `vars`.
#pragma once

#include <QMap>
#include <QString>

#include <optional>
#include <variant>
#include <vector>

#include "ai_json.h"
#include "ai_vector_records.h"

namespace kelvane {

enum class AITier { fast, standard, hd };
enum class AIRatio { autoRatio, square, portrait, landscape };
enum class AITurnMode { chat, templateTurn, direct, again };

// One JSON scalar: null, a boolean, a number or a text (read only).
struct AIScalar {
  std::variant<std::nullptr_t, bool, double, QString> value;
  bool operator==(const AIScalar&) const = default;
};

struct AISessionInfo {
  QString sessionId;
  QString title;
  bool titleCustom = false;
  qint64 lastActiveAt = 0;
  std::optional<QString> activeTurnId;
  qint64 turnCount = 0;
  std::optional<QString> coverThumbUrl;
  bool operator==(const AISessionInfo&) const = default;
};

struct AISessionList {
  std::vector<AISessionInfo> sessions;
  std::optional<QString> nextCursor;
  bool operator==(const AISessionList&) const = default;
};

struct AIRefView {
  QString kind;  // "upload" or "image", kept as sent
  QString id;
  std::optional<QString> thumbUrl;
  bool expired = false;
  bool operator==(const AIRefView&) const = default;
};

struct AITurnUser {
  QString text;
  std::vector<AIRefView> refs;
  bool operator==(const AITurnUser&) const = default;
};

struct AITurnTemplate {
  qint64 id = 0;
  QString name;
  std::optional<QString> icon;
  // Texts by variable key. Scalars other than texts become texts (2.0 gives "2", 2.5 "2.5",
  // true "true"), null entries are dropped, anything else gives the empty map.
  QMap<QString, QString> vars;
  bool operator==(const AITurnTemplate&) const = default;
};

struct AITurnAssistant {
  QString text;
  QString textState = QStringLiteral("ok");
  bool operator==(const AITurnAssistant&) const = default;
};

struct AITurnPlan {
  qint64 count = 0;
  QString tier;
  QString ratio;
  std::optional<AISize> size;
  qint64 frozenPoints = 0;
  bool operator==(const AITurnPlan&) const = default;
};

struct AIPartialRef {
  QString url;
  qint64 partialSeq = 0;
  std::optional<qint64> width;
  std::optional<qint64> height;
  bool operator==(const AIPartialRef&) const = default;
};

struct AIImageInfo {
  QString imageId;
  qint64 index = 0;
  std::optional<QString> url;
  std::optional<QString> thumbUrl;
  std::optional<qint64> urlExpiresAt;
  qint64 width = 0;
  qint64 height = 0;
  QString format = QStringLiteral("png");
  qint64 bytes = 0;
  QString tier = QStringLiteral("standard");
  QString ratio = QStringLiteral("auto");
  bool explicitMark = false;
  bool honestNote = false;
  qint64 expiresAt = 0;
  QString status = QStringLiteral("ready");
  QString kind = QStringLiteral("raster");
  // Read only when `kind` is exactly "vector".
  std::optional<AIVectorInfo> vector;
  bool operator==(const AIImageInfo&) const = default;
};

struct AISlotInfo {
  qint64 index = 0;
  QString state = QStringLiteral("generating");
  std::optional<QString> stage;
  std::optional<AIImageInfo> image;
  std::optional<AIPartialRef> partial;
  std::optional<QString> code;
  std::optional<qint64> refundedPoints;
  std::optional<AIVectorProgress> vectorProgress;
  bool operator==(const AISlotInfo&) const = default;
};

struct AITurnInfo {
  QString turnId;
  QString sessionId;
  QString mode = QStringLiteral("chat");
  QString state;
  std::optional<QString> endCode;
  QString errorRef;
  qint64 createdAt = 0;
  std::optional<qint64> endedAt;
  qint64 lastEventId = 0;
  AITurnUser user;
  std::optional<AITurnTemplate> templateInfo;
  AITurnAssistant assistant;
  std::optional<AITurnPlan> plan;
  std::vector<AISlotInfo> imageSlots;  // "slots"
  qint64 chargedPoints = 0;
  qint64 refundedPoints = 0;
  bool operator==(const AITurnInfo&) const = default;
};

struct AITurnList {
  std::vector<AITurnInfo> turns;
  std::optional<QString> nextCursor;
  bool operator==(const AITurnList&) const = default;
};

// The index of a stored turn's state word: "accepted" 0 … "canceled" 8, any other text 9
// (exact, case-sensitive, untrimmed).
int turnStateIndex(const QString& state);
// The index of a slot's state word: "queued" 0, "generating" 1, "completed" 2, "failed" 3, any
// other text 4.
int slotStateIndex(const QString& state);

}  // namespace kelvane

template <>
struct kelvane::aijson::EnumWords<kelvane::AITier> {
  static constexpr std::array<std::pair<kelvane::AITier, const char*>, 3> words{
      {{kelvane::AITier::fast, "fast"}, {kelvane::AITier::standard, "standard"}, {kelvane::AITier::hd, "hd"}}};
};

template <>
struct kelvane::aijson::EnumWords<kelvane::AIRatio> {
  static constexpr std::array<std::pair<kelvane::AIRatio, const char*>, 4> words{
      {{kelvane::AIRatio::autoRatio, "auto"},
       {kelvane::AIRatio::square, "square"},
       {kelvane::AIRatio::portrait, "portrait"},
       {kelvane::AIRatio::landscape, "landscape"}}};
};

template <>
struct kelvane::aijson::EnumWords<kelvane::AITurnMode> {
  static constexpr std::array<std::pair<kelvane::AITurnMode, const char*>, 4> words{
      {{kelvane::AITurnMode::chat, "chat"},
       {kelvane::AITurnMode::templateTurn, "template"},
       {kelvane::AITurnMode::direct, "direct"},
       {kelvane::AITurnMode::again, "again"}}};
};

// Scalars are only read.
template <>
struct kelvane::aijson::Codec<kelvane::AIScalar> {
  static kelvane::aijson::Decoded<kelvane::AIScalar> read(const QJsonValue& value);
};

KELVANE_AI_RECORD_CODEC(AISessionInfo);
KELVANE_AI_RECORD_CODEC(AISessionList);
KELVANE_AI_RECORD_CODEC(AIRefView);
KELVANE_AI_RECORD_CODEC(AITurnUser);
KELVANE_AI_RECORD_CODEC(AITurnTemplate);
KELVANE_AI_RECORD_CODEC(AITurnAssistant);
KELVANE_AI_RECORD_CODEC(AITurnPlan);
KELVANE_AI_RECORD_CODEC(AIPartialRef);
KELVANE_AI_RECORD_CODEC(AIImageInfo);
KELVANE_AI_RECORD_CODEC(AISlotInfo);
KELVANE_AI_RECORD_CODEC(AITurnInfo);
KELVANE_AI_RECORD_CODEC(AITurnList);
