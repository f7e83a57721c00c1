// The pure rules of the cloud image composer and of the conversation list: whether a request may
// be sent and what the send button then shows, the placeholder and the notes beside the button,
// which consent prompt stands before the composer, the template query typed after a slash, the
// defaults of a template's choices, and the conversation search with its day sections. Nothing
// here keeps state or touches the network or the disk; the same arguments give the same result
// (the grouping is handed the current time and the time zone). Texts come back localised.
#pragma once

#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "ai_catalog_records.h"
#include "ai_config_records.h"
#include "ai_turn_records.h"

namespace kelvane {

// The kind of request the composer makes: a conversation (no template), a catalog template, or a
// direct request (no template while chat is switched off; charged like a template).
enum class AIComposerMode { chat, templateMode, direct };

// Why the composer is locked; an absent lock means it is open.
enum class AIComposerLock { login, consent, offline, gate };

struct AISendVerdict {
  struct Locked {
    AIComposerLock lock = AIComposerLock::login;
    bool operator==(const Locked&) const = default;
  };
  // A turn is running: the button stops it.
  struct Running {
    bool operator==(const Running&) const = default;
  };
  struct TooLong {
    qint64 count = 0;
    qint64 limit = 0;
    bool operator==(const TooLong&) const = default;
  };
  struct NeedImage {
    bool operator==(const NeedImage&) const = default;
  };
  struct EmptyText {
    bool operator==(const EmptyText&) const = default;
  };
  struct Uploading {
    bool operator==(const Uploading&) const = default;
  };
  struct Insufficient {
    qint64 need = 0;
    qint64 available = 0;
    bool operator==(const Insufficient&) const = default;
  };
  // `lowBalance` only in chat mode, which the balance never blocks.
  struct Ready {
    bool lowBalance = false;
    bool operator==(const Ready&) const = default;
  };
  std::variant<Locked, Running, TooLong, NeedImage, EmptyText, Uploading, Insufficient, Ready> value;

  template <typename Case>
  const Case* as() const {
    return std::get_if<Case>(&value);
  }
  bool operator==(const AISendVerdict&) const = default;
};

// Everything the send verdict looks at, gathered by the view model on every redraw.
struct AISendInputs {
  std::optional<AIComposerLock> lock;
  bool turnRunning = false;
  AIComposerMode mode = AIComposerMode::chat;
  QString text;
  qint64 maxTextLen = 0;  // in characters (grapheme clusters)
  bool templateRequiresImage = false;
  qint64 refCount = 0;
  bool refsPending = false;
  qint64 estimate = 0;
  qint64 available = 0;

  // The first rule that applies: running, locked, too long (the untrimmed text counted), the
  // template's image or the empty text, references still uploading, then the points.
  AISendVerdict verdict() const;
  bool operator==(const AISendInputs&) const = default;
};

struct AISendButtonModel {
  enum class Style { primary, disabled, ghost, warn, stop };
  enum class Action { send, stop, pickImage, idle };
  Style style = Style::disabled;
  Action action = Action::idle;
  std::optional<QString> icon;  // a symbol name
  QString title;
  std::optional<QString> estimateNote;
  std::optional<QString> note;
  bool noteWarn = false;
  std::optional<QString> tooltip;
  bool operator==(const AISendButtonModel&) const = default;
};

struct AISendTitle {
  QString icon;  // a symbol name
  QString title;
  bool operator==(const AISendTitle&) const = default;
};

// The send button's icon and title for a mode.
AISendTitle sendTitle(AIComposerMode mode);

// The cost estimate beside the send button.
QString aiEstimateNote(AIComposerMode mode, qint64 estimate);

struct AIChatModeNote {
  std::optional<QString> text;
  bool warn = false;
  bool operator==(const AIChatModeNote&) const = default;
};

// The note of chat mode (free, or the low balance as a warning); the other modes have none.
AIChatModeNote aiChatModeNote(bool lowBalance, AIComposerMode mode, qint64 available);

// The send button for a verdict. `estimate` and `available` are the points of the send inputs;
// `costTooltip` is the cost breakdown the view model composes, shown on the ready and out-of-points
// buttons.
AISendButtonModel sendButtonModel(const AISendVerdict& verdict, AIComposerMode mode, qint64 estimate, qint64 available,
                                  const std::optional<QString>& costTooltip);

// The placeholder of the composer input: by the lock first, then by the selected template (its
// own placeholder from the catalog, shown as it is) or the mode.
QString composerPlaceholder(std::optional<AIComposerLock> lock, const std::optional<AITemplate>& selected,
                            AIComposerMode mode, bool hasReferences);

struct AIConsentPrompt {
  // The notice card; `crossBorder` says whether the cross-border agreement is part of it.
  struct Notice {
    bool crossBorder = false;
    bool operator==(const Notice&) const = default;
  };
  struct NotNeeded {
    bool operator==(const NotNeeded&) const = default;
  };
  // The cross-border card alone.
  struct CrossBorder {
    bool operator==(const CrossBorder&) const = default;
  };
  std::variant<Notice, NotNeeded, CrossBorder> value;

  template <typename Case>
  const Case* as() const {
    return std::get_if<Case>(&value);
  }
  bool operator==(const AIConsentPrompt&) const = default;
};

// Everything the consent decision looks at, gathered by the view model.
struct AIConsentInputs {
  std::optional<QString> gateState;
  std::optional<QString> consentKind;
  std::optional<AICrossBorderConsent> crossBorder;
  bool noticeAcceptedLocally = false;
  bool crossBorderAcceptedLocally = false;
  bool crossBorderDemanded = false;

  // Which consent prompt is due; the composer stays locked while it is anything but notNeeded.
  AIConsentPrompt prompt() const;
  bool operator==(const AIConsentInputs&) const = default;
};

// The navigation keys the composer's input reports to the view model (the slash menu answers them).
enum class AIInputKey { up, down, commit, escape };

// The characters that open a slash query: "/", the fullwidth solidus and the ideographic comma.
const QSet<QString>& slashPrefixes();
// The gate states that the gate overlay handles rather than a consent prompt.
const QSet<QString>& blockingGateStates();

// The template query typed after a leading slash: the rest of the text when it holds no white
// space (a lone slash is the empty query); none for any other text.
std::optional<QString> slashQuery(const QString& text);

// The templates whose name, else slug, contains the query, ignoring case, in their order; all of
// them for an empty query.
std::vector<AITemplate> filterTemplates(const std::vector<AITemplate>& templates, const QString& query);

// For each choice variable with options, its key mapped to the value of its first option (a later
// variable of the same key wins). The variables' own defaults are not consulted.
QMap<QString, QString> defaultVariableValues(const AITemplate& t);

// A range of a title in UTF-16 code units, which are QString indices.
struct AITextRange {
  qsizetype location = 0;
  qsizetype length = 0;
  bool operator==(const AITextRange&) const = default;
};

struct AIConversationMatch {
  AISessionInfo session;
  std::optional<AITextRange> highlight;
  bool operator==(const AIConversationMatch&) const = default;
};

// The stored sessions and then the server's found sessions, each id once (the first copy wins),
// newest first (a stable sort), matched against the trimmed query: the first occurrence in the
// untrimmed title, ignoring case, accents and width, is highlighted; a session the server search
// found matches without a highlight; others are left out. An empty query matches all.
std::vector<AIConversationMatch> searchSessions(const std::vector<AISessionInfo>& stored, const QString& query,
                                                const QSet<QString>& serverIds,
                                                const std::vector<AISessionInfo>& serverSessions);

// The first occurrence of `query` in `title`, ignoring case, accents and width (no locale); none
// for an empty query. The range always lies inside the title.
std::optional<AITextRange> findInTitle(const QString& title, const QString& query);

enum class AIConversationGroup { today, last7, earlier };

// "today", "last7", "earlier".
QString groupRawValue(AIConversationGroup group);
// The group of a raw value; none for any other text.
std::optional<AIConversationGroup> conversationGroupFromRaw(const QString& raw);
// The localised section title.
QString groupTitle(AIConversationGroup group);

// Today (from the start of the current day in `zone`, future dates included), the last seven days
// (from that start moved back by six calendar days) and earlier; empty groups left out, matches in
// their order.
std::vector<std::pair<AIConversationGroup, std::vector<AIConversationMatch>>> groupSessions(
    const std::vector<AIConversationMatch>& matches, const QDateTime& now, const QTimeZone& zone);

}  // namespace kelvane
