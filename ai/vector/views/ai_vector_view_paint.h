// What the vectorisation result views share when they paint: the rounded shape of their cards and
// the cubic timing curves of their animations.
#pragma once

#include <QEasingCurve>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

namespace kelvane {

inline QPainterPath vectorViewPath(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

// The cubic Bezier timing curve with control points c1 and c2.
inline QEasingCurve vectorViewCurve(QPointF c1, QPointF c2) {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
  return curve;
}

}  // namespace kelvane
