// The rules the view model applies to the composer's draft and the values it derives for the
// composer's views: whether the composer is open (else why it is locked), its mode, the templates
// it offers and how choosing one fills the draft, the slash menu typed into the input, the ratio
// and count, the reference limit, the send inputs and the send button. Every change of the draft
// is one publish of the view model, whose draft observer keeps the slash menu's row and dismissal
// in step with the text. GUI thread only; nothing here blocks or touches the network.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "ai_image_view_model.h"
#include "rules.h"

namespace kelvane {

// The gate that the configuration's gate record names: "login_required", "phone_required",
// "region_unsupported" and "suspended"; none for any other state and without a record.
std::optional<AIGateKind> configGateKind(const std::optional<AIConfig>& config);
// The consent decision's inputs: the gate record's state, consent kind and cross-border record,
// and the view model's consent flags.
AIConsentInputs consentInputs(const AIImageViewModel& model);
// login for the login gate, gate for the others, then consent while a prompt is due, then offline.
std::optional<AIComposerLock> composerLock(const AIImageViewModel& model);
inline bool composerIsOpen(const AIImageViewModel& model) { return !composerLock(model).has_value(); }

// Edits the composer's draft in one publication.
void changeComposerDraft(AIImageViewModel& model, const std::function<void(AIComposerDraft&)>& change);
// The draft's reference with this id, if it still holds it.
AIComposerRef* findComposerRef(AIComposerDraft& draft, const QUuid& id);
const AIComposerRef* findComposerRef(const AIComposerDraft& draft, const QUuid& id);

// template with a selected template; else direct once the free chat quota is used up; else chat.
AIComposerMode composerMode(const AIImageViewModel& model);
// A conversation is open, the composer is open and there are templates to pick.
bool canPickTemplate(const AIImageViewModel& model);
// The next turn's reference limit: the selected template's, else the service's.
qint64 maxRefs(const AIImageViewModel& model);
bool canAddReference(const AIImageViewModel& model);
// The selected template's picture: the vectorisation sample of a vector template, else the cover's
// address unless the cover is an icon.
std::optional<QString> selectedTemplateIcon(const AIImageViewModel& model);

// The slash menu: the templates matching the draft's slash query, whether the menu shows, and the
// highlighted row (the stored row clamped to the list).
std::vector<AITemplate> slashTemplates(const AIImageViewModel& model);
bool slashMenuShown(const AIImageViewModel& model);
qint64 slashSelection(const AIImageViewModel& model);

// What the send verdict reads.
AISendInputs sendInputs(const AIImageViewModel& model);
// The cost breakdown shown on hover: standard price × count (+ the extra references), in chat mode
// with the chat suffix.
QString costBreakdown(const AIImageViewModel& model);
AISendButtonModel composerSendButton(const AIImageViewModel& model);

// Choosing a template (a quick chip toggles, a card or the slash menu does not): the draft takes
// its id and its ratio (auto without a known default); a vector template's options are set to its
// defaults unless it was already chosen with options; a template that needs an image while the
// draft has none opens the picker (`openPicker`), else the input takes focus.
void selectTemplate(AIImageViewModel& model, const AITemplate& chosen, bool toggle,
                    const std::function<void()>& openPicker);
void clearTemplate(AIImageViewModel& model);
void pickSlashTemplate(AIImageViewModel& model, const AITemplate& chosen, const std::function<void()>& openPicker);
void useExample(AIImageViewModel& model, const QString& prompt);

// While the menu shows: Escape hides it for the current query, commit picks the highlighted row,
// up and down move the highlight round the list; every such key is consumed (true).
bool handleSlashKey(AIImageViewModel& model, AIInputKey key, const std::function<void()>& openPicker);

void setRatio(AIImageViewModel& model, AIRatio ratio);
// Clamped to the service's maxCount, then to at least 1.
void setCount(AIImageViewModel& model, qint64 count);

// What Return in the input does: send when the verdict is ready; with a template that needs an
// image, an information toast naming it; else nothing.
enum class AIComposerSubmit { send, nothing };
AIComposerSubmit submitComposer(AIImageViewModel& model);

}  // namespace kelvane
