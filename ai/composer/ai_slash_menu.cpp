/*
 * Shows a list of templates as clickable rows and reports hover and clicks through callbacks. The
 * highlight is owned outside: a row entered by the pointer only calls onHover, and the painted
 * highlight changes when the owner passes a new selection to setInputs. A changed list rebuilds
 * the rows, an unchanged one keeps them; both paths end in applySelection, which marks one row and
 * scrolls to it. The panel is drawn inside margins kept free for its shadow, so sizes and
 * positions are worked out from the contents rectangle.
 */
#include "ai_slash_menu.h"

#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "ai_kit_paint.h"
#include "ai_screen_helpers.h"
#include "l10n.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"
#include "tokens.h"

namespace kelvane {

using aikit::hexAt;
using aikit::hexIn;
using ui::ColorScheme;

namespace {

constexpr int kRowHeight = 44;
// A row plus the 2 px spacing that the view sets on its rows layout: 44 + 2. Changing the row
// height or that spacing means changing this as well, or the list height no longer ends at a row.
constexpr int kRowPitch = 46;
constexpr int kVisibleRows = 6;
constexpr int kMenuWidth = 320;

QColor secondary(ColorScheme s) { return hexIn(s, "#7C8AA0", "#7E8BA0"); }

// The format is fixed to plain text because QLabel otherwise guesses, and would render text that
// looks like markup as rich text.
QLabel* plainLabel(const QString& text, const QFont& font, QMargins padding, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  label->setContentsMargins(padding);
  label->setFocusPolicy(Qt::NoFocus);
  return label;
}

}  // namespace

// For example, 3 rows give 138 and 9 rows give 276, since the count is capped at 6; no rows give
// 0.
int aiSlashListHeight(qsizetype rows) { return static_cast<int>(std::min<qsizetype>(rows, kVisibleRows)) * kRowPitch; }

// ---- row ----------------------------------------------------------------------------------------

AISlashMenuRow::AISlashMenuRow(Inputs inputs, QWidget* parent) : QAbstractButton(parent), inputs_(std::move(inputs)) {
  setFocusPolicy(Qt::NoFocus);
  setFixedHeight(kRowHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The checked state mirrors the highlight for accessibility; painting reads inputs_.highlighted
  // instead. setHighlighted keeps the two equal.
  setCheckable(true);
  setChecked(inputs_.highlighted);
  setText(inputs_.tmpl.name);
  setAccessibleName(inputs_.tmpl.name);
  tracker_ = ui::hoverable(this, ui::KVHoverKind::clickable, 8, false, [this](bool inside) {
    // Leaving calls nothing: the highlight stays where the pointer left it.
    if (inside && inputs_.onHover) inputs_.onHover();
  });
  connect(this, &QAbstractButton::clicked, this, [this] {
    // Qt toggles a checkable button before it emits clicked, so the checked state is put back to
    // the highlight here.
    setChecked(inputs_.highlighted);
    // A copy: the pick may rebuild the menu while it runs.
    if (inputs_.action) std::function<void()>(inputs_.action)();
  });
}

void AISlashMenuRow::setHighlighted(bool highlighted) {
  inputs_.highlighted = highlighted;
  setChecked(highlighted);
  update();
}

bool AISlashMenuRow::showsSummary() const { return inputs_.tmpl.summary && !inputs_.tmpl.summary->isEmpty(); }

// The 12 are the left and right margins of 6 each in the view's rows layout, which leaves 308.
QSize AISlashMenuRow::sizeHint() const { return {kMenuWidth - 12, kRowHeight}; }

void AISlashMenuRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ColorScheme s = ui::currentScheme();
  const QRectF shape(rect());
  if (inputs_.highlighted) {
    p.setPen(Qt::NoPen);
    p.setBrush(hexIn(s, "#EFF3F9", "#212C3A"));
    p.drawRoundedRect(shape, 8, 8);
  }
  // The symbol tile.
  const QRectF tile(10, shape.center().y() - 14, 28, 28);
  p.setPen(Qt::NoPen);
  p.setBrush(s == ColorScheme::dark ? hexAt("#44B4DC", 0.12) : ui::cachedHexColor("#EAF3FF"));
  p.drawRoundedRect(tile, 8, 8);
  ui::paintSymbol(p, aiTemplateSymbolName(inputs_.tmpl.icon),
                  QRectF(tile.center().x() - 7, tile.center().y() - 7, 14, 14), hexIn(s, "#2767D6", "#44B4DC"));
  // The texts, each on one line.
  const double x = tile.right() + 10;
  // The text starts at 48 (10 margin, 28 tile, 10 gap) and stops 10 before the right edge, so a
  // 308 wide row leaves 250 for it.
  const double width = shape.width() - x - 10;
  const QFont name = ui::uiFont(13, QFont::DemiBold);
  const QFont summary = ui::uiFont(11.5);
  const double nameHeight = QFontMetricsF(name).height();
  const double summaryHeight = QFontMetricsF(summary).height();
  // Name and summary are centred as one block with 1 px between them; without a summary the name
  // alone is centred.
  const double total = showsSummary() ? nameHeight + 1 + summaryHeight : nameHeight;
  const double top = shape.center().y() - total / 2;
  p.setPen(hexIn(s, "#1B2532", "#EAF0F7"));
  ui::drawOneLine(p, QRectF(x, top, width, nameHeight), ui::singleLine(inputs_.tmpl.name), name,
                  Qt::AlignLeft | Qt::AlignVCenter, 1.0);
  if (showsSummary()) {
    p.setPen(secondary(s));
    ui::drawOneLine(p, QRectF(x, top + nameHeight + 1, width, summaryHeight), ui::singleLine(*inputs_.tmpl.summary),
                    summary, Qt::AlignLeft | Qt::AlignVCenter, 1.0);
  }
}

// ---- menu ---------------------------------------------------------------------------------------

AISlashMenuView::AISlashMenuView(Inputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // panelRect() is the contents rectangle, so these margins define the panel. They must be set
  // before the fixed width is computed from them below.
  setContentsMargins(ui::shadowMargins(ui::raisedShadow()));
  const QString title = l10n::localizedString(QStringLiteral("desktop.aiimage.empty.features"));
  setAccessibleName(title);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  header_ = plainLabel(title, ui::uiFont(11.5, QFont::DemiBold), QMargins(10, 8, 10, 4), this);
  header_->setAccessibleName(title);
  layout->addWidget(header_);

  list_ = new QScrollArea(this);
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setFrameShape(QFrame::NoFrame);
  // The body follows the width of the viewport, so rows narrow rather than run under a scroll bar
  // that takes up room.
  list_->setWidgetResizable(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->viewport()->setAutoFillBackground(false);
  list_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  list_->verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
  listBody_ = new QWidget;
  auto* rowsLayout = new QVBoxLayout(listBody_);
  rowsLayout->setContentsMargins(6, 0, 6, 0);
  rowsLayout->setSpacing(2);
  list_->setWidget(listBody_);
  // The scroll area fills its widget by default: the rows lie on the panel.
  listBody_->setAutoFillBackground(false);
  layout->addWidget(list_);

  empty_ = plainLabel(l10n::localizedString(QStringLiteral("desktop.aiimage.composer.slashEmpty")), ui::uiFont(12),
                      QMargins(10, 12, 10, 12), this);
  layout->addWidget(empty_);
  layout->addSpacing(4);
  // The hint's separator is painted along its top edge (paintEvent).
  hint_ = plainLabel(l10n::localizedString(QStringLiteral("desktop.aiimage.composer.slashHint")), ui::uiFont(11),
                     QMargins(10, 7, 10, 6), this);
  hint_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  layout->addWidget(hint_);

  const QMargins shadow = contentsMargins();
  setFixedWidth(kMenuWidth + shadow.left() + shadow.right());
  applyColours();
  rebuild();
}

void AISlashMenuView::setInputs(Inputs inputs) {
  // Compared before the move below overwrites the old list.
  const bool sameList = inputs.listed == inputs_.listed;
  inputs_ = std::move(inputs);
  if (sameList)
    applySelection();
  else
    rebuild();
}

void AISlashMenuView::rebuild() {
  // Deleting a widget also removes it from its layout, so the new rows are added to an empty one.
  for (AISlashMenuRow* row : rows_) delete row;
  rows_.clear();
  auto* rowsLayout = static_cast<QVBoxLayout*>(listBody_->layout());
  for (qsizetype i = 0; i < static_cast<qsizetype>(inputs_.listed.size()); ++i) {
    const AITemplate& t = inputs_.listed[static_cast<std::size_t>(i)];
    // Rows start without a highlight, which applySelection sets at the end. The callbacks are
    // looked up in inputs_ when they fire, so rows kept by setInputs still reach newly passed
    // callbacks. The template is captured by copy and does not depend on the stored list.
    auto* row = new AISlashMenuRow({t, false,
                                    [this, t] {
                                      if (inputs_.onPick) inputs_.onPick(t);
                                    },
                                    [this, i] {
                                      if (inputs_.onHover) inputs_.onHover(i);
                                    }},
                                   listBody_);
    rowsLayout->addWidget(row);
    rows_.push_back(row);
  }
  const qsizetype n = static_cast<qsizetype>(rows_.size());
  list_->setVisible(n > 0);
  empty_->setVisible(n == 0);
  list_->setFixedHeight(aiSlashListHeight(n));
  // Six rows fit the capped height exactly; the bar is allowed from the seventh.
  list_->setVerticalScrollBarPolicy(n > kVisibleRows ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  applySelection();
  // Comes after the visibility and height changes, so the menu takes the height of what it now
  // shows.
  adjustSize();
}

// A selection outside the list highlights no row and leaves the scroll position alone. The
// comparison is signed, so a negative selection does not wrap to a large index.
void AISlashMenuView::applySelection() {
  const qint64 selection = inputs_.selection;
  for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->setHighlighted(static_cast<qint64>(i) == selection);
  if (selection >= 0 && selection < static_cast<qint64>(rows_.size())) {
    // Rows just added have no position until the layout has run, and the scroll area needs that
    // position to bring the row into view.
    listBody_->layout()->activate();
    list_->ensureWidgetVisible(rows_[static_cast<std::size_t>(selection)], 0, 0);
  }
}

// Also called from paintEvent, so the labels take the scheme that the panel is painted in.
void AISlashMenuView::applyColours() {
  const ColorScheme s = ui::currentScheme();
  for (QLabel* label : {header_, empty_, hint_}) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondary(s));
    label->setPalette(palette);
  }
}

void AISlashMenuView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) applyColours();
  QWidget::changeEvent(event);
}

void AISlashMenuView::paintEvent(QPaintEvent*) {
  applyColours();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ColorScheme s = ui::currentScheme();
  const QRectF panel = panelRect();
  ui::paintTokenShadow(p, panel, 12, ui::raisedShadow(), s);
  p.setPen(Qt::NoPen);
  p.setBrush(hexIn(s, "#FFFFFF", "#131A24"));
  p.drawRoundedRect(panel, 12, 12);
  p.setPen(QPen(aikit::hairline(s), 1));
  p.setBrush(Qt::NoBrush);
  // The inset of 0.5 puts the 1 px line on whole pixels inside the panel, and the radius shrinks
  // by the same amount to stay parallel to the edge.
  p.drawRoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
  // The hint's separator.
  const double y = hint_->geometry().top() + 0.5;
  p.drawLine(QPointF(panel.left() + 1, y), QPointF(panel.right() - 1, y));
}

}  // namespace kelvane
