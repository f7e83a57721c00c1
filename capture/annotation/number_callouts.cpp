/*
 * Renumbers and removes callouts in the caller's list, lays out and measures their notes, and
 * works out the card, its tail and the delete button. Renumbering and removal share one
 * gap-closing step that edits the list in place. Note text goes through a single fixed-height line
 * layout, so measured size, drawn lines and first baseline agree as long as the width is the same.
 * The measured size feeds the card rectangle, which in turn decides the delete button's corner.
 * Measured sizes sit in a process-wide cache without a lock, so measuring stays on one thread.
 */
#include "number_callouts.h"

#include <QFontDatabase>
#include <QHash>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <set>

#include "anno_color.h"
#include "shadow.h"

namespace kelvane {

namespace {

bool isCallout(const KVAnnoItem& item) { return item.tool == KVAnnoTool::number; }

// An id that belongs to an item of another tool counts as not found, so renumbering and removal
// leave such items alone.
std::vector<KVAnnoItem>::iterator findCallout(std::vector<KVAnnoItem>& items, const QUuid& id) {
  return std::find_if(items.begin(), items.end(), [&](const KVAnnoItem& i) { return i.id == id && isCallout(i); });
}

// The lower limit on the length avoids a division by zero: a zero vector comes back as zero, and
// one shorter than 0.0001 comes back shorter than 1.
QPointF unit(QPointF v) {
  const double length = std::max(std::hypot(v.x(), v.y()), 0.0001);
  return v / length;
}

}  // namespace

QString withLineSeparators(QString text) {
  // The pair goes first; replacing the single characters first would turn one CR LF into two
  // separators and add an empty line.
  text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
  for (QChar c : {QChar(u'\n'), QChar(u'\r'), QChar(QChar::ParagraphSeparator), QChar(u'\u0085')})
    text.replace(c, QChar::LineSeparator);
  return text;
}

void closeCalloutGap(std::vector<KVAnnoItem>& items, int freed, const std::optional<QUuid>& ignore) {
  std::set<int> held;
  for (const KVAnnoItem& item : items)
    if (isCallout(item) && (!ignore || item.id != *ignore)) held.insert(item.number);
  if (held.contains(freed)) return;
  // Finds the first number above the gap that nobody holds. With 1, 3, 4, 6 and 2 freed, c stops
  // at 5, so 3 and 4 become 2 and 3 while 6 stays.
  int c = freed + 1;
  while (held.contains(c)) ++c;
  for (KVAnnoItem& item : items)
    if (isCallout(item) && (!ignore || item.id != *ignore) && item.number > freed && item.number < c) --item.number;
}

bool setCalloutNumber(std::vector<KVAnnoItem>& items, const QUuid& id, int requested) {
  if (items.empty()) return false;
  const auto it = findCallout(items, id);
  if (it == items.end()) return false;
  const int target = std::clamp(requested, 1, 99);
  if (target == it->number) return false;
  const std::size_t index = static_cast<std::size_t>(it - items.begin());
  // The old number's gap closes before room is made at the target, so the others are already in
  // their final order when the target is tested. Moving 1 to 3 among 1, 2, 3 first turns 2 and 3
  // into 1 and 2, which leaves 3 free.
  closeCalloutGap(items, items[index].number, id);
  std::set<int> others;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (i != index && isCallout(items[i])) others.insert(items[i].number);
  if (others.contains(target)) {
    // Only the unbroken run from the target up to the first free number moves. Moving 4 to 2 among
    // 1, 2, 3, 4 finds 4 free, so 2 and 3 become 3 and 4; numbers beyond a gap keep their value.
    int free = target;
    while (others.contains(free)) ++free;
    for (std::size_t i = 0; i < items.size(); ++i)
      if (i != index && isCallout(items[i]) && items[i].number >= target && items[i].number < free) ++items[i].number;
  }
  items[index].number = target;
  return true;
}

bool removeNumberCallout(std::vector<KVAnnoItem>& items, const QUuid& id) {
  const auto it = findCallout(items, id);
  if (it == items.end()) return false;
  // Read before the erase, which invalidates the iterator.
  const int freed = it->number;
  items.erase(it);
  closeCalloutGap(items, freed, std::nullopt);
  return true;
}

NoteAttributedString noteAttributedString(const QString& text, const QString& colorHex) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPixelSize(14);
  font.setWeight(QFont::Medium);
  return {text, font, cgColorFromHex(colorHex, 1)};
}

QSizeF layoutWithFixedLineHeight(QTextLayout& layout, const QString& text, const QFont& font, double width,
                                 double lineHeight) {
  layout.setText(withLineSeparators(text));
  layout.setFont(font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  double widest = 0, top = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width has to be set before the ascent, descent and natural width are read, because
    // setting it is what fills the line with text.
    line.setLineWidth(width);
    // A fixed line height puts the extra room above the text, as the measured layout does.
    line.setPosition(QPointF(0, top + lineHeight - line.ascent() - line.descent()));
    widest = std::max(widest, line.naturalTextWidth());
    top += lineHeight;
  }
  layout.endLayout();
  return {widest, top};
}

QSizeF layoutNoteText(QTextLayout& layout, const NoteAttributedString& note, double width) {
  return layoutWithFixedLineHeight(layout, note.text, note.font, width, kNoteLineHeight);
}

void drawNoteText(QPainter& painter, const NoteAttributedString& note, QPointF topLeft, double width) {
  QTextLayout layout;
  // Wraps the text anew, so the caller must pass the width the note was measured with to get the
  // same line breaks.
  layoutNoteText(layout, note, width);
  painter.save();
  painter.setPen(note.color);
  layout.draw(&painter, topLeft);
  painter.restore();
}

namespace {
QHash<QString, QSizeF>& noteSizeCache() {
  static QHash<QString, QSizeF> cache;
  return cache;
}
}  // namespace

QSizeF noteTextSize(const QString& text) {
  // The padded text is also the cache key, so "a\n" and "a\n " share one entry.
  const QString key = text.endsWith(QLatin1Char('\n')) ? text + QLatin1Char(' ') : text;
  QHash<QString, QSizeF>& cache = noteSizeCache();
  if (const auto it = cache.constFind(key); it != cache.constEnd()) return *it;
  QTextLayout layout;
  // The colour has no influence on the size; any valid one would do here.
  const QSizeF measured = layoutNoteText(layout, noteAttributedString(key, QStringLiteral("#1B2532")));
  const QSizeF size(std::max(std::min(std::ceil(measured.width()), kNoteWrapWidth), 16.0),
                    std::max(std::ceil(measured.height()), kNoteLineHeight));
  // Tested before the insert, so the cache peaks at 257 entries and the new size survives the
  // clearing.
  if (cache.size() > 256) cache.clear();
  cache.insert(key, size);
  return size;
}

int noteTextSizeCacheCount() { return static_cast<int>(noteSizeCache().size()); }

double noteFirstBaseline() {
  QTextLayout layout;
  layoutNoteText(layout, noteAttributedString(QStringLiteral("A"), QStringLiteral("#1B2532")), 1000);
  const QTextLine first = layout.lineAt(0);
  return first.y() + first.ascent();
}

std::optional<QRectF> noteCardRect(const KVAnnoItem& item) {
  if (!isCallout(item) || !item.noteOffset || item.note.trimmed().isEmpty()) return std::nullopt;
  // The offset counts from the badge centre: position (20, 100) with offset (40, -70) puts the
  // card's corner at (73, 43).
  const QPointF origin = item.position + QPointF(13, 13) + *item.noteOffset;
  return QRectF(origin, noteTextSize(item.note) + QSizeF(22, 14));
}

QRectF clampRect(const QRectF& rect, const QRectF& bounds) {
  const auto axis = [](double origin, double length, double lo, double hi) {
    // Without this case a rectangle longer than the bounds would be pushed out past their minimum.
    if (length >= hi - lo) return lo;
    return std::min(std::max(origin, lo), hi - length);
  };
  return QRectF(axis(rect.x(), rect.width(), bounds.left(), bounds.right()),
                axis(rect.y(), rect.height(), bounds.top(), bounds.bottom()), rect.width(), rect.height());
}

QRectF placeNoteCard(const QRectF& card, QPointF anchor, const QRectF& bounds) {
  QRectF placed = card;
  if (placed.left() < bounds.left() || placed.right() > bounds.right()) {
    // Reflects the card about the anchor and keeps its distance: with the anchor at 170, a card
    // from 180 to 260 lands at 80 to 160.
    const QRectF mirrored(2 * anchor.x() - placed.right(), placed.y(), placed.width(), placed.height());
    if (mirrored.left() >= bounds.left() && mirrored.right() <= bounds.right()) placed = mirrored;
  }
  if (placed.top() < bounds.top() || placed.bottom() > bounds.bottom()) {
    const QRectF mirrored(placed.x(), 2 * anchor.y() - placed.bottom(), placed.width(), placed.height());
    if (mirrored.top() >= bounds.top() && mirrored.bottom() <= bounds.bottom()) placed = mirrored;
  }
  // Catches the cards that fit on neither side of the anchor.
  return clampRect(placed, bounds);
}

std::optional<QPainterPath> noteConnectorPath(const QRectF& card, QPointF target) {
  const QRectF grown = card.adjusted(-16, -16, 16, 16);
  if (target.x() >= grown.left() && target.x() < grown.right() && target.y() >= grown.top() &&
      target.y() < grown.bottom())
    return std::nullopt;
  const bool aboveOrBelow = card.left() <= target.x() && target.x() <= card.right();
  QPointF a, e;
  if (aboveOrBelow) {
    // The tail's root follows the target along the edge but keeps 15 from the corners.
    a = QPointF(std::min(std::max(target.x(), card.left() + 15), card.right() - 15),
                target.y() >= card.top() ? card.bottom() : card.top());
    // Half the root's width, along the card edge: the tail starts 12 wide.
    e = QPointF(6, 0);
  } else {
    a = QPointF(target.x() >= card.left() ? card.right() : card.left(),
                std::min(std::max(target.y(), card.top() + 15), card.bottom() - 15));
    e = QPointF(0, 6);
  }
  const QPointF tip = target - 15 * unit(target - a);
  const QPointF w = tip - a;
  const double length = std::hypot(w.x(), w.y());
  // Written as a negation so that a length that is not a number is rejected too.
  if (!(length > 3)) return std::nullopt;
  const QPointF n = unit(w);
  // The sign picks the perpendicular. Above or below the card, the tail bulges away from the
  // card's vertical centre line; beside the card it bulges downwards.
  const double side = aboveOrBelow ? (a.x() - card.center().x()) * (-n.y()) : n.x();
  const QPointF perpendicular = side < 0 ? QPointF(n.y(), -n.x()) : QPointF(-n.y(), n.x());
  // Grows with the tail up to a limit: a length of 10 bends by 1.8, and from about 22.2 on it
  // stays at 4.
  const double bend = std::min(0.18 * length, 4.0);
  // Starts 4 back along the tail, inside the card, so the two shapes overlap instead of merely
  // touching.
  const QPointF base = a - 4 * n;
  const QPointF s1 = base + e, s2 = base - e;
  QPainterPath path;
  path.moveTo(s1);
  // The control point lies midway between the middle of this edge and the middle of the centre
  // line, which makes the tail slimmer than a straight taper. Both edges shift by the same bend,
  // so it curves as a whole.
  path.quadTo(((s1 + tip) / 2 + (a + tip) / 2) / 2 + bend * perpendicular, tip + 0.8 * perpendicular);
  // Rounds the 1.6 wide end; the curve reaches 0.6 past the tip.
  path.quadTo(tip + 1.2 * n, tip - 0.8 * perpendicular);
  path.quadTo(((s2 + tip) / 2 + (a + tip) / 2) / 2 + bend * perpendicular, s2);
  path.closeSubpath();
  return path;
}

QRectF calloutDeleteButtonRect(const KVAnnoItem& item) {
  const QRectF badge(item.position, QSizeF(kCalloutBadgeSize, kCalloutBadgeSize));
  const auto card = noteCardRect(item);
  // The button's centre lies 1 inside the badge's bounding corner. A badge at (20, 100) without a
  // card gives the centre (45, 101) and the rectangle from (37, 93).
  const double x = card && card->center().x() >= badge.center().x() ? badge.left() + 1 : badge.right() - 1;
  const bool overlapsHorizontally = card && badge.left() < card->right() && badge.right() > card->left();
  const double y =
      overlapsHorizontally && badge.center().y() > card->center().y() ? badge.bottom() - 1 : badge.top() + 1;
  return QRectF(x - 8, y - 8, 16, 16);
}

void drawCalloutDeleteButton(QPainter& painter, const QRectF& rect) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The shadow is painted first so that the white disc covers its middle.
  ui::paintTokenShadow(painter, rect, rect.width() / 2, {{QColor(0, 0, 0, qRound(0.3 * 255)), 3, 0, 1}},
                       ui::ColorScheme::light);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawEllipse(rect);
  painter.restore();

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(cgColorFromHex(QStringLiteral("#1B2532")));
  painter.drawEllipse(rect.adjusted(1.5, 1.5, -1.5, -1.5));
  QPen cross(Qt::white, 1.6);
  cross.setCapStyle(Qt::RoundCap);
  painter.setPen(cross);
  // The cross has a fixed size around the centre and does not scale with the rectangle.
  const QPointF c = rect.center();
  painter.drawLine(c + QPointF(-3.2, -3.2), c + QPointF(3.2, 3.2));
  painter.drawLine(c + QPointF(3.2, -3.2), c + QPointF(-3.2, 3.2));
  painter.restore();
}

}  // namespace kelvane
