// The template catalog of the cloud image service: templates with their variables and covers, and
// example prompts. One bad template fails the whole catalog, except for five keys of a template
// that are read leniently (`kind`, `outputs`, `max_refs`, `max_text_len`, `sample_url`).
#pragma once

#include <QMap>
#include <QString>

#include <optional>
#include <vector>

#include "ai_json.h"

namespace kelvane {

struct AIVariableOption {
  QString value;
  QString label;
  bool operator==(const AIVariableOption&) const = default;
};

struct AITemplateVariable {
  QString key;
  QString type;  // "enum": a choice among `options`
  QString label;
  std::optional<bool> required;
  std::optional<std::vector<AIVariableOption>> options;
  std::optional<QString> defaultValue;  // JSON key "default"
  bool operator==(const AITemplateVariable&) const = default;
};

struct AITemplateCover {
  QString kind;
  std::optional<QString> url;  // an icon key when `kind` is "icon"
  bool operator==(const AITemplateCover&) const = default;
};

struct AITemplate {
  qint64 id = 0;
  QString slug;
  QString name;
  std::optional<QString> summary;
  std::optional<QString> icon;
  std::optional<AITemplateCover> cover;
  bool requiresImage = false;
  bool portrait = false;
  bool honestNote = false;
  std::optional<QString> defaultTier;
  std::optional<QString> defaultRatio;
  std::optional<QString> placeholder;
  std::optional<QString> promptPreview;
  std::vector<AITemplateVariable> variables;
  std::vector<QString> requiresCaps;
  QString kind = QStringLiteral("image");
  std::vector<QString> outputs;
  std::optional<qint64> maxRefs;
  std::optional<qint64> maxTextLen;
  // Absent when blank; otherwise kept exactly as sent.
  std::optional<QString> sampleUrl;
  bool operator==(const AITemplate&) const = default;

  // The default of each variable that has one, by key; a later variable of the same key wins.
  QMap<QString, QString> defaultsByKey() const;
};

struct AIExample {
  QString text;
  bool operator==(const AIExample&) const = default;
};

struct AICatalog {
  QString version;
  std::vector<AITemplate> templates;
  std::vector<AIExample> examples;
  bool operator==(const AICatalog&) const = default;
};

}  // namespace kelvane

KELVANE_AI_RECORD_CODEC(AIVariableOption);
KELVANE_AI_RECORD_CODEC(AITemplateVariable);
KELVANE_AI_RECORD_CODEC(AITemplateCover);
KELVANE_AI_RECORD_CODEC(AITemplate);
KELVANE_AI_RECORD_CODEC(AIExample);
KELVANE_AI_RECORD_CODEC(AICatalog);
