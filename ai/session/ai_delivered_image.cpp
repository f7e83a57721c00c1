#include "ai_delivered_image.h"

#include "l10n.h"

namespace kelvane {

using l10n::localizedString;

QCoro::Task<bool> reportImage(QPointer<AIImageViewModel> model, QString imageId, QString reason, QString note) {
  if (!model) co_return false;
  const QString trimmed = note.trimmed();
  AIReportRequest request{std::move(reason), trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed)};
  const AIImageClient client = model->client();
  AITask<AIReportResponse> pending = client.report(std::move(imageId), std::move(request));
  const AIResult<AIReportResponse> reported = co_await std::move(pending);
  if (!model) co_return false;
  if (!reported) {
    model->pushToast(AIToast::Kind::error, localizedString(QStringLiteral("desktop.aiimage.toast.reportFailed")),
                     AIImageViewModel::kToastLong);
    co_return false;
  }
  model->publish([](AIImageViewModel::Published& state) { state.modal.reset(); });
  model->pushToast(AIToast::Kind::success, localizedString(QStringLiteral("desktop.aiimage.toast.reported")),
                   AIImageViewModel::kToastShort);
  co_return true;
}

}  // namespace kelvane
