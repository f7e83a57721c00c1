#include "translate_renderer.h"

#include <QColorSpace>
#include <QPainter>
#include <QPromise>

#include <memory>

#include <unicode/locid.h>

#include "log.h"

namespace kelvane::render {

SerialQueue& renderQueue() {
  static SerialQueue queue("ai.kelvane.translate.render");
  return queue;
}

namespace {

QColor colorOf(const RGB& c) { return QColor::fromRgbF(float(c.r), float(c.g), float(c.b), float(c.a)); }

RenderResult failure(const QString& why) {
  appLog(KVLogLevel::error, QStringLiteral("translation rendering failed: %1").arg(why), QStringLiteral("translate"));
  RenderResult result;
  result.status = RenderResult::Status::failed;
  result.error = why;
  return result;
}

}  // namespace

QTransform lineTurn(const LinePlan& plan) {
  QTransform turn;
  if (!plan.tilted) return turn;
  const QPointF centre = plan.rect.center();
  turn.translate(centre.x(), centre.y());
  turn.rotate(plan.angle * 180 / M_PI);
  turn.translate(-centre.x(), -centre.y());
  return turn;
}

bool isRightToLeftLanguage(QStringView language) {
  const QByteArray tag = language.toString().toUtf8();
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = icu::Locale::forLanguageTag(tag.constData(), status);
  return U_SUCCESS(status) && locale.isRightToLeft();
}

QImage drawPlans(const QImage& base, const std::vector<LinePlan>& plans, TextEngine& engine) {
  QImage out = base.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  if (out.isNull()) return out;
  QPainter painter(&out);
  if (!painter.isActive()) return {};
  painter.setRenderHint(QPainter::Antialiasing);
  for (const LinePlan& plan : plans) {
    painter.save();
    if (plan.tilted) {
      painter.setWorldTransform(lineTurn(plan), true);
    } else if (plan.bgPatch) {
      painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
      painter.drawImage(plan.bgPatch->rect, plan.bgPatch->image);
      painter.restore();
      continue;
    }
    painter.fillRect(plan.eraseRect, colorOf(plan.bgColor));
    painter.restore();
  }
  for (const LinePlan& plan : plans) {
    if (!plan.typeset) continue;
    painter.save();
    if (plan.tilted) painter.setWorldTransform(lineTurn(plan), true);
    painter.translate(plan.placement.originX, plan.placement.baselineY);
    if (plan.placement.hScale < 1) painter.scale(plan.placement.hScale, 1);
    const TypesetLine& line = *plan.typeset;
    engine.draw(painter, QPointF(0, 0), line.text, line.size, line.weight, colorOf(line.color));
    painter.restore();
  }
  painter.end();
  return out;
}

RenderResult renderNow(const QImage& base, const PlanRequest& request, TextEngine& engine) {
  RenderResult result;
  if (base.isNull() || base.width() <= 0 || base.height() <= 0) return result;
  if (!rgbaByteCount(base.width(), base.height()))
    return failure(QStringLiteral("the capture of %1 x %2 pixels is too large").arg(base.width()).arg(base.height()));
  // One pixel holds no text.
  if (base.width() * qint64(base.height()) < 2) return result;
  const std::optional<PixelReader> reader = PixelReader::fromImage(base);
  if (!reader) return failure(QStringLiteral("the capture's pixels could not be read"));
  result.plans = planLines(*reader, base.width(), base.height(), request, engine);
  if (result.plans.empty()) return result;
  QImage source = base;
  const QColorSpace space = base.colorSpace();
  if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
    source = base.convertedToColorSpace(QColorSpace(QColorSpace::SRgb));
  result.image = drawPlans(source, result.plans, engine);
  if (result.image.isNull())
    return failure(QStringLiteral("no %1 x %2 output image could be made").arg(base.width()).arg(base.height()));
  result.image.setColorSpace(QColorSpace(QColorSpace::SRgb));
  result.status = RenderResult::Status::ok;
  return result;
}

QFuture<RenderResult> render(const QImage& base, std::vector<KVOCRParagraph> paragraphs, LineTranslations translations,
                             QString target, std::vector<std::vector<QUuid>> reflowUnits) {
  auto promise = std::make_shared<QPromise<RenderResult>>();
  QFuture<RenderResult> future = promise->future();
  promise->start();
  PlanRequest request;
  request.paragraphs = std::move(paragraphs);
  request.translations = std::move(translations);
  request.rightToLeft = isRightToLeftLanguage(target);
  request.reflowUnits = std::move(reflowUnits);
  renderQueue().async([promise, base, request = std::move(request), target = std::move(target)] {
    QtTextEngine engine(QtTextEngine::cjkFamilyFor(target));
    promise->addResult(renderNow(base, request, engine));
    promise->finish();
  });
  return future;
}

}  // namespace kelvane::render
