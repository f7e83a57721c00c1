/*
 * Lays out and paints a heading row, a version line and a box of bulleted release notes. Each
 * constructor builds its child widgets once from the texts it is handed, and no method here
 * changes those texts afterwards, so other content means new widgets. What does change is colour
 * and size: the icon tile and the notes box repaint when the theme watcher signals, reading the
 * scheme afresh in each paint, and the notes box measures its scroll height again on each resize.
 * That measuring reads the row labels and the scroll area, so the constructor runs it only after
 * building both.
 */
#include "update_modal_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "color_value.h"
#include "l10n.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"
#include "update_widgets.h"

namespace kelvane {

namespace {

using namespace update_ui;

// Built on the first call and shared from then on. It takes no scheme, so a theme change gives no
// reason to build it again.
const QLinearGradient& shieldGradient() {
  static const QLinearGradient gradient =
      ui::tokenLinearGradient({false,
                               {{ui::KVColorValue::hex("#3E7BD8"), 0.0}, {ui::KVColorValue::hex("#2F9FB0"), 1.0}},
                               QPointF(0, 0),
                               QPointF(1, 1)});
  return gradient;
}

// The 54 x 54 icon tile, with room around it for the glow.
class HeadTile : public QWidget {
 public:
  static constexpr int kTile = 54;
  HeadTile(KVModalHeadIcon icon, QString symbol, ui::ThemeWatcher* theme, QWidget* parent)
      : QWidget(parent), icon_(icon), symbol_(std::move(symbol)), theme_(theme) {
    // glows() reads icon_, which the initialiser list has already set. Tiles without a glow get
    // empty margins and stay 54 x 54. With one, the widget grows by the shadow's room on each
    // side, and the contents margins set next make contentsRect() the 54 x 54 tile again for
    // paintEvent().
    const QMargins room = glows() ? ui::shadowMargins(ui::brandGlowShadow()) : QMargins();
    setContentsMargins(room);
    setFixedSize(kTile + room.left() + room.right(), kTile + room.top() + room.bottom());
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
  }
  bool glows() const { return icon_ == KVModalHeadIcon::brand || icon_ == KVModalHeadIcon::shield; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ui::ColorScheme scheme = theme_->scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tile = contentsRect();
    // Painted before the tile, with the tile's own corner radius of 15, so that the fill covers
    // the middle and the glow shows only around it.
    if (glows()) ui::paintTokenShadow(p, tile, 15, ui::brandGlowShadow(), scheme);
    QPainterPath shape;
    shape.addRoundedRect(tile, 15, 15);
    QColor ink = Qt::white;
    switch (icon_) {
      case KVModalHeadIcon::brand: p.fillPath(shape, ui::brandGradient()); break;
      case KVModalHeadIcon::shield: p.fillPath(shape, shieldGradient()); break;
      case KVModalHeadIcon::warn:
        p.fillPath(shape, Qt::white);
        ink = Tone{"#B54708", "#FDB022"}.in(scheme);
        break;
      case KVModalHeadIcon::safe:
        p.fillPath(shape, Qt::white);
        ink = Tone{"#13784F", "#6FE6C0"}.in(scheme);
        break;
    }
    // The symbol's square is 26 wide in a tile of 54, which leaves 14 on each side once it is
    // centred.
    QRectF square(0, 0, 26, 26);
    square.moveCenter(tile.center());
    ui::paintSymbol(p, symbol_, square, ink);
  }

 private:
  KVModalHeadIcon icon_;
  QString symbol_;
  ui::ThemeWatcher* theme_;
};

}  // namespace

// ---- KVModalHead ----

KVModalHead::KVModalHead(KVModalHeadIcon icon, QString systemImage, const QString& title, QWidget* versionLine,
                         ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), icon_(icon), versionLine_(versionLine) {
  setObjectName(QStringLiteral("updateModalHead"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(16);
  // HeadTile dereferences its watcher both when built and when painting, so it gets the one
  // themeOr() returns by reference, not the raw pointer.
  auto* tile = new HeadTile(icon, std::move(systemImage), &themeOr(theme), this);
  // The glow's room lies outside the tile; the tile itself stays at the head's leading edge.
  const QMargins room = tile->contentsMargins();
  row->setContentsMargins(-room.left(), -room.top(), 0, 0);
  row->addWidget(tile, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 2 + room.top(), 0, 0);
  column->setSpacing(4);
  title_ = new ToneLabel(title, ui::uiFont(18, QFont::ExtraBold), kStrong, theme, this, true);
  title_->setObjectName(QStringLiteral("updateModalTitle"));
  column->addWidget(title_);
  if (versionLine_) {
    versionLine_->setParent(this);
    column->addWidget(versionLine_);
  }
  // The stretch takes any spare height, which keeps the title and version line together at the top
  // beside the tile.
  column->addStretch(1);
  row->addLayout(column, 1);
}

// ---- KVVersionLine ----

KVVersionLine::KVVersionLine(const QString& from, const QString& to, std::optional<QString> meta, bool forceTag,
                             ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("updateVersionLine"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(new ToneLabel(l10n::localizedString(QStringLiteral("desktop.update.currentFrom"), {from}),
                               ui::uiFont(12), kMuted, theme, this));
  row->addWidget(new SymbolView(QStringLiteral("arrow.right"), 9, kSecondary, QSize(10, 16), theme, this));
  to_ = new ToneLabel(to, ui::uiFont(12, QFont::Bold), kAccent, theme, this);
  row->addWidget(to_);
  if (forceTag) {
    const QString tag = l10n::localizedString(QStringLiteral("desktop.update.required"));
    const QFont font = ui::uiFont(10, QFont::Bold);
    // The painter runs long after this constructor has returned, so it holds its own copies of the
    // tag and the font.
    auto* capsule = new PaintedPanel(
        [tag, font](QPainter& p, const QRectF& r, ui::ColorScheme scheme) {
          QPainterPath path;
          path.addRoundedRect(r, r.height() / 2, r.height() / 2);
          p.fillPath(path, Tone{"#FEF3E5", "#FDB022", 1.0, 0.14}.in(scheme));
          p.setFont(font);
          p.setPen(Tone{"#7A2E0E", "#FDB022"}.in(scheme));
          p.drawText(r, Qt::AlignCenter, tag);
        },
        theme, this);
    // The text width is rounded up so that the tag is not clipped, then given 8 on each side: a
    // text 41.3 wide makes a capsule of 42 + 16 = 58. The height of 16 gives the painter a corner
    // radius of 8, hence fully round ends.
    capsule->setFixedSize(qCeil(ui::textWidth(tag, font)) + 16, 16);
    // The tag is painted, not held by a label, so assistive tools can read it only from this name.
    capsule->setAccessibleName(tag);
    forceTag_ = capsule;
    row->addWidget(capsule);
  }
  if (meta) {
    // The dot becomes part of the label's text, so metaText() returns it too: a meta of "Beta"
    // reads back as "· Beta".
    meta_ = new ToneLabel(QStringLiteral("\u00B7 ") + *meta, ui::uiFont(12), kSecondary, theme, this);
    row->addWidget(meta_);
  }
  row->addStretch(1);
}

// The first three, the running version, the arrow and the offered version, are there in every
// line; with both the tag and the meta the count is 5.
int KVVersionLine::itemCount() const { return 3 + (forceTag_ ? 1 : 0) + (meta_ ? 1 : 0); }
QString KVVersionLine::toText() const { return to_->text(); }
QString KVVersionLine::metaText() const { return meta_ ? meta_->text() : QString(); }

// ---- KVReleaseNotesBox ----

KVReleaseNotesBox::KVReleaseNotesBox(const QString& notes, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), lines_(releaseNoteLines(notes)), theme_(&themeOr(theme)) {
  setObjectName(QStringLiteral("updateReleaseNotes"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(8);
  column->addWidget(new ToneLabel(l10n::localizedString(QStringLiteral("desktop.update.thisUpdate")),
                                  ui::uiFont(12, QFont::DemiBold), kSecondary, theme, this));
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The viewport and the rows leave their backgrounds unfilled so that the rounded panel painted
  // by paintEvent() shows through behind the notes.
  scroll_->viewport()->setAutoFillBackground(false);
  auto* rows = new QWidget;
  rows->setAutoFillBackground(false);
  auto* list = new QVBoxLayout(rows);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(7);
  for (const QString& line : lines_) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* dot = new PaintedPanel(
        [](QPainter& p, const QRectF& r, ui::ColorScheme scheme) {
          p.setPen(Qt::NoPen);
          p.setBrush(kAccent.in(scheme));
          // The dot spans 6 to 11 from the top of its panel, which is why the panel is 11 high.
          // Aligned to the top of the row, it stays beside the first line of a note that wraps.
          p.drawEllipse(QRectF(r.left(), r.top() + 6, 5, 5));
        },
        theme, rows);
    dot->setFixedSize(5, 11);
    row->addWidget(dot, 0, Qt::AlignTop);
    auto* text = new ToneLabel(line, ui::uiFont(13), kMuted, theme, rows, true);
    text->setObjectName(QStringLiteral("updateReleaseNoteLine"));
    rowLabels_.push_back(text);
    row->addWidget(text, 1);
    list->addLayout(row);
  }
  list->addStretch(1);
  // The scroll area takes ownership of the rows here; until now they had no parent.
  scroll_->setWidget(rows);
  // QScrollArea::setWidget() turns the widget's background filling on, so it has to be turned off
  // again after that call; the earlier setting alone would be lost.
  rows->setAutoFillBackground(false);
  column->addWidget(scroll_);
  rows_ = rows;
  fitScroll();
  connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
}

// A child widget that has not been laid out yet is 100 wide in Qt, so up to that width an expected
// one is used: 480 - 64 - 32 = 384, less 13 for the dot and its gap, leaves 371 for the text. A
// box really laid out 416 wide gives the same 371.
void KVReleaseNotesBox::fitScroll() {
  // At most 132 high; shorter notes take only their own height at the width they have.
  // The rows' text width: the box's inner width less the dot and its gap.
  const int rowWidth = (this->width() > 100 ? this->width() - 32 : 480 - 64 - 32) - 5 - 8;
  // The 7 is the list's spacing, counted once between each two notes, and must change with it.
  // Three notes of 16 each need 14 + 48 = 62 and get just that; ten need 63 + 160 = 223, are held
  // to 132 and scroll.
  int natural = 7 * (static_cast<int>(rowLabels_.size()) - 1);
  for (QLabel* label : rowLabels_) natural += label->heightForWidth(rowWidth);
  scroll_->setFixedHeight(std::min(kMaxScrollHeight, natural));
}

void KVReleaseNotesBox::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new width wraps the notes differently. Only the width enters the sum, so a further resize
  // caused by the new height arrives at the same value and the layout settles.
  fitScroll();
}

void KVReleaseNotesBox::paintEvent(QPaintEvent*) {
  const ui::ColorScheme scheme = theme_->scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // A pen 1 wide is centred on its path, so the path is drawn in by half a pixel to keep the whole
  // line inside the widget and on whole pixels.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  shape.addRoundedRect(r, 14, 14);
  p.fillPath(shape, Tone{"#FFFFFF", "#131A24", 0.7, 0.4}.in(scheme));
  p.setPen(QPen(
      scheme == ui::ColorScheme::dark ? ui::KVColorValue::white(0.94, 0.1).color() : ui::cachedHexColor("#E9EEF5"), 1));
  p.drawPath(shape);
}

}  // namespace kelvane
