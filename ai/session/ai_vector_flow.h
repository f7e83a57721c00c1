// The vectorisation mode of the cloud image page, over the view model's vectorisation controller:
// taking one source picture (picked, dropped, pasted, a delivered result or the template's sample),
// preparing it on the compression pool as a PNG of at most 2048 pixels, uploading it for
// vectorisation and asking the service's verdict on it, dropping sources that fail; the values the
// composer, its popovers and the chat read from that state; and the operations on finished
// vectorisation turns: the redo plan and the redo (the composer refilled and prechecked, nothing
// sent), fetching one vector file with one refresh of the image record, prefetching, and the
// look-ups from a turn to its source, its name and its background choice. GUI thread only; each
// source's work is its own task, which holds the view model weakly and finds its source again by id
// after every wait.
#pragma once

#include <QPointer>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

#include "ai_image_view_model.h"
#include "ai_reference_intake.h"
#include "ai_vector_files.h"
#include "ai_vector_rules.h"

namespace kelvane {

inline constexpr qint64 kVectorSourceMaxEdge = 2048;
inline constexpr int kVectorThumbnailSide = 160;

// The verdict for a source the service gave none for: action "allow", `fallback` set.
AIVectorCheck fallbackVectorCheck();

// The first visible template of kind "vector".
std::optional<AITemplate> vectorTemplate(const AIImageViewModel& model);
// Sources of one vectorisation: the vectorisation template's maxRefs, else the service's, else 4;
// 1 without a vectorisation template.
qint64 vectorSourceLimit(const AIImageViewModel& model);

// After the vectorisation template is chosen or a source removed: the composer's only source, ready
// and not yet judged, is prechecked as it is (a delivered image or a vectorisation upload), added
// again from its file (an ordinary reference whose file is still readable) or else prechecked.
void startVectorMode(AIImageViewModel& model);
// One picture is taken (more give the one-at-a-time notice); an SVG by name is refused. It takes
// the place of `replace` when that source is in the composer. Nothing happens while a gate or a
// consent prompt is shown or the service is offline.
void addVectorSources(AIImageViewModel& model, std::vector<AIRefSourceItem> items, AIComposerRef::Source source,
                      std::optional<QUuid> replace);
// The template's sample, fetched through the cache; only an https address is fetched.
QCoro::Task<> useVectorSample(QPointer<AIImageViewModel> model, QString address);
// Reads and prepares the picture on the compression pool, then uploads and prechecks it.
QCoro::Task<> loadVectorSource(QPointer<AIImageViewModel> model, std::function<std::optional<QByteArray>()> load,
                               QString name, qint64 byteLimit, QUuid id, AIComposerRef::Source source);
// Uploads the prepared picture as "source.png" for vectorisation; the answer's verdict (else the
// fallback) is the source's. Held, uploading, when the service wants the cross-border consent.
QCoro::Task<> precheckVectorSource(QPointer<AIImageViewModel> model, QUuid id, QString name,
                                   AIComposerRef::Source source, AIVectorPreparedSource prepared);
// Asks the verdict on a picture the service holds; an expired or unknown one is dropped, any other
// failure passes with the fallback verdict.
QCoro::Task<> precheckVectorInput(QPointer<AIImageViewModel> model, QUuid id);
// Removes the source, its precheck and first-frame mark, and shows the text as a warning.
void dropVectorSource(AIImageViewModel& model, const QUuid& id, const QString& text);

// The message of a failed preparation.
QString vectorSourceErrorMessage(const AIVectorSourceError& error);

// The badge of a source: its verdict's display, the checking display while there is none.
AIVectorCheckDisplay vectorCheckDisplay(const AIImageViewModel& model, const QUuid& id);
// The selected vector template's "background" choice (type "enum", with options).
std::optional<AITemplateVariable> backgroundVariable(const AIImageViewModel& model);
// The chosen value, else the variable's default, else its first option; "" without the variable.
QString backgroundSelection(const AIImageViewModel& model);
// The price of one vectorisation: the configuration's, else the wallet's; none when neither says.
std::optional<qint64> vectorPoints(const AIImageViewModel& model);
// The one-at-a-time notice of the composer: a vector template with more sources than it takes.
bool showsVectorMultiImageBanner(const AIImageViewModel& model);
bool isVectorTurn(const AIImageViewModel& model, const QString& turnKey);

// How the turn would be run again: from its stored record, else from its echo; none without either.
std::optional<AIVectorRedoPlan> vectorRedoPlan(const AIImageViewModel& model, const QString& turnKey);
// Refills the composer from the redo plan (template, text, the one source, the variables), focuses
// the input and prechecks the source. Nothing is sent: the user sends.
void redoVector(AIImageViewModel& model, const QString& turnKey);
// One file of a result: the record's URL through the cache; a missing file or failed download
// refreshes the record once and tries again. A renewed record replaces the store's.
QCoro::Task<AIVectorFetchOutcome> fetchVectorFile(QPointer<AIImageViewModel> model, AIImageInfo image,
                                                  AIVectorFormat format);
QCoro::Task<> prefetchVectorFiles(QPointer<AIImageViewModel> model, AIImageInfo image);
// The turn's first reference (stored record, else echo) when it is an upload or an image.
std::optional<AIRefInput> vectorSourceRef(const AIImageViewModel& model, const QString& turnKey);
// The remembered name of the turn's uploaded source.
std::optional<QString> vectorSourceName(const AIImageViewModel& model, const QString& turnKey);
// The first turn, in turn order, with a slot showing that image.
std::optional<QString> turnKeyForImage(const AIImageViewModel& model, const QString& imageId);
// The turn's variables (stored, else the echo's draft) hold "background": "remove".
bool vectorBackgroundChoice(const AIImageViewModel& model, const QString& turnKey);

}  // namespace kelvane
