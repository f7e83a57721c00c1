/*
 * Builds the panel's widget tree once in the constructor, then refills it from the view model and
 * its wallet store whenever the model signals a change. Each sync() recolors the labels and then
 * updates header, prices, ledger and footer from the store, so the one piece of display state kept
 * between runs that the store does not supply is showAll_. Ledger rows travel from the store into
 * the list model, and the delegate reads them back from there to paint. Showing the panel,
 * pressing the "all" link or scrolling to the loading row starts a fetch, whose result appears
 * with a later sync().
 */
#include "ai_wallet_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ai_controls.h"
#include "ai_gate_consent.h"
#include "ai_kit_paint.h"
#include "ai_screen_helpers.h"
#include "ai_turn_display.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"

namespace kelvane {

using aikit::hexAt;
using aikit::hexIn;
using ui::ColorScheme;

namespace {

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// Starts from the widget's own palette so that its other roles survive. Both text roles are set
// because widgets differ in which one they draw with; QLabel uses WindowText.
void setColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

// Plain text format turns off Qt's rich-text detection, so a string that contains markup is shown
// literally instead of being rendered.
QLabel* makeLabel(QWidget* parent, double pixels, QFont::Weight weight, bool mono = false) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(ui::uiFont(pixels, weight, mono));
  return label;
}

QColor secondary(ColorScheme s) { return hexIn(s, "#5B6B82", "#A6B2C4"); }
QColor primary(ColorScheme s) { return hexIn(s, "#1B2532", "#EAF0F7"); }
QColor tertiary(ColorScheme s) { return hexIn(s, "#7C8AA0", "#7E8BA0"); }
QColor track(ColorScheme s) { return hexIn(s, "#EFF3F9", "#212C3A"); }

// Runs corner to corner of `rect`, in the painter's coordinates, so pass the rectangle the colors
// should span. The opacity lets one gradient serve as a solid bar segment and as a faint header
// wash.
QLinearGradient brandGradient(const QRectF& rect, double opacity) {
  QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
  gradient.setColorAt(0, hexAt("#4E9BF8", opacity));
  gradient.setColorAt(1, hexAt("#26C0D2", opacity));
  return gradient;
}

// The share bar: a capsule track with the three groups' segments in group order.
class ShareBar : public QWidget {
 public:
  explicit ShareBar(QWidget* parent) : QWidget(parent) { setFixedHeight(6); }
  // Keeps its own copy, so painting never reaches back into the panel. update() only schedules a
  // repaint, and several calls before the next one merge.
  void setSummary(const AIBucketSummary& summary) {
    summary_ = summary;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ColorScheme s = ui::currentScheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF whole = rect();
    QPainterPath capsule;
    capsule.addRoundedRect(whole, whole.height() / 2, whole.height() / 2);
    // The segments are plain rectangles; clipping to the capsule rounds the outer ends alone and
    // keeps the joins between groups straight.
    p.setClipPath(capsule);
    p.fillRect(whole, track(s));
    // With points 50, 30 and 20 on a bar 304 wide the widths are 152, 91.2 and 60.8, so the
    // segments start at 0, 152 and 243.2. With no points the bare track stays visible.
    const std::array<double, 3> widths = summary_.widths(whole.width());
    double x = 0;
    // The gradient spans the whole bar, not its segment, so the third group shows just the stretch
    // of colors that lies under it.
    const std::array<QBrush, 3> fills = {QBrush(aiBlueLight()), QBrush(aiBluePale()),
                                         QBrush(brandGradient(whole, 1.0))};
    for (std::size_t group = 0; group < 3; ++group) {
      p.fillRect(QRectF(x, 0, widths[group], whole.height()), fills[group]);
      x += widths[group];
    }
  }

 private:
  AIBucketSummary summary_;
};

// A group card: swatch and label, points, status line, on a rounded outlined card.
class GroupCard : public QWidget {
 public:
  GroupCard(QColor swatch, QWidget* parent) : QWidget(parent), swatch_(swatch) {
    // A Minimum vertical policy lets a card grow but not shrink below its content, so the three
    // cards in the row can share the height of the tallest.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ColorScheme s = ui::currentScheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(aikit::hairline(s), 1));
    p.setBrush(hexIn(s, "#FFFFFF", "#131A24"));
    // A pen 1 wide is centered on its path; the half-pixel inset puts the outline on whole pixels
    // and keeps it inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    // The swatch follows the laid-out position of the child named "label", a name the panel's
    // constructor sets; without it no swatch is drawn. That label's left margin of 14 leaves room
    // for the 8 wide square and a gap of 6.
    if (auto* label = findChild<QLabel*>(QStringLiteral("label"))) {
      const QRect at = label->geometry();
      p.setPen(Qt::NoPen);
      p.setBrush(swatch_);
      p.drawRoundedRect(QRectF(at.left(), at.center().y() - 3.5, 8, 8), 2, 2);
    }
  }

 private:
  QColor swatch_;
};

// A section of the panel with its own column, padded by `margins`.
QWidget* section(QWidget* parent, QBoxLayout* into, const QMargins& margins, int spacing) {
  auto* made = new QWidget(parent);
  auto* column = new QVBoxLayout(made);
  column->setContentsMargins(margins);
  column->setSpacing(spacing);
  into->addWidget(made);
  return made;
}

}  // namespace

void AILedgerListModel::setRows(std::vector<AILedgerEntry> entries, bool loadingRow) {
  // sync() runs on every model change, most of which may not touch the ledger. Leaving early on
  // equal rows spares the view a reset, which would make it discard its state and lay out again.
  if (entries == entries_ && loadingRow == loadingRow_) return;
  beginResetModel();
  entries_ = std::move(entries);
  loadingRow_ = loadingRow;
  endResetModel();
}

int AILedgerListModel::rowCount(const QModelIndex& parent) const {
  // A valid parent means the children of a row, and a flat list has none.
  if (parent.isValid()) return 0;
  return static_cast<int>(entries_.size()) + (loadingRow_ ? 1 : 0);
}

QVariant AILedgerListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  // The loading row sits just past the entries: with 25 entries it is row 25. The bounds check
  // above lets that index through only when loadingRow_ is set, so the lookup in entries_ below
  // stays in range.
  const bool loading = index.row() == static_cast<int>(entries_.size());
  if (role == kLoadingRole) return loading;
  if (loading) return {};
  const AILedgerEntry& entry = entries_.at(static_cast<std::size_t>(index.row()));
  // This role gives the row number, not the entry itself; the number is an index into entries().
  if (role == kEntryRole) return QVariant::fromValue(index.row());
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
    const AILedgerRowText row = ledgerRowText(entry, QDateTime::currentDateTime());
    return l10n::localizedString(row.titleKey) + QLatin1Char(' ') + row.detail + QLatin1Char(' ') + row.points;
  }
  return {};
}

// The heights must stay those that syncLedger() adds up to size the list, or rows would be cut off
// or leave a gap.
QSize AILedgerRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const bool loading = index.data(AILedgerListModel::kLoadingRole).toBool();
  return {option.rect.width(), loading ? kLoadingHeight : kRowHeight};
}

void AILedgerRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const ColorScheme s = ui::currentScheme();
  QPainter& p = *painter;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = option.rect;
  if (index.data(AILedgerListModel::kLoadingRole).toBool()) {
    // A small progress ring with 8 of padding.
    const QRectF ring(r.center().x() - 8, r.center().y() - 8, 16, 16);
    p.setPen(QPen(tertiary(s), 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree. The arc starts at 12 o'clock and runs
    // clockwise for 270 degrees, since the span is negative, leaving the top left quarter open.
    p.drawArc(ring, 90 * 16, -270 * 16);
    // The view paints its rows with one painter, so this early exit must also undo the save()
    // above or the pen would leak into what is drawn next.
    p.restore();
    return;
  }
  // The cast needs the view to sit directly on an AILedgerListModel; a proxy model in between
  // would break it. The loading row has already returned, which matters because at() would throw
  // for it.
  const auto* model = static_cast<const AILedgerListModel*>(index.model());
  const AILedgerEntry& entry = model->entries().at(static_cast<std::size_t>(index.row()));
  const AILedgerRowText row = ledgerRowText(entry, QDateTime::currentDateTime());
  const bool credit = row.tone == AILedgerTone::credit;

  // The first row has no line because nothing in the list precedes it. Dash lengths are counted in
  // pen widths, so {3, 3} at width 1 means 3 on and 3 off, and the flat cap keeps the dashes from
  // growing into the gaps.
  if (index.row() > 0) {
    QPen dashed(s == ColorScheme::dark ? aikit::whiteAt(0.94, 0.1) : ui::cachedHexColor("#E9EEF5"), 1);
    dashed.setDashPattern({3, 3});
    dashed.setCapStyle(Qt::FlatCap);
    dashed.setJoinStyle(Qt::MiterJoin);
    dashed.setMiterLimit(10);
    p.setPen(dashed);
    p.drawLine(QPointF(r.left(), r.top() + 0.5), QPointF(r.right(), r.top() + 0.5));
  }

  // Badge.
  const QRectF badge(r.left(), r.center().y() - 13, 26, 26);
  p.setPen(Qt::NoPen);
  p.setBrush(credit ? hexIn(s, "#E5F7EF", "#34D6A0") : hexIn(s, "#EFF3F9", "#212C3A"));
  // In the dark scheme the credit symbol has the same green as the fill set just above, so an
  // opaque badge would swallow it; the translucent fill keeps the symbol readable.
  if (credit && s == ColorScheme::dark) p.setBrush(hexAt("#34D6A0", 0.14));
  p.drawRoundedRect(badge, 8, 8);
  const QColor symbolColor = credit ? hexIn(s, "#1FAE76", "#34D6A0") : hexIn(s, "#5B6B82", "#A6B2C4");
  const QRectF glyph = badge.adjusted(7.5, 7.5, -7.5, -7.5);
  // This symbol is drawn by hand: a circle in the 11 by 11 glyph area and a bar 5 long across its
  // middle. The other names go to paintSymbol().
  if (row.symbol == QLatin1String("minus.circle")) {
    p.setPen(QPen(symbolColor, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(glyph);
    p.drawLine(QPointF(glyph.left() + 3, glyph.center().y()), QPointF(glyph.right() - 3, glyph.center().y()));
  } else {
    ui::paintSymbol(p, row.symbol, glyph, symbolColor);
  }

  // Points on the right.
  const QFont pointsFont = ui::uiFont(13, QFont::DemiBold, true);
  p.setFont(pointsFont);
  // The points are measured first because they are never shortened; title and detail get the width
  // that is left.
  const double pointsWidth = QFontMetricsF(pointsFont).horizontalAdvance(row.points);
  p.setPen(credit ? hexIn(s, "#13784F", "#6FE6C0") : primary(s));
  const QRectF pointsRect(r.right() - pointsWidth, r.top(), pointsWidth, r.height());
  p.drawText(pointsRect, Qt::AlignVCenter | Qt::AlignRight, row.points);

  // Title line and detail line.
  const double left = badge.right() + 10;
  const double right = pointsRect.left() - 6;
  const QFont titleFont = ui::uiFont(12.5, QFont::Medium);
  const QFont detailFont = ui::uiFont(11, QFont::Normal);
  const double titleHeight = QFontMetricsF(titleFont).height();
  const double detailHeight = QFontMetricsF(detailFont).height();
  // Centers the two text lines as one block, with a gap of 1 between them.
  const double top = r.center().y() - (titleHeight + 1 + detailHeight) / 2;
  const QString title = l10n::localizedString(row.titleKey);
  p.setFont(titleFont);
  p.setPen(primary(s));
  // Keeps 40 free for the frozen badge. In a row 304 wide with points 40 wide, text runs from 36
  // to 258, so the title may take 222, or 182 beside a badge. The lower bound of 0 covers points
  // so wide that nothing is left.
  const QString shownTitle = QFontMetricsF(titleFont).elidedText(
      title, Qt::ElideRight, std::max(0.0, right - left - (row.frozenBadge ? 40 : 0)));
  p.drawText(QRectF(left, top, right - left, titleHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             shownTitle);
  if (row.frozenBadge) {
    const QFont badgeFont = ui::uiFont(10.5, QFont::Medium);
    const QString badgeText = text("desktop.aiimage.wallet.frozenBadge");
    const double w = QFontMetricsF(badgeFont).horizontalAdvance(badgeText) + 10;
    // Placed after the title as shown, so it is measured on the elided text; the full title could
    // push the badge under the points.
    const QRectF tag(left + QFontMetricsF(titleFont).horizontalAdvance(shownTitle) + 4, top + 1, w, titleHeight - 2);
    p.setPen(Qt::NoPen);
    p.setBrush(s == ColorScheme::dark ? hexAt("#44B4DC", 0.2) : ui::cachedHexColor("#D5E8FF"));
    p.drawRoundedRect(tag, 4, 4);
    p.setFont(badgeFont);
    p.setPen(hexIn(s, "#194A9F", "#8AC2F5"));
    p.drawText(tag, Qt::AlignCenter, badgeText);
  }
  p.setFont(detailFont);
  p.setPen(tertiary(s));
  // The detail line may use the full width, as the frozen badge sits on the title line alone.
  p.drawText(QRectF(left, top + titleHeight + 1, right - left, detailHeight),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             QFontMetricsF(detailFont).elidedText(row.detail, Qt::ElideRight, std::max(0.0, right - left)));
  p.restore();
}

AIWalletPanel::AIWalletPanel(AIImageViewModel& model, QWidget* parent) : QFrame(parent), model_(&model) {
  setFixedWidth(kWidth);
  // The background is painted in paintEvent(), so the style sheet background is left off.
  setAttribute(Qt::WA_StyledBackground, false);
  setAccessibleName(text("desktop.aiimage.wallet.chip"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Balance header.
  header_ = section(this, column, QMargins(18, 16, 18, 14), 0);
  auto* headerColumn = static_cast<QVBoxLayout*>(header_->layout());
  availableTitle_ = makeLabel(header_, 12, QFont::Normal);
  availableTitle_->setText(text("desktop.aiimage.wallet.available"));
  headerColumn->addWidget(availableTitle_);
  auto* amountRow = new QHBoxLayout;
  amountRow->setContentsMargins(0, 2, 0, 0);
  amountRow->setSpacing(6);
  amount_ = makeLabel(header_, 30, QFont::DemiBold, true);
  unit_ = makeLabel(header_, 13, QFont::Normal);
  unit_->setText(text("desktop.aiimage.wallet.unit"));
  // Baseline alignment lets the large number and the small unit stand on one line of text despite
  // their different font sizes.
  amountRow->addWidget(amount_, 0, Qt::AlignBaseline);
  amountRow->addWidget(unit_, 0, Qt::AlignBaseline);
  amountRow->addStretch(1);
  headerColumn->addLayout(amountRow);
  headerColumn->addSpacing(12);
  bar_ = new ShareBar(header_);
  headerColumn->addWidget(bar_);
  headerColumn->addSpacing(10);
  auto* cardsRow = new QHBoxLayout;
  cardsRow->setSpacing(8);
  // These arrays, the card arrays, ShareBar's fills and AIBucketSummary::points share one index: 0
  // allowance, 1 promo, 2 permanent. Reordering one means reordering the rest.
  const std::array<QColor, 3> swatches = {aiBlueLight(), aiBluePale(), aiBlue()};
  const std::array<const char*, 3> groupKeys = {"desktop.aiimage.wallet.groupAllowance",
                                                "desktop.aiimage.wallet.groupPromo",
                                                "desktop.aiimage.wallet.groupPermanent"};
  for (std::size_t group = 0; group < 3; ++group) {
    auto* card = new GroupCard(swatches[group], header_);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(10, 8, 10, 8);
    cardColumn->setSpacing(1);
    cardLabels_[group] = makeLabel(card, 12, QFont::Normal);
    cardLabels_[group]->setObjectName(QStringLiteral("label"));
    cardLabels_[group]->setText(text(groupKeys[group]));
    cardLabels_[group]->setContentsMargins(14, 0, 0, 0);
    cardPoints_[group] = makeLabel(card, 15, QFont::DemiBold, true);
    cardStatus_[group] = makeLabel(card, 11, QFont::Normal);
    cardStatus_[group]->setWordWrap(true);
    cardColumn->addWidget(cardLabels_[group]);
    cardColumn->addWidget(cardPoints_[group]);
    cardColumn->addWidget(cardStatus_[group]);
    // Takes up the spare height, so the texts stay at the top when a neighbor's status line wraps
    // and makes the row taller.
    cardColumn->addStretch(1);
    card->setAccessibleName(cardLabels_[group]->text());
    cards_[group] = card;
    cardsRow->addWidget(card, 1);
  }
  headerColumn->addLayout(cardsRow);
  frozenLine_ = makeLabel(header_, 12, QFont::Normal);
  frozenLine_->setContentsMargins(0, 10, 0, 0);
  headerColumn->addWidget(frozenLine_);
  expiringLine_ = makeLabel(header_, 12, QFont::DemiBold);
  expiringLine_->setContentsMargins(0, 8, 0, 0);
  headerColumn->addWidget(expiringLine_);

  // Prices.
  prices_ = section(this, column, QMargins(18, 12, 18, 12), 6);
  auto* pricesColumn = static_cast<QVBoxLayout*>(prices_->layout());
  auto* pricesHeader = new QHBoxLayout;
  pricesTitle_ = makeLabel(prices_, 12, QFont::DemiBold);
  pricesTitle_->setText(text("desktop.aiimage.wallet.prices"));
  pricesNote_ = makeLabel(prices_, 12, QFont::Normal);
  pricesNote_->setText(text("desktop.aiimage.wallet.pricesNote"));
  pricesHeader->addWidget(pricesTitle_);
  pricesHeader->addStretch(1);
  pricesHeader->addWidget(pricesNote_);
  pricesColumn->addLayout(pricesHeader);
  cellsRow_ = new QWidget(prices_);
  auto* cellsLayout = new QHBoxLayout(cellsRow_);
  cellsLayout->setContentsMargins(0, 0, 0, 0);
  cellsLayout->setSpacing(6);
  pricesColumn->addWidget(cellsRow_);

  // Ledger.
  ledger_ = section(this, column, QMargins(18, 12, 18, 12), 0);
  auto* ledgerColumn = static_cast<QVBoxLayout*>(ledger_->layout());
  auto* ledgerHeader = new QHBoxLayout;
  ledgerHeader->setContentsMargins(0, 0, 0, 6);
  ledgerTitle_ = makeLabel(ledger_, 12, QFont::DemiBold);
  ledgerTitle_->setText(text("desktop.aiimage.wallet.recent"));
  allLink_ = new AILinkButton({text("desktop.aiimage.wallet.allLedger"), 12, [this] { showAllLedger(); }}, ledger_);
  ledgerHeader->addWidget(ledgerTitle_);
  ledgerHeader->addStretch(1);
  ledgerHeader->addWidget(allLink_);
  ledgerColumn->addLayout(ledgerHeader);
  ledgerMessage_ = makeLabel(ledger_, 12, QFont::Normal);
  ledgerMessage_->setContentsMargins(0, 6, 0, 6);
  ledgerColumn->addWidget(ledgerMessage_);
  listModel_ = new AILedgerListModel(this);
  list_ = new QListView(ledger_);
  list_->setModel(listModel_);
  list_->setItemDelegate(new AILedgerRowDelegate(list_));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setFocusPolicy(Qt::NoFocus);
  // Entry rows are 42 high and the loading row 32, so the view must ask the delegate for each
  // height instead of reusing the first.
  list_->setUniformItemSizes(false);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The list, its viewport and its style sheet are all made transparent so that the panel's own
  // background shows through.
  list_->viewport()->setAutoFillBackground(false);
  list_->setAttribute(Qt::WA_TranslucentBackground);
  list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
  ledgerColumn->addWidget(list_);
  // Covers scrolling by the user. A list too short to scroll never changes this value, so
  // syncLedger() makes the same check itself.
  connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { checkLoadingRow(); });

  // Footer.
  footer_ = section(this, column, QMargins(18, 12, 18, 16), 8);
  auto* footerColumn = static_cast<QVBoxLayout*>(footer_->layout());
  serviceLink_ = new AILinkButton({text("desktop.aiimage.serviceInfo.entry"), 12,
                                   [this] {
                                     // Checked again at the click because the footer's visibility
                                     // dates from the last sync(). Closing the panel and opening
                                     // the modal go into one publish() call, so they are changed
                                     // together.
                                     if (!model_ || !hasServiceInfo(*model_)) return;
                                     model_->publish([](AIImageViewModel::Published& state) {
                                       state.walletPanelOpen = false;
                                       state.modal = AIModal{AIModal::ServiceInfo{}};
                                     });
                                   }},
                                  footer_);
  footerColumn->addWidget(serviceLink_, 0, Qt::AlignHCenter);

  connect(&model, &AIImageViewModel::changed, this, [this] { sync(); });
  // The first fill must come last: it writes to widgets from every section, so all of them have to
  // exist.
  sync();
}

void AIWalletPanel::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  if (!model_) return;
  // The load task: the wallet, then (whatever its outcome) the first five entries.
  QPointer<AIWalletStore> store(&model_->wallet());
  // The store is passed as a parameter and not captured: parameters are copied into the
  // coroutine's frame, while captures would live in this local lambda, which is gone once
  // showEvent() returns.
  auto load = [](QPointer<AIWalletStore> wallet) -> QCoro::Task<> {
    if (!wallet) co_return;
    co_await wallet->refresh();
    // The store may be destroyed while the refresh is suspended, so the guarded pointer is tested
    // again before its next use.
    if (!wallet) co_return;
    co_await wallet->loadLedger(true, AIWalletPanel::kRecentCount);
  };
  // A QCoro task starts running at once and carries on after its Task object is dropped, so
  // nothing here waits for the load.
  QCoro::Task<> task = load(store);
  Q_UNUSED(task);
}

void AIWalletPanel::sync() {
  if (!model_) return;
  const ColorScheme s = ui::currentScheme();
  // A palette holds fixed colors, so they are assigned again on each run to follow the scheme in
  // force.
  for (QLabel* label : {availableTitle_, unit_, pricesTitle_, ledgerTitle_}) setColor(label, secondary(s));
  for (QLabel* label : cardLabels_) setColor(label, secondary(s));
  for (QLabel* label : cardPoints_) setColor(label, primary(s));
  for (QLabel* label : cardStatus_) setColor(label, tertiary(s));
  setColor(amount_, primary(s));
  setColor(pricesNote_, tertiary(s));
  setColor(ledgerMessage_, tertiary(s));
  setColor(frozenLine_, hexIn(s, "#194A9F", "#8AC2F5"));
  setColor(expiringLine_, hexIn(s, "#B54708", "#FDB022"));
  syncHeader();
  syncPrices();
  syncLedger();
  footer_->setVisible(hasServiceInfo(*model_));
  // The header wash and the divider lines are painted by the panel at its sections' positions,
  // which can move when lines or sections are shown or hidden above.
  update();
}

void AIWalletPanel::syncHeader() {
  // Without a balance the header still shows: the amount reads as 0 points, the summary is empty,
  // and the frozen and expiring lines are hidden.
  const std::optional<AIBalance>& balance = model_->wallet().balance();
  summary_ = summarizeBuckets(balance);
  amount_->setText(formatPoints(balance ? balance->available : 0));
  static_cast<ShareBar*>(bar_)->setSummary(summary_);
  const std::array<QString, 3> status = summary_.statusLines();
  for (std::size_t group = 0; group < 3; ++group) {
    cardPoints_[group]->setText(formatPoints(summary_.points[group]));
    cardStatus_[group]->setText(status[group]);
    // An empty status is hidden so that it takes no height in the card; cardStatus() depends on
    // this visibility too.
    cardStatus_[group]->setVisible(!status[group].isEmpty());
  }
  const qint64 frozen = balance ? balance->frozen : 0;
  frozenLine_->setVisible(frozen >= 1);
  frozenLine_->setText(
      l10n::localizedString(QStringLiteral("desktop.aiimage.wallet.frozenLine"), {formatPoints(frozen)}));
  // The order of the tests matters: the balance, then its optional part, then the points. The text
  // below dereferences both and is built only when all three hold.
  const bool expiring = balance && balance->expiringSoon && balance->expiringSoon->points > 0;
  expiringLine_->setVisible(expiring);
  if (expiring)
    expiringLine_->setText(
        l10n::localizedString(QStringLiteral("desktop.aiimage.wallet.expiringSoon"),
                              {formatPoints(balance->expiringSoon->points),
                               formatMonthDay(QDateTime::fromSecsSinceEpoch(balance->expiringSoon->expiresAt))}));
}

// Reuses the cells already there: surplus ones are removed, lacking ones are added, and then every
// cell is refilled. Going from 3 prices to 2 deletes one frame and rewrites two.
void AIWalletPanel::syncPrices() {
  const std::vector<AIPriceCell> wanted = priceCells(displayPrices(*model_), model_->wallet().prices());
  const ColorScheme s = ui::currentScheme();
  auto* layout = static_cast<QHBoxLayout*>(cellsRow_->layout());
  while (cells_.size() > wanted.size()) {
    // Deleting the frame deletes both labels and takes it out of the layout. It must precede
    // pop_back(), since the stored label is the way to reach the frame.
    delete cells_.back().first->parentWidget();
    cells_.pop_back();
  }
  while (cells_.size() < wanted.size()) {
    auto* cell = new QFrame(cellsRow_);
    cell->setObjectName(QStringLiteral("priceCell"));
    auto* cellColumn = new QVBoxLayout(cell);
    cellColumn->setContentsMargins(4, 6, 4, 6);
    cellColumn->setSpacing(0);
    QLabel* value = makeLabel(cell, 14, QFont::DemiBold, true);
    QLabel* label = makeLabel(cell, 11.5, QFont::Normal);
    value->setAlignment(Qt::AlignCenter);
    label->setAlignment(Qt::AlignCenter);
    cellColumn->addWidget(value);
    cellColumn->addWidget(label);
    layout->addWidget(cell, 1);
    cells_.emplace_back(value, label);
  }
  for (std::size_t n = 0; n < wanted.size(); ++n) {
    auto [value, label] = cells_[n];
    value->setText(wanted[n].value);
    label->setText(l10n::localizedString(wanted[n].labelKey));
    label->setWordWrap(wanted[n].labelLines > 1);
    setColor(value, primary(s));
    setColor(label, secondary(s));
    // The selector names the cell because QLabel is itself a QFrame; a bare QFrame rule would also
    // give both labels a background and rounded corners.
    value->parentWidget()->setStyleSheet(QStringLiteral("QFrame#priceCell { background: %1; border-radius: 8px; }")
                                             .arg(hexIn(s, "#EFF3F9", "#212C3A").name()));
    value->parentWidget()->setAccessibleName(value->text() + QLatin1Char(' ') + label->text());
  }
}

void AIWalletPanel::syncLedger() {
  const AIWalletStore& wallet = model_->wallet();
  const std::vector<AILedgerEntry>& all = wallet.ledger();
  const bool many = all.size() > static_cast<std::size_t>(kRecentCount);
  // The link shows while there is more than the short list holds, either loaded or still to fetch.
  // Once showAll_ is set it stays hidden, as nothing in this class clears the flag.
  allLink_->setVisible(!showAll_ && (many || wallet.hasMoreLedger()));
  std::vector<AILedgerEntry> rows =
      showAll_ || !many ? all : std::vector<AILedgerEntry>(all.begin(), all.begin() + kRecentCount);
  const bool empty = rows.empty();
  // A failed load is reported only when there are no rows; entries loaded earlier stay on screen
  // without a message.
  ledgerMessage_->setVisible(empty);
  ledgerMessage_->setText(
      text(wallet.loadFailed() ? "desktop.aiimage.wallet.ledgerFailed" : "desktop.aiimage.wallet.ledgerEmpty"));
  list_->setVisible(!empty);
  // The loading row exists only in the full list, so the short list never fetches further pages by
  // itself.
  listModel_->setRows(std::move(rows), showAll_ && wallet.hasMoreLedger());
  // The list gets an exact height instead of a default one: 5 entries make 210. In the full list,
  // 25 entries and a loading row make 1082, which is capped at 260 and scrolls.
  int height = 0;
  for (int row = 0; row < listModel_->rowCount(); ++row)
    height += listModel_->data(listModel_->index(row), AILedgerListModel::kLoadingRole).toBool()
                  ? AILedgerRowDelegate::kLoadingHeight
                  : AILedgerRowDelegate::kRowHeight;
  list_->setVerticalScrollBarPolicy(showAll_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  list_->setFixedHeight(showAll_ ? std::min(height, kListCap) : height);
  if (showAll_)
    QTimer::singleShot(0, this, [self = QPointer(this)] {
      if (self) self->checkLoadingRow();
    });
}

void AIWalletPanel::checkLoadingRow() {
  // hasLoadingRow() also guarantees that the last row exists and is the loading row. A hidden list
  // asks for nothing, so pages are not fetched unseen.
  if (!showAll_ || !listModel_->hasLoadingRow() || !list_->isVisible()) return;
  const QModelIndex last = listModel_->index(listModel_->rowCount() - 1);
  if (list_->visualRect(last).intersects(list_->viewport()->rect())) loadMoreLedger();
}

void AIWalletPanel::showAllLedger() {
  showAll_ = true;
  // Shows the entries already loaded before asking for more, so the list opens without waiting for
  // the request.
  sync();
  loadMoreLedger();
}

void AIWalletPanel::loadMoreLedger() {
  if (!model_) return;
  QCoro::Task<> task = model_->wallet().loadLedger(false, kPageSize);
  Q_UNUSED(task);
}

// at() throws for a group outside 0 to 2; a negative number turns into a huge index and throws as
// well.
QString AIWalletPanel::cardPoints(int group) const { return cardPoints_.at(static_cast<std::size_t>(group))->text(); }

QString AIWalletPanel::cardStatus(int group) const {
  QLabel* label = cardStatus_.at(static_cast<std::size_t>(group));
  // Asks whether the label would show if the panel did, so the answer is right even while the
  // panel itself is hidden.
  return label->isVisibleTo(this) ? label->text() : QString();
}

std::vector<std::pair<QString, QString>> AIWalletPanel::priceCellTexts() const {
  std::vector<std::pair<QString, QString>> texts;
  for (const auto& [value, label] : cells_) texts.emplace_back(value->text(), label->text());
  return texts;
}

void AIWalletPanel::paintEvent(QPaintEvent*) {
  const ColorScheme s = ui::currentScheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), hexIn(s, "#FFFFFF", "#182130"));
  // Goes over the solid fill, since at an opacity of 0.1 it only tints what is already there.
  p.fillRect(header_->geometry(), brandGradient(QRectF(header_->geometry()), 0.1));
  // Each visible section below the header gets a line on its top edge; a hidden footer leaves no
  // stray line.
  for (QWidget* divided : {prices_, ledger_, footer_})
    if (divided->isVisible()) p.fillRect(QRect(0, divided->y(), width(), 1), aikit::hairline(s));
}

}  // namespace kelvane
