/*
 * Turns a capture and its translations into the finished image. The asynchronous entry packs a
 * request into a job for one serial queue; the job plans the lines from the capture's pixels,
 * brings the picture to sRGB, erases the old text and draws the new. Each job makes its own text
 * engine, so the layout cache is not shared between renders. Failures are logged and come back as
 * a result with a status, through the same future as a success.
 */
#include "translate_renderer.h"

#include <QColorSpace>
#include <QPainter>
#include <QPromise>

#include <algorithm>
#include <cmath>
#include <memory>

#include <unicode/locid.h>

#include "log.h"

namespace kelvane::render {

// Created on the first call and shared by all callers, which is what puts their renders in one
// line.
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

// Draws a plan's text where the plan puts it, on a painter without a line transform of its own.
void drawText(QPainter& painter, const LinePlan& plan, TextEngine& engine, const QColor& colour) {
  painter.save();
  // Combining keeps the transform already on the painter; peakCoverage relies on this for its
  // shift into the scratch image.
  if (plan.tilted) painter.setWorldTransform(lineTurn(plan), true);
  painter.translate(plan.placement.originX, plan.placement.baselineY);
  // Follows the move to the origin, so the line narrows towards its start: 0.9 makes 200 pixels
  // 180. Values of 1 or more leave the width alone.
  if (plan.placement.hScale < 1) painter.scale(plan.placement.hScale, 1);
  const TypesetLine& line = *plan.typeset;
  engine.draw(painter, QPointF(0, 0), line.text, line.size, line.weight, colour);
  painter.restore();
}

// How much of a pixel the line's strokes cover at most, drawn as planned over `bounds`: 1 when
// some pixel is inked whole. Strokes thinner than a pixel (text set much smaller than its source)
// never are.
double peakCoverage(const LinePlan& plan, TextEngine& engine, const QRect& bounds) {
  const QRect box = lineTurn(plan).mapRect(plan.placement.inkRect).toAlignedRect().adjusted(-2, -2, 2, 2) & bounds;
  // With no ink inside the image there is nothing to measure, and 1 leaves the colour as it is.
  if (box.isEmpty()) return 1;
  // Same format and the same transform up to a whole-pixel shift: the same rasterisation.
  QImage scratch(box.size(), QImage::Format_RGBA8888_Premultiplied);
  if (scratch.isNull()) return 1;
  scratch.fill(Qt::black);
  {
    QPainter painter(&scratch);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(-box.left(), -box.top());
    drawText(painter, plan, engine, Qt::white);
  }
  int peak = 0;
  for (int y = 0; y < scratch.height() && peak < 255; ++y) {
    const uchar* row = scratch.constScanLine(y);
    // White on opaque black makes each channel equal the coverage, so the first of the four bytes
    // of a pixel is enough.
    for (int x = 0; x < scratch.width(); ++x) peak = std::max(peak, int(row[4 * x]));
  }
  return peak / 255.0;
}

// The colour to draw a line's text in so that its most covered pixel shows the measured text
// colour over the measured background: moved away from the background by the coverage that
// antialiasing leaves, as far as the colour range allows.
QColor strokeColour(const LinePlan& plan, TextEngine& engine, const QRect& bounds) {
  const RGB& fg = plan.typeset->color;
  const double coverage = peakCoverage(plan, engine, bounds);
  // Full coverage needs no correction, and zero would divide by zero below.
  if (coverage >= 1 || coverage <= 0) return colorOf(fg);
  const RGB& bg = plan.bgColor;
  const auto channel = [coverage](double text, double back) {
    // Text 0.2 on background 1.0 at coverage 0.8 gives 0, which blends back to 0.2. At coverage
    // 0.5 the result would be -0.6; it is held at 0 and the pixel shows 0.5.
    return std::clamp(back + (text - back) / coverage, 0.0, 1.0);
  };
  return colorOf({channel(fg.r, bg.r), channel(fg.g, bg.g), channel(fg.b, bg.b), fg.a});
}

}  // namespace

QTransform lineTurn(const LinePlan& plan) {
  QTransform turn;
  if (!plan.tilted) return turn;
  const QPointF centre = plan.rect.center();
  turn.translate(centre.x(), centre.y());
  // The angle is in radians and QTransform takes degrees. The calls act on a point in reverse
  // order: centre to zero, turn, then back.
  turn.rotate(plan.angle * 180 / M_PI);
  turn.translate(-centre.x(), -centre.y());
  return turn;
}

bool isRightToLeftLanguage(QStringView language) {
  const QByteArray tag = language.toString().toUtf8();
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = icu::Locale::forLanguageTag(tag.constData(), status);
  // The script decides, not the language alone: az-Arab is right to left though az is not. A tag
  // ICU reports an error for counts as left to right.
  return U_SUCCESS(status) && locale.isRightToLeft();
}

QImage drawPlans(const QImage& base, const std::vector<LinePlan>& plans, TextEngine& engine) {
  QImage out = base.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  if (out.isNull()) return out;
  QPainter painter(&out);
  // The null image returned here becomes a failed result in renderNow.
  if (!painter.isActive()) return {};
  painter.setRenderHint(QPainter::Antialiasing);
  for (const LinePlan& plan : plans) {
    painter.save();
    // A tilted line is erased with the flat colour even when it has a patch, since this branch is
    // tested first.
    if (plan.tilted) {
      painter.setWorldTransform(lineTurn(plan), true);
    } else if (plan.bgPatch) {
      // Smoothing would blend neighbouring patch pixels if the patch were scaled.
      painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
      painter.drawImage(plan.bgPatch->rect, plan.bgPatch->image);
      painter.restore();
      continue;
    }
    painter.fillRect(plan.eraseRect, colorOf(plan.bgColor));
    painter.restore();
  }
  for (const LinePlan& plan : plans)
    if (plan.typeset) drawText(painter, plan, engine, strokeColour(plan, engine, out.rect()));
  painter.end();
  return out;
}

RenderResult renderNow(const QImage& base, const PlanRequest& request, TextEngine& engine) {
  RenderResult result;
  // An empty capture is not an error: the result keeps its default status, nothingToDraw.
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
  // drawPlans expects sRGB. A capture without a valid colour space is taken as sRGB unchanged.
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
  // A QPromise cannot be copied; sharing it lets the job hold it after this function has returned.
  auto promise = std::make_shared<QPromise<RenderResult>>();
  QFuture<RenderResult> future = promise->future();
  promise->start();
  PlanRequest request;
  request.paragraphs = std::move(paragraphs);
  request.translations = std::move(translations);
  // Must be read before target is moved into the job below.
  request.rightToLeft = isRightToLeftLanguage(target);
  request.reflowUnits = std::move(reflowUnits);
  // The job holds its own QImage, which shares the pixels until one side changes them.
  renderQueue().async([promise, base, request = std::move(request), target = std::move(target)] {
    QtTextEngine engine(QtTextEngine::cjkFamilyFor(target));
    promise->addResult(renderNow(base, request, engine));
    promise->finish();
  });
  return future;
}

}  // namespace kelvane::render
