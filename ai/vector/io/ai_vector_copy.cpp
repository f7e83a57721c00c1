/*
 * Carries one copy request from the view model's fetch to the clipboard and ends it with a toast.
 * It is a coroutine that is suspended during the fetch, so the model is held weakly and the image
 * by value.
 */
#include "ai_vector_copy.h"

#include <QGuiApplication>

#include "ai_vector_flow.h"
#include "ai_vector_pasteboard.h"
#include "ai_vector_progress_rules.h"
#include "l10n.h"

namespace kelvane {

QCoro::Task<> copyVectorSVG(QPointer<AIImageViewModel> model, AIImageInfo image, QClipboard* clipboard) {
  if (!model || !isReadyVector(image)) co_return;
  QCoro::Task<AIVectorFetchOutcome> fetching = fetchVectorFile(model, image, AIVectorFormat::svg);
  const AIVectorFetchOutcome outcome = co_await std::move(fetching);
  // The model may be destroyed during the wait; the QPointer is then null and there is nowhere to
  // show a toast.
  if (!model) co_return;
  const auto error = [&](const char* key) {
    model->pushToast(AIToast::Kind::error, l10n::localizedString(QString::fromLatin1(key)), AIImageViewModel::kToastLong);
  };
  switch (outcome.kind) {
    case AIVectorFetchOutcome::Case::ok: {
      QClipboard* target = clipboard ? clipboard : QGuiApplication::clipboard();
      // A missing clipboard and a refused document end in the same failure toast.
      if (target && copySVGToPasteboard(outcome.data, *target)) {
        model->pushToast(AIToast::Kind::success, l10n::localizedString(QStringLiteral("desktop.aiimage.vector.copy.done")),
                         AIImageViewModel::kToastShort);
      } else {
        error("desktop.aiimage.toast.copyFailed");
      }
      co_return;
    }
    case AIVectorFetchOutcome::Case::failed: error("desktop.aiimage.toast.copyFailed"); co_return;
    case AIVectorFetchOutcome::Case::broken: error("desktop.aiimage.vector.save.broken"); co_return;
  }
}

}  // namespace kelvane
