/*
 * Works out the lightbox's sizes and zoom factors and picks its texts, keeping nothing between
 * calls. A zoom is a factor on the fitted size, so aiLightboxActualSizeZoom takes a fitted width
 * of the kind aiLightboxFittedSize returns. For the notice, aiLightboxIsVector chooses between the
 * vector lines and the two bitmap runs, and aiLightboxNoticeTailKey settles the second bitmap run.
 */
#include "ai_lightbox_rules.h"

#include <QStringList>

#include <algorithm>

#include "ai_vector_progress_rules.h"
#include "l10n.h"

namespace kelvane {

QSizeF aiLightboxFittedSize(QSizeF image, QSizeF available) {
  const double w = image.width(), h = image.height(), W = available.width(), H = available.height();
  // The negated comparisons are also true for NaN, which a test for <= 0 would let through.
  if (!(w > 0) || !(h > 0) || !(W > 0) || !(H > 0)) return available;
  // The smaller ratio keeps both sides on the stage: 1024x512 on 800x800 takes 0.78125, not
  // 1.5625, and gives 800x400.
  const double s = std::min(H / h, W / w);
  return QSizeF(w * s, h * s);
}

double aiLightboxPinchZoom(double zoomBase, double magnification) {
  return std::min(std::max(zoomBase * magnification, kAILightboxMinZoom), kAILightboxMaxZoom);
}

bool aiLightboxPinchEndResets(double zoom) { return zoom <= kAILightboxResetZoom; }

double aiLightboxActualSizeZoom(double imageWidth, double fittedWidth, std::optional<double> devicePixelRatio) {
  double target = devicePixelRatio && *devicePixelRatio > 0 ? imageWidth / *devicePixelRatio : imageWidth * 0.5;
  // Below 1 point the division is skipped, so a zero width cannot yield infinity; target then
  // stays a width in points.
  if (fittedWidth >= 1) target /= fittedWidth;
  return std::max(target, 1.0);
}

bool aiLightboxCanGoBack(qint64 index) { return index >= 1; }

// An empty turn gives 0 < -1, so index 0 cannot go forward.
bool aiLightboxCanGoForward(qint64 index, qint64 count) { return index < count - 1; }

QString aiLightboxTitle(const AILightboxTitleInputs& inputs) {
  const QString prompt = inputs.fetchedPrompt.value_or(inputs.echoText.value_or(QString()));
  if (!inputs.vector) return prompt;
  const QString name =
      inputs.echoTemplateName ? *inputs.echoTemplateName : inputs.vectorTemplateName.value_or(QString());
  QStringList parts;
  for (const QString& part : {name, prompt})
    if (!part.isEmpty()) parts << part;
  return parts.join(QStringLiteral(" \u00B7 "));
}

QString aiLightboxNoticeTailKey(const std::optional<AIImageInfo>& image, const std::optional<AIConfig>& config) {
  const bool marked = image ? image->explicitMark : (!config || config->explicitMark.value_or(true));
  return marked ? QStringLiteral("desktop.aiimage.lightbox.notice")
                : QStringLiteral("desktop.aiimage.lightbox.noticeMeta");
}

bool aiLightboxIsVector(const std::optional<AIImageInfo>& image) {
  return image && image->kind == QLatin1String("vector");
}

std::vector<AILightboxNoticeRun> aiLightboxNotice(const std::optional<AIImageInfo>& image,
                                                  const std::optional<AIConfig>& config) {
  std::vector<AILightboxNoticeRun> runs;
  if (aiLightboxIsVector(image)) {
    for (const QString& key : vectorLightboxNotice(true)) {
      // The lead is recognised by its key, so its position in the list does not matter.
      AILightboxNoticeRun run{l10n::localizedString(key),
                              key == QLatin1String("desktop.aiimage.vector.lightbox.noticeLead")};
      if (key == QLatin1String("desktop.aiimage.vector.lightbox.preview")) run.text += QLatin1Char('\n');
      runs.push_back(std::move(run));
    }
    return runs;
  }
  runs.push_back({l10n::localizedString(QStringLiteral("desktop.aiimage.lightbox.noticeLead")), true});
  runs.push_back({l10n::localizedString(aiLightboxNoticeTailKey(image, config)), false});
  return runs;
}

}  // namespace kelvane
