// The vectorisation records that the cloud image service's replies, events and stored turns carry:
// the precheck verdict and its request and reply, the progress of a running vectorisation, the
// facts and files of a vector result and the vectorisation price. Nearly every key is read
// leniently (a missing, null or mistyped key takes its default); only a progress's phase, a file's
// address and a precheck reply's verdict are required.
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "ai_json.h"

namespace kelvane {

// The width and height of an image or canvas, in pixels (both required).
struct AISize {
  qint64 w = 0;
  qint64 h = 0;
  bool operator==(const AISize&) const = default;
};

enum class AIRefKind { upload, image };

// One reference of a turn: an upload or an image the service delivered earlier.
struct AIRefInput {
  AIRefKind kind = AIRefKind::upload;
  QString id;
  bool operator==(const AIRefInput&) const = default;
};

// The service's verdict on an image as a vectorisation source. "class" and "reason" are written
// as null when absent.
struct AIVectorCheck {
  std::optional<QString> contentClass;
  QString action = QStringLiteral("allow");
  std::optional<QString> reason;
  std::vector<QString> hints;
  bool fallback = false;
  bool operator==(const AIVectorCheck&) const = default;
};

struct AIVectorPrecheckRequest {
  AIRefInput ref;
  bool operator==(const AIVectorPrecheckRequest&) const = default;
};

struct AIVectorPrecheckResponse {
  std::optional<AIRefInput> ref;
  AIVectorCheck vectorCheck;
  bool operator==(const AIVectorPrecheckResponse&) const = default;
};

enum class AIVectorPhase { analyzing, reconstructing, refining, exporting };

struct AIVectorProgress {
  qint64 index = 0;
  AIVectorPhase phase = AIVectorPhase::analyzing;
  std::optional<qint64> round;
  qint64 maxRounds = 3;
  qint64 elapsedMs = 0;
  std::optional<qint64> bestFidelity;
  std::optional<qint64> roundsUsed;
  std::optional<QString> stopReason;
  bool operator==(const AIVectorProgress&) const = default;
};

struct AIVectorApprox {
  qint64 translucent = 0;
  qint64 blur = 0;
  bool operator==(const AIVectorApprox&) const = default;
};

struct AIVectorFile {
  QString url;
  qint64 bytes = 0;
  std::optional<AIVectorApprox> approx;
  bool operator==(const AIVectorFile&) const = default;
};

// One optional file per format; a file entry that does not decode is absent, its siblings kept.
struct AIVectorFormats {
  std::optional<AIVectorFile> svg;
  std::optional<AIVectorFile> pdf;
  std::optional<AIVectorFile> eps;
  std::optional<AIVectorFile> ai;
  bool operator==(const AIVectorFormats&) const = default;
};

// The facts and files of a vector result. Never fails on its keys.
struct AIVectorInfo {
  AISize canvas;
  qint64 shapes = 0;
  qint64 rounds = 1;
  QString quality = QStringLiteral("normal");
  std::optional<qint64> fidelity;
  bool hasText = false;
  bool hasGradient = false;
  qint64 translucent = 0;
  bool transparent = false;
  AIVectorFormats formats;
  bool operator==(const AIVectorInfo&) const = default;
};

// The vectorisation price of the configuration. A value that is not an object reads as a record
// without a price.
struct AIFeaturePoints {
  std::optional<qint64> vectorize;
  bool operator==(const AIFeaturePoints&) const = default;
};

}  // namespace kelvane

template <>
struct kelvane::aijson::EnumWords<kelvane::AIRefKind> {
  static constexpr std::array<std::pair<kelvane::AIRefKind, const char*>, 2> words{
      {{kelvane::AIRefKind::upload, "upload"}, {kelvane::AIRefKind::image, "image"}}};
};

template <>
struct kelvane::aijson::EnumWords<kelvane::AIVectorPhase> {
  static constexpr std::array<std::pair<kelvane::AIVectorPhase, const char*>, 4> words{
      {{kelvane::AIVectorPhase::analyzing, "analyzing"},
       {kelvane::AIVectorPhase::reconstructing, "reconstructing"},
       {kelvane::AIVectorPhase::refining, "refining"},
       {kelvane::AIVectorPhase::exporting, "exporting"}}};
};

KELVANE_AI_RECORD_CODEC(AISize);
KELVANE_AI_RECORD_CODEC(AIRefInput);
KELVANE_AI_RECORD_CODEC(AIVectorCheck);
KELVANE_AI_SENT_RECORD_CODEC(AIVectorPrecheckRequest);
KELVANE_AI_RECORD_CODEC(AIVectorPrecheckResponse);
KELVANE_AI_RECORD_CODEC(AIVectorProgress);
KELVANE_AI_RECORD_CODEC(AIVectorApprox);
KELVANE_AI_RECORD_CODEC(AIVectorFile);
KELVANE_AI_RECORD_CODEC(AIVectorFormats);
KELVANE_AI_RECORD_CODEC(AIVectorInfo);
KELVANE_AI_RECORD_CODEC(AIFeaturePoints);
