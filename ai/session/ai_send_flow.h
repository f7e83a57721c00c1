// Sending turns from the page: the composer sent as a new turn, "again" on one delivered image, a
// retry of a failed or stopped turn, stopping the running turn, following a turn's stream again and
// taking a turn's input back into the composer. Every draft goes through sendTurn, which keeps the
// user's echo under the placeholder key while the store creates the turn, moves it to the turn's
// id, and answers a refused creation by its error catalogue state: a gate refetch, a consent
// prompt, a toast, the vectorisation confirmation or the failed turn card. GUI thread only; every
// flow holds the view model through a QPointer and reads the composer and the echoes again after
// each wait.
#pragma once

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "ai_image_view_model.h"
#include "ai_vector_rules.h"

namespace kelvane {

// The composer as a new turn (only on a ready verdict): the trimmed text, the references' inputs,
// the standard tier with the draft's ratio and count, the template with its defaults; the composer
// is emptied (ratio, count and the touched flag stay) and kept to be given back on a refusal.
QCoro::Task<> send(QPointer<AIImageViewModel> model);
// The one path of every draft to the store.
QCoro::Task<> sendTurn(QPointer<AIImageViewModel> model, AITurnDraft draft, std::optional<AIUserEcho> echo,
                       std::optional<AIComposerDraft> snapshot);
void handleSendFailure(AIImageViewModel& model, const AISendFailure& failure, const AITurnDraft& draft,
                       const std::optional<AIUserEcho>& echo, const std::optional<AIComposerDraft>& snapshot);
// Gives the snapshot back, only while the composer is still empty (no text, template or reference).
void restoreComposer(AIImageViewModel& model, const std::optional<AIComposerDraft>& snapshot);
// Empties the composer's text, template and references, one change each.
void clearComposerInput(AIImageViewModel& model);

QCoro::Task<> again(QPointer<AIImageViewModel> model, QString turnKey, AIImageInfo image);
QCoro::Task<> retry(QPointer<AIImageViewModel> model, QString turnKey);
// Cancels the running turn once the service has created it; the answer is not read.
QCoro::Task<> stop(QPointer<AIImageViewModel> model);
QCoro::Task<> stopTurn(QPointer<AIImageViewModel> model, QString turnId);
void resumeFollowing(AIImageViewModel& model, const QString& turnKey);
void reuseTurnInput(AIImageViewModel& model, const QString& turnKey);
// The turn's echo sent again now with another draft; none without an echo.
std::optional<AIUserEcho> resendEcho(const AIImageViewModel& model, const QString& turnKey, const AITurnDraft& draft);
void showInsufficientPoints(AIImageViewModel& model, qint64 needed);

// The vectorisation composer state while a vector template is selected, none otherwise.
std::optional<AIVectorComposerState> vectorComposerState(const AIImageViewModel& model);
// Opens the vectorisation confirmation when the first reference's finished check asks for it and
// the source is not confirmed yet; true when it did.
bool confirmVectorIfNeeded(AIImageViewModel& model);
std::optional<QString> vectorAckForSend(const AIImageViewModel& model);
void confirmVector(AIImageViewModel& model, const AIVectorConfirmRequest& request);
void chooseAnotherVectorSource(AIImageViewModel& model, const std::function<void(bool multiple)>& openPanel);
void applyVectorCheckUpdate(AIImageViewModel& model, const AISendFailure& failure);

// A click on the send button: stop, pick an image (`openPanel` as for the picker) or send.
void performSendButtonAction(AIImageViewModel& model, const std::function<void(bool multiple)>& openPanel);
// Return in the input, once the verdict is ready: the vectorisation confirmation, else send.
void sendFromComposer(AIImageViewModel& model);

}  // namespace kelvane
