/*
 * Turns SVG path strings into painter paths and fills them as the two provider marks. PathReader
 * walks its string once with the cursor at_, turning each command and its numbers into moves,
 * lines and curves, with arcs going through arcTo() to become cubics. googleGlyphParts() then
 * stretches its four parts together into the design box, while the GitHub data is drawn for that
 * box already. fillScaled() maps a path from design units into the square of glyphSquare() and
 * paints it. The parsed marks live in function statics, so later paintings only scale and fill.
 */
#include "sign_in_glyphs.h"

#include <QPainter>
#include <QTransform>

#include <cmath>
#include <numbers>

namespace kelvane {

namespace {

// Reads SVG path data: commands, and numbers that may run together ("-.5.25", "1e-3").
class PathReader {
 public:
  explicit PathReader(const QString& data) : s_(data) {}

  // One turn of the loop handles one command with one set of numbers. The command outlives the
  // turn, so numbers without a letter repeat it: "L1 1 2 2" draws two lines. Data that breaks off
  // returns what was built up to the last complete set.
  QPainterPath read() {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    QChar command;
    QPointF current, start, lastControl;
    QChar previous;
    for (;;) {
      skipSeparators();
      if (at_ >= s_.size()) break;
      if (s_.at(at_).isLetter()) {
        command = s_.at(at_++);
      } else if (command.isNull()) {
        // Numbers with no command to belong to, at the start of the data or after a Z, end the
        // path.
        break;
      } else if (command == QLatin1Char('M')) {
        command = QLatin1Char('L');  // further pairs after a move are lines
      } else if (command == QLatin1Char('m')) {
        command = QLatin1Char('l');
      }
      const bool relative = command.isLower();
      // Relative coordinates count from the point where the previous command ended, so every case
      // must leave current at its own end point.
      const QPointF base = relative ? current : QPointF();
      const auto point = [&](double x, double y) { return base + QPointF(x, y); };
      const char c = command.toUpper().toLatin1();
      double v[7];
      const auto numbers = [&](int n) {
        for (int i = 0; i < n; ++i)
          if (!number(v[i])) return false;
        return true;
      };
      switch (c) {
        case 'Z':
          path.closeSubpath();
          // A relative command after Z counts from the start of the closed subpath, not from the
          // last point drawn.
          current = start;
          previous = QLatin1Char('Z');
          // Z takes no numbers: the next command must be a letter.
          command = QChar();
          // Skips the assignment to previous at the foot of the loop, which is why Z sets it
          // itself.
          continue;
        case 'M':
          if (!numbers(2)) return path;
          current = start = point(v[0], v[1]);
          path.moveTo(current);
          break;
        case 'L':
          if (!numbers(2)) return path;
          current = point(v[0], v[1]);
          path.lineTo(current);
          break;
        case 'H':
          if (!numbers(1)) return path;
          current = QPointF(relative ? current.x() + v[0] : v[0], current.y());
          path.lineTo(current);
          break;
        case 'V':
          if (!numbers(1)) return path;
          current = QPointF(current.x(), relative ? current.y() + v[0] : v[0]);
          path.lineTo(current);
          break;
        case 'C': {
          if (!numbers(6)) return path;
          const QPointF c1 = point(v[0], v[1]);
          lastControl = point(v[2], v[3]);
          current = point(v[4], v[5]);
          path.cubicTo(c1, lastControl, current);
          break;
        }
        case 'S': {
          if (!numbers(4)) return path;
          const bool follows = previous == QLatin1Char('C') || previous == QLatin1Char('S');
          // The first control point mirrors the last one of the curve before, so the join is
          // smooth: with current (10, 0) and lastControl (8, 3) it is (12, -3). This has to be
          // worked out before the next two lines overwrite both. After anything but C or S it is
          // the current point.
          const QPointF c1 = follows ? 2 * current - lastControl : current;
          lastControl = point(v[0], v[1]);
          current = point(v[2], v[3]);
          path.cubicTo(c1, lastControl, current);
          break;
        }
        case 'Q': {
          if (!numbers(4)) return path;
          lastControl = point(v[0], v[1]);
          current = point(v[2], v[3]);
          path.quadTo(lastControl, current);
          break;
        }
        case 'T': {
          if (!numbers(2)) return path;
          const bool follows = previous == QLatin1Char('Q') || previous == QLatin1Char('T');
          // The mirrored point is stored as well as used, so a run of T commands keeps reflecting:
          // after "M0 0Q5 5 10 0", "T20 0" gets the control point (15, -5).
          lastControl = follows ? 2 * current - lastControl : current;
          current = point(v[0], v[1]);
          path.quadTo(lastControl, current);
          break;
        }
        case 'A': {
          // The flags need their own reader because number() would take "01" as one number; the &&
          // chain keeps the reads in the order of the data.
          if (!numbers(3) || !flag(v[3]) || !flag(v[4]) || !numbers2(v[5], v[6])) return path;
          const QPointF to = point(v[5], v[6]);
          arcTo(path, current, v[0], v[1], v[2], v[3] != 0, v[4] != 0, to);
          current = to;
          break;
        }
        default: return path;
      }
      // Kept in upper case, so that S after c, or s after C, still finds its curve.
      previous = QChar(c);
    }
    return path;
  }

 private:
  void skipSeparators() {
    while (at_ < s_.size() && (s_.at(at_).isSpace() || s_.at(at_) == QLatin1Char(','))) ++at_;
  }
  bool number(double& out) {
    skipSeparators();
    const qsizetype begin = at_;
    if (at_ < s_.size() && (s_.at(at_) == QLatin1Char('-') || s_.at(at_) == QLatin1Char('+'))) ++at_;
    bool dot = false, digits = false;
    while (at_ < s_.size()) {
      const QChar ch = s_.at(at_);
      if (ch.isDigit()) {
        digits = true;
      } else if (ch == QLatin1Char('.') && !dot) {
        dot = true;
      } else {
        break;
      }
      ++at_;
    }
    if (digits && at_ < s_.size() && (s_.at(at_) == QLatin1Char('e') || s_.at(at_) == QLatin1Char('E'))) {
      qsizetype e = at_ + 1;
      if (e < s_.size() && (s_.at(e) == QLatin1Char('-') || s_.at(e) == QLatin1Char('+'))) ++e;
      // The exponent is taken only when a digit follows it; otherwise the cursor stays before the
      // e, which is then read as a command letter.
      if (e < s_.size() && s_.at(e).isDigit()) {
        at_ = e;
        while (at_ < s_.size() && s_.at(at_).isDigit()) ++at_;
      }
    }
    if (!digits) {
      at_ = begin;
      return false;
    }
    bool ok = false;
    out = s_.mid(begin, at_ - begin).toDouble(&ok);
    return ok;
  }
  // An arc's flag: one character, 0 or 1, which may run into the next number.
  bool flag(double& out) {
    skipSeparators();
    if (at_ >= s_.size() || (s_.at(at_) != QLatin1Char('0') && s_.at(at_) != QLatin1Char('1'))) return false;
    out = s_.at(at_++) == QLatin1Char('1') ? 1 : 0;
    return true;
  }
  bool numbers2(double& a, double& b) { return number(a) && number(b); }

  // An elliptical arc as cubic pieces of at most a quarter turn each (the SVG endpoint
  // parameterisation turned into centre, radii and angles).
  static void arcTo(QPainterPath& path, QPointF from, double rx, double ry, double rotation, bool large, bool sweep,
                    QPointF to) {
    rx = std::abs(rx);
    ry = std::abs(ry);
    // With equal ends x1 and y1 would both be 0, and den below with them.
    if (from == to) return;
    if (rx == 0 || ry == 0) {
      path.lineTo(to);
      return;
    }
    const double phi = rotation * std::numbers::pi / 180.0;
    const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
    const double dx = (from.x() - to.x()) / 2, dy = (from.y() - to.y()) / 2;
    const double x1 = cosPhi * dx + sinPhi * dy;
    const double y1 = -sinPhi * dx + cosPhi * dy;
    // Above 1 the radii are too short to reach both ends, and both grow by the same factor until
    // they just do. From (0, 0) to (10, 0) with radii of 3, lambda is 25/9 and the radii become 5,
    // which puts the centre halfway between the ends.
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    if (lambda > 1) {
      rx *= std::sqrt(lambda);
      ry *= std::sqrt(lambda);
    }
    const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // Rounding can push num slightly below 0 when the radii only just reach; the maximum keeps the
    // root real.
    double factor = std::sqrt(std::max(0.0, num / den));
    // Two centres fit the same ends and radii; the flags choose between them through this sign.
    if (large == sweep) factor = -factor;
    const double cx1 = factor * rx * y1 / ry;
    const double cy1 = -factor * ry * x1 / rx;
    const double cx = cosPhi * cx1 - sinPhi * cy1 + (from.x() + to.x()) / 2;
    const double cy = sinPhi * cx1 + cosPhi * cy1 + (from.y() + to.y()) / 2;
    const auto angle = [](double ux, double uy, double vx, double vy) {
      return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const double theta = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
    double delta = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
    // atan2 gives the turn between -pi and pi. The sweep flag fixes its direction, so a turn of
    // the wrong sign is replaced by the rest of the circle: -90 degrees with sweep set becomes
    // 270.
    if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
    if (sweep && delta < 0) delta += 2 * std::numbers::pi;
    // The small subtraction keeps a quarter turn that rounding made a hair too long in one piece;
    // a half turn gives two.
    const int pieces = std::max(1, int(std::ceil(std::abs(delta) / (std::numbers::pi / 2) - 1e-9)));
    const double step = delta / pieces;
    // The handle length for a cubic that follows an arc of this step, about 0.552 of the radius
    // for a quarter turn. It is negative for a negative step, which turns the tangents round to
    // match.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    const auto onEllipse = [&](double t) {
      return QPointF(cx + rx * std::cos(t) * cosPhi - ry * std::sin(t) * sinPhi,
                     cy + rx * std::cos(t) * sinPhi + ry * std::sin(t) * cosPhi);
    };
    const auto tangent = [&](double t) {
      return QPointF(-rx * std::sin(t) * cosPhi - ry * std::cos(t) * sinPhi,
                     -rx * std::sin(t) * sinPhi + ry * std::cos(t) * cosPhi);
    };
    double t = theta;
    for (int i = 0; i < pieces; ++i) {
      const double next = t + step;
      // The last piece ends exactly on the given point, so rounding leaves no gap before the next
      // command.
      const QPointF end = i + 1 == pieces ? to : onEllipse(next);
      path.cubicTo(onEllipse(t) + k * tangent(t), end - k * tangent(next), end);
      t = next;
    }
  }

  QString s_;
  qsizetype at_ = 0;
};

}  // namespace

// Each call needs its own reader: read() never rewinds at_, so a second call would go on where the
// first stopped.
QPainterPath pathFromSvgData(const QString& data) { return PathReader(data).read(); }

std::vector<GlyphPart> googleGlyphParts() {
  // The G of the provider's sign-in branding, published on a box of 18 units, fitted to the span
  // it takes in the design box: 0.96 to 23.04 across, 0.5 to 23.5 down.
  static const struct {
    const char* data;
    QRgb fill;
  } parts[] = {
      {"M17.64 9.2c0-.637-.057-1.251-.164-1.84H9v3.481h4.844c-.209 1.125-.843 2.078-1.796 2.717v2.258h2.908"
       "c1.702-1.567 2.684-3.874 2.684-6.615z",
       0xFF4285F4},
      {"M9 18c2.43 0 4.467-.806 5.956-2.18l-2.908-2.259c-.806.54-1.837.86-3.048.86-2.344 0-4.328-1.584-5.036-3.711"
       "H.957v2.332A8.997 8.997 0 0 0 9 18z",
       0xFF34A853},
      {"M3.964 10.71A5.41 5.41 0 0 1 3.682 9c0-.593.102-1.17.282-1.71V4.958H.957A8.996 8.996 0 0 0 0 9"
       "c0 1.452.348 2.827.957 4.042l3.007-2.332z",
       0xFFFBBC05},
      {"M9 3.58c1.321 0 2.508.454 3.44 1.345l2.582-2.58C13.463.891 11.426 0 9 0A8.997 8.997 0 0 0 .957 4.958"
       "L3.964 7.29C4.672 5.163 6.656 3.58 9 3.58z",
       0xFFEA4335},
  };
  std::vector<GlyphPart> out;
  QRectF bounds;
  for (const auto& part : parts) {
    out.push_back({pathFromSvgData(QString::fromLatin1(part.data)), QColor::fromRgba(part.fill)});
    // The bounds cover all four parts before any is moved, so one transform fits them and they
    // stay joined. Uniting with the initial null rectangle just gives the first part's bounds.
    bounds = bounds.united(out.back().path.boundingRect());
  }
  const QRectF span(QPointF(0.96, 0.5), QPointF(23.04, 23.5));
  QTransform fit;
  // The calls apply to a point in reverse order: it moves to the origin, is scaled, then moves to
  // the span. Bounds of about 17.64 by 18 become 22.08 by 23, so the two scales differ slightly.
  fit.translate(span.left(), span.top());
  fit.scale(span.width() / bounds.width(), span.height() / bounds.height());
  fit.translate(-bounds.left(), -bounds.top());
  for (GlyphPart& part : out) {
    part.path = fit.map(part.path);
    part.path.setFillRule(Qt::WindingFill);
  }
  return out;
}

QPainterPath gitHubGlyphPath() {
  // The provider's mark as published on a box of 24 units: the circle from 1 to 23, its outline
  // from the top down the left side, round the figure and back up the right side.
  static const QPainterPath path = pathFromSvgData(QStringLiteral(
      "M12 1C5.923 1 1 5.923 1 12c0 4.867 3.149 8.979 7.521 10.436.55.096.756-.233.756-.522 0-.262-.013-1.128-.013"
      "-2.049-2.764.509-3.479-.674-3.699-1.292-.124-.317-.66-1.293-1.127-1.554-.385-.207-.936-.715-.014-.729.866"
      "-.014 1.485.797 1.691 1.128.99 1.663 2.571 1.196 3.204.907.096-.715.385-1.196.701-1.471-2.448-.275-5.005"
      "-1.224-5.005-5.432 0-1.196.426-2.186 1.128-2.956-.111-.275-.496-1.402.11-2.915 0 0 .921-.288 3.024 1.128"
      "a10.193 10.193 0 0 1 2.75-.371c.936 0 1.871.123 2.75.371 2.104-1.43 3.025-1.128 3.025-1.128.605 1.513.221"
      " 2.64.111 2.915.701.77 1.127 1.747 1.127 2.956 0 4.222-2.571 5.157-5.019 5.432.399.344.743 1.004.743 2.035"
      " 0 1.471-.014 2.654-.014 3.025 0 .289.206.632.756.522C19.851 20.979 23 16.854 23 12c0-6.077-4.922-11-11-11Z"));
  return path;
}

// A space of 30 by 20 at the origin gives the square of side 20 at (5, 0).
QRectF glyphSquare(const QRectF& space) {
  const double side = std::min(space.width(), space.height());
  return QRectF(space.center().x() - side / 2, space.center().y() - side / 2, side, side);
}

namespace {
void fillScaled(QPainter& painter, const QRectF& space, const QPainterPath& path, const QColor& fill) {
  const QRectF square = glyphSquare(space);
  // Covers a space of no or negative width or height, where there is nothing to draw.
  if (square.isEmpty()) return;
  QTransform toSquare;
  toSquare.translate(square.left(), square.top());
  // The scale comes from the design box, not from the path's own bounds, so the four parts of the
  // G keep their places. A square of 48 gives 2 per unit.
  toSquare.scale(square.width() / 24.0, square.width() / 24.0);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // A pen would add an outline and make the mark thicker than its path.
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  QPainterPath scaled = toSquare.map(path);
  scaled.setFillRule(Qt::WindingFill);
  painter.drawPath(scaled);
  painter.restore();
}
}  // namespace

void paintGoogleGlyph(QPainter& painter, const QRectF& space) {
  static const std::vector<GlyphPart> parts = googleGlyphParts();
  for (const GlyphPart& part : parts) fillScaled(painter, space, part.path, part.fill);
}

void paintGitHubGlyph(QPainter& painter, const QRectF& space, const QColor& tint) {
  fillScaled(painter, space, gitHubGlyphPath(), tint);
}

}  // namespace kelvane
