/*
 * Holds the gradients and shadow lists in function-local statics, built at the first call and
 * handed out by reference, so a paint costs no rebuilding and a caller may keep the reference. The
 * single colours are made anew on each call.
 */
#include "tokens.h"

namespace kelvane::ui {

namespace {

// Both brand gradients come from here, so they differ in opacity alone. At 1.0 the stops are plain
// hex colours; below it, as with 0.1 for the soft one, each stop carries the opacity.
KVGradientValue brandGradientValue(double opacity) {
  auto stop = [opacity](const char* hex) {
    return KVGradientStopValue{opacity < 1.0 ? KVColorValue::hexOpacity(hex, opacity) : KVColorValue::hex(hex), 0.0};
  };
  return {false, {stop("#4E9BF8"), stop("#26C0D2")}, QPointF(0, 0), QPointF(1, 1)};
}

KVShadowValue shadow(const char* hex, double opacity, double radius, double x, double y) {
  return {KVColorValue::hexOpacity(hex, opacity), radius, x, y};
}

}  // namespace

const QLinearGradient& brandGradient() {
  static const QLinearGradient g = tokenLinearGradient(brandGradientValue(1.0));
  return g;
}

const QLinearGradient& brandGradientSoft() {
  static const QLinearGradient g = tokenLinearGradient(brandGradientValue(0.1));
  return g;
}

QColor brandGradientStartColor() { return KVColorValue::hex("#4E9BF8").color(); }
QColor brandGradientEndColor() { return KVColorValue::hex("#26C0D2").color(); }
QColor onBrandColor() { return KVColorValue::named(KVNamedColorValue::white).color(); }

// Two layers: a tight one of radius 2 just under the edge and a wide, faint one of radius 16 set 6
// lower.
const KVShadowList& cardShadow() {
  static const KVShadowList list =
      resolveShadows({shadow("#1B2532", 0.04, 2, 0, 1), shadow("#1B2532", 0.05, 16, 0, 6)});
  return list;
}

const KVShadowList& raisedShadow() {
  static const KVShadowList list =
      resolveShadows({shadow("#1B2532", 0.06, 6, 0, 2), shadow("#2767D6", 0.10, 28, 0, 12)});
  return list;
}

const KVShadowList& overlayShadow() {
  static const KVShadowList list =
      resolveShadows({shadow("#1B2532", 0.04, 2, 0, 1), shadow("#1B2532", 0.12, 12, 0, 5)});
  return list;
}

const KVShadowList& dockShadow() {
  static const KVShadowList list = resolveShadows({shadow("#1B2532", 0.07, 24, 0, -2)});
  return list;
}

const KVShadowList& brandGlowShadow() {
  static const KVShadowList list = resolveShadows({shadow("#2767D6", 0.28, 18, 0, 6)});
  return list;
}

}  // namespace kelvane::ui
