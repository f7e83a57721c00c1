/*
 * Turns the state of a language preparation into string keys and sentences, reduces the engine
 * selector's state to a mode number, and computes where the preparation window goes. The functions
 * keep no state: texts depend on the names passed in, and the placement on three rectangles' worth
 * of numbers. place works with y pointing up, so a caller holding Qt rectangles passes them
 * through flipY first and the resulting frame back through it.
 */
#include "translate_prep.h"

#include <algorithm>

#include "engine_selector.h"
#include "l10n.h"

namespace kelvane {
namespace {

bool sourceCounts(const std::optional<QString>& source, const QString& target) {
  // Display names are compared, not identifiers, so two languages that read the same are named
  // once.
  return source && !source->isEmpty() && *source != target;
}

}  // namespace

QString TranslatePrepStage::hintKey() const {
  switch (kind) {
    case Kind::confirming: return QStringLiteral("desktop.screenshot.translate.prep.hintConfirming");
    case Kind::downloading: return QStringLiteral("desktop.screenshot.translate.prep.hintDownloading");
    // The notice matters for a prompt alone, so this kind goes on to the second switch.
    case Kind::prompt: break;
  }
  switch (notice) {
    case TranslatePrepNotice::intro: return QStringLiteral("desktop.screenshot.translate.prep.hintIntro");
    case TranslatePrepNotice::cancelled: return QStringLiteral("desktop.screenshot.translate.prep.hintCancelled");
    case TranslatePrepNotice::notFinished: return QStringLiteral("desktop.screenshot.translate.prep.hintNotFinished");
    case TranslatePrepNotice::failed: return QStringLiteral("desktop.screenshot.translate.prep.hintFailed");
  }
  return QString();
}

QString TranslatePrepStage::hintText() const { return l10n::localizedString(hintKey()); }

QString prepNeedText(const std::optional<QString>& source, const QString& target) {
  if (sourceCounts(source, target))
    return l10n::localizedString(QStringLiteral("desktop.screenshot.translate.prep.needTwo"), {*source, target});
  return l10n::localizedString(QStringLiteral("desktop.screenshot.translate.prep.needOne"), {target});
}

QString prepLanguagesText(const std::optional<QString>& source, const QString& target) {
  if (sourceCounts(source, target))
    return l10n::localizedString(QStringLiteral("desktop.screenshot.translate.prep.listTwo"), {*source, target});
  return target;
}

QString prepOutcomeName(TranslatePrepOutcome outcome) {
  switch (outcome) {
    case TranslatePrepOutcome::ready: return QStringLiteral("ready");
    case TranslatePrepOutcome::downloadingInBackground: return QStringLiteral("downloadingInBackground");
    case TranslatePrepOutcome::notFinished: return QStringLiteral("notFinished");
    case TranslatePrepOutcome::cancelled: return QStringLiteral("cancelled");
    case TranslatePrepOutcome::failed: return QStringLiteral("failed");
  }
  return QStringLiteral("failed");
}

void openTranslationSettings() {
  // A service falls back to its language settings itself; the absent one opens nothing.
  systemTranslationService()->openSettings();
}

int screenshotTranslateMode() { return screenshotTranslateMode(TranslateEngineSelector::shared()); }

int screenshotTranslateMode(const TranslateEngineSelector& selector) {
  const std::optional<KVTranslateEngineChoice> applied = selector.appliedTranslateEngine();
  // A local engine whose kernel did not load gives 2 even if the system service is available: no
  // other engine is substituted here.
  if (applied == KVTranslateEngineChoice::local) return selector.localTranslatorLoaded() ? 1 : 2;
  if (!applied) return 2;
  return selector.systemTranslateAvailable() ? 0 : 2;
}

namespace TranslatePrepPlacement {

Placement place(QSizeF size, QRectF anchor, QRectF visible) {
  const double w = size.width();
  const double h = size.height();
  // QRectF's top is the smaller y; with y pointing up that is the rectangle's bottom edge.
  const double aMinX = anchor.left(), aMaxX = anchor.right(), aMinY = anchor.top(), aMaxY = anchor.bottom();
  const double vMinX = visible.left(), vMaxX = visible.right(), vMinY = visible.top(), vMaxY = visible.bottom();

  // Aligns the tops, then keeps the frame in the visible span. With h 160 and a visible span of 0
  // to 800, an anchor top of 500 gives 340, while an anchor top of 100 gives -60, raised to 0. The
  // outer min wins for a window taller than the span, so its top stays in view and its bottom runs
  // over.
  const double yS = std::min(vMaxY - h, std::max(aMaxY - h, vMinY));
  // With an anchor from 400 to 700, w 300 and a visible width of 0 to 1000, the right side would
  // end at 1012 and is refused; the left side starts at 88 and is taken.
  if (const double x = aMaxX + kGap; x + w <= vMaxX) return {QRectF(x, yS, w, h), Side::right};
  if (const double x = aMinX - kGap - w; x >= vMinX) return {QRectF(x, yS, w, h), Side::left};
  const double xS = std::min(vMaxX - w, std::max(anchor.center().x() - w / 2, vMinX));
  if (const double y = aMinY - kGap - h; y >= vMinY) return {QRectF(xS, y, w, h), Side::below};
  if (const double y = aMaxY + kGap; y + h <= vMaxY) return {QRectF(xS, y, w, h), Side::above};
  // The last resort lies kGap inside the anchor's top and right edges and is not clamped to the
  // visible area.
  return {QRectF(aMaxX - kGap - w, aMaxY - kGap - h, w, h), Side::overlap};
}

QRectF flipY(const QRectF& rect, double screenHeight) {
  // The height is subtracted because the origin moves to the opposite edge: y 100 with height 200
  // on a screen of 1000 becomes 700. Applying it twice gives the rectangle back.
  return QRectF(rect.x(), screenHeight - rect.y() - rect.height(), rect.width(), rect.height());
}

}  // namespace TranslatePrepPlacement

}  // namespace kelvane
