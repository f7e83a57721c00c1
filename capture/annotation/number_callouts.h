// Number callouts: the rules that keep callout numbers unique when one is renumbered or removed,
// the note text metrics, the note card with its placement and curved tail, and the small delete
// button on a badge. Canvas points, top-left origin.
//
// The badge is the 26 x 26 circle at an item's `position`; its centre is `position` + (13, 13).
#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

#include "anno_model.h"

class QPainter;
class QTextLayout;

namespace kelvane {

inline constexpr double kCalloutBadgeSize = 26;
inline constexpr double kNoteLineHeight = 20;
inline constexpr double kNoteWrapWidth = 240;

// Gives the callout `id` the number `requested` clamped to 1 ... 99 and moves the others so that
// numbers stay unique (numbers pushed up past 99 are not clamped). False, with the list unchanged,
// when no number item has that id or the number would not change.
bool setCalloutNumber(std::vector<KVAnnoItem>& items, const QUuid& id, int requested);
// Removes the callout `id` and closes the gap it leaves. False when no number item has that id.
bool removeNumberCallout(std::vector<KVAnnoItem>& items, const QUuid& id);
// After number `freed` was given up: unless another callout (other than `ignore`) still holds it,
// the unbroken run of numbers directly above it moves down by one.
void closeCalloutGap(std::vector<KVAnnoItem>& items, int freed, const std::optional<QUuid>& ignore);

// The text with every kind of line break (CR LF, CR, LF, U+2029, U+0085) turned into the line
// separator, the only break Qt's text layout ends a line at.
QString withLineSeparators(QString text);

// Lays `text` out wrapped at `width` (at word boundaries, inside a word when it must), every line
// `lineHeight` high with its baseline the font's descent above the line's bottom, and line breaks
// of any kind ending a line. Returns the unrounded size (widest line, lines x lineHeight).
QSizeF layoutWithFixedLineHeight(QTextLayout& layout, const QString& text, const QFont& font, double width,
                                 double lineHeight);

// A note as it is laid out: the system font at 14 px, medium weight, the colour, 20 px lines.
struct NoteAttributedString {
  QString text;
  QFont font;
  QColor color;
};
NoteAttributedString noteAttributedString(const QString& text, const QString& colorHex);

// Lays a note out in `layout`, wrapped at `width`, every line 20 high with its baseline 20 minus
// the font's descent below the line's top; line breaks of any kind end a line. Returns the
// unrounded size of the text (widest line, number of lines x 20).
QSizeF layoutNoteText(QTextLayout& layout, const NoteAttributedString& note, double width = kNoteWrapWidth);
// Draws a note laid out as above with its top-left corner at `topLeft`.
void drawNoteText(QPainter& painter, const NoteAttributedString& note, QPointF topLeft, double width = kNoteWrapWidth);

// The size of a note at most 240 wide: (min(ceil(width), 240), ceil(height)), at least 16 x 20. A
// text ending in a line feed is measured with a space appended so that its empty last line counts.
// Cached per text; the cache is emptied once it holds more than 256 entries. GUI thread.
QSizeF noteTextSize(const QString& text);
// Entries in the note size cache; for tests.
int noteTextSizeCacheCount();
// From the top of a note's text frame to its first baseline.
double noteFirstBaseline();

// The note card of a number item with a note offset and a note that is not blank: at the badge
// centre plus the offset, the note's size plus (22, 14).
std::optional<QRectF> noteCardRect(const KVAnnoItem& item);
// Moves `rect` into `bounds` without resizing it; a rectangle as large as the bounds on an axis
// sits at the bounds' minimum there.
QRectF clampRect(const QRectF& rect, const QRectF& bounds);
// Mirrors a card sticking out of `bounds` to the other side of `anchor` (the badge centre) when the
// mirrored card fits, horizontally then vertically, then clamps it.
QRectF placeNoteCard(const QRectF& card, QPointF anchor, const QRectF& bounds);
// The closed, curved tail from the card's side facing `target` towards it, ending 15 short of it;
// none when the target lies within 16 of the card or the tail would be 3 long or shorter.
std::optional<QPainterPath> noteConnectorPath(const QRectF& card, QPointF target);

// The 16 x 16 delete button on a badge corner: the top-right one, or the left when the card lies to
// the right, and the bottom when the badge sits below the middle of a card it overlaps horizontally.
QRectF calloutDeleteButtonRect(const KVAnnoItem& item);
// A white disc with a soft shadow, a dark disc inset 1.5 and a white cross.
void drawCalloutDeleteButton(QPainter& painter, const QRectF& rect);

}  // namespace kelvane
