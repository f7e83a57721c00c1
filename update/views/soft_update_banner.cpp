/*
 * Builds the banner's widgets once, then keeps them in step with the updater. The updater's
 * changed() signal runs follow(), which copies the version and the notes' summary into the widgets
 * and tells the slide whether to show; clicks go the other way, straight into the updater's
 * methods. The card is a child with its own full height, and placeCard() pins it to the banner's
 * bottom edge whenever the banner is resized, so the banner's height alone decides how much of the
 * card is seen.
 */
#include "soft_update_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "l10n.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"
#include "update_presentation.h"
#include "update_widgets.h"

namespace kelvane {

namespace {

using namespace update_ui;

QString zh(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// One line of plain text, cut with an ellipsis at its end when it does not fit.
class ElidedLabel : public ToneLabel {
 public:
  using ToneLabel::ToneLabel;
  // The whole text is kept apart from the label's own, which elide() overwrites with the cut
  // version. Without it a banner that grows wider could not show the lost words again.
  void setFullText(const QString& text) {
    full_ = text;
    setToolTip(text);
    elide();
  }
  const QString& fullText() const { return full_; }
  // A width of 0 in both hints keeps a long summary from widening the card. The label gets its
  // room from the stretch of its column, and replacing the text in elide() cannot change the width
  // the layout asks for.
  QSize minimumSizeHint() const override { return {0, ToneLabel::minimumSizeHint().height()}; }
  QSize sizeHint() const override { return {0, ToneLabel::sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    ToneLabel::resizeEvent(event);
    elide();
  }

 private:
  void elide() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width()))); }
  QString full_;
};

// The card: its shadow, the tint over the material, the brand bar along its leading edge, and the
// hairline.
void paintBannerCard(QPainter& p, const QRectF& r, ui::ColorScheme scheme) {
  p.setRenderHint(QPainter::Antialiasing);
  // The shadow's room is above and below; the sides line up with the cards of the page.
  const QMargins room = ui::shadowMargins(ui::cardShadow());
  const QRectF card = r.adjusted(0, room.top(), 0, -room.bottom());
  ui::paintTokenShadow(p, card, 14, ui::cardShadow(), scheme);
  QPainterPath shape;
  shape.addRoundedRect(card, 14, 14);
  // The clip cuts the square-cornered fills to the card's rounded corners. The bar is filled after
  // the tint so that it lies on top of it.
  p.save();
  p.setClipPath(shape);
  p.fillRect(card, Tone{"#FFFFFF", "#131A24", 0.8, 0.5}.in(scheme));
  p.fillRect(QRectF(card.left(), card.top(), 3, card.height()), ui::brandGradient());
  p.restore();
  p.setPen(QPen(scheme == ui::ColorScheme::dark ? QColor(240, 240, 240, 26) : ui::cachedHexColor("#E9EEF5"), 1));
  QPainterPath outline;
  // Inset by half a pixel, so the 1-wide pen stays inside the card's edge instead of straddling
  // it.
  outline.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
  p.drawPath(outline);
}

}  // namespace

KVSoftUpdateBanner::KVSoftUpdateBanner(KVUpdaterService& updater, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), updater_(&updater), theme_(&themeOr(theme)) {
  setObjectName(QStringLiteral("softUpdateBanner"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The card is drawn by a child that keeps to the banner's bottom edge: while the banner's room
  // opens, the card slides down into it from the top.
  card_ = new PaintedPanel([](QPainter& p, const QRectF& r, ui::ColorScheme scheme) { paintBannerCard(p, r, scheme); },
                           theme_, this);
  card_->setObjectName(QStringLiteral("softUpdateCard"));
  QWidget* const host = card_;
  const QMargins room = ui::shadowMargins(ui::cardShadow());
  auto* row = new QHBoxLayout(card_);
  // The banner's edges line up with the cards below it, whose shadow room the slot already keeps.
  row->setContentsMargins(16, 12 + room.top(), 16, 12 + room.bottom());
  row->setSpacing(12);
  auto* icon = new PaintedPanel(
      [](QPainter& p, const QRectF& r, ui::ColorScheme scheme) {
        QPainterPath shape;
        shape.addRoundedRect(r, 11, 11);
        p.fillPath(shape, Tone{"#EAF3FF", "#44B4DC", 1.0, 0.12}.in(scheme));
        QRectF square(0, 0, 18, 18);
        square.moveCenter(r.center());
        ui::paintSymbol(p, QStringLiteral("sparkles"), square, kAccent.in(scheme));
      },
      theme_, host);
  icon->setFixedSize(40, 40);
  row->addWidget(icon);
  auto* column = new QVBoxLayout;
  column->setSpacing(3);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  titleRow->addWidget(
      new ToneLabel(zh("desktop.update.available"), ui::uiFont(14, QFont::Bold), kStrong, theme_, host));
  // Reads version_ at paint time, so whoever changes the version must also call update() on the
  // pill, as follow() does.
  pill_ = new PaintedPanel(
      [this](QPainter& p, const QRectF& r, ui::ColorScheme) {
        QPainterPath capsule;
        capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
        p.fillPath(capsule, ui::brandGradient());
        p.setFont(ui::uiFont(12, QFont::Bold));
        p.setPen(ui::onBrandColor());
        p.drawText(r, Qt::AlignCenter, version_);
      },
      theme_, host);
  pill_->setObjectName(QStringLiteral("softUpdateVersionPill"));
  titleRow->addWidget(pill_);
  titleRow->addStretch(1);
  column->addLayout(titleRow);
  summary_ = new ElidedLabel({}, ui::uiFont(12), kMuted, theme_, host);
  summary_->setObjectName(QStringLiteral("softUpdateSummary"));
  column->addWidget(summary_);
  row->addLayout(column, 1);
  row->addSpacing(8);

  // The banner does not own the updater. The click handlers hold this guarded pointer, which turns
  // null when the updater is destroyed, and a click then does nothing.
  QPointer<KVUpdaterService> service(&updater);
  const auto quiet = [this, host](const QString& title, const QString& help, std::function<void()> action) {
    return new PlainButton({.title = title,
                            .font = ui::uiFont(12, QFont::Medium),
                            .tone = kMuted,
                            .horizontalPadding = 8,
                            .height = 28,
                            .hoverRadius = 6,
                            .highlight = true,
                            .help = help},
                           std::move(action), theme_, host);
  };
  viewNotes_ = new PlainButton(
      {.title = zh("desktop.update.viewNotes"),
       .font = ui::uiFont(12, QFont::DemiBold),
       .tone = kAccent,
       .hoverRadius = 6,
       .highlight = true,
       .help = zh("desktop.update.viewNotesHelp")},
      [service] {
        if (service) service->setShowUpdateModal(true);
      },
      theme_, host);
  later_ = quiet(zh("desktop.update.later"), zh("desktop.update.laterHelp"), [service] {
    if (service) service->remindLater();
  });
  skip_ = quiet(zh("desktop.update.skipVersion"), zh("desktop.update.skipVersionHelp"), [service] {
    if (service) service->skipVersion();
  });
  update_ = new PlainButton(
      {.title = zh("desktop.update.updateNow"),
       .symbol = QStringLiteral("arrow.down.circle.fill"),
       .symbolSize = 12,
       .font = ui::uiFont(13, QFont::DemiBold),
       .brandCapsule = true,
       .glow = true,
       .horizontalPadding = 12,
       .height = 30,
       .hoverRadius = 9999,
       .highlight = false},
      [service] {
        if (service) service->updateNow();
      },
      theme_, host);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addWidget(viewNotes_);
  buttons->addWidget(later_);
  buttons->addWidget(skip_);
  // The glow's room is outside the capsule's place in the row.
  const QMargins glow = update_->contentsMargins();
  // Negative margins cancel the button's own. With 0 here, the gap to the skip button would be 8
  // plus the left glow margin.
  auto* updateHolder = new QHBoxLayout;
  updateHolder->setContentsMargins(-glow.left(), -glow.top(), -glow.right(), -glow.bottom());
  updateHolder->addWidget(update_);
  buttons->addLayout(updateHolder);
  row->addLayout(buttons);

  // Must exist before follow() runs, which uses the slide, the pill and the summary without a null
  // check.
  slide_ = new SlideFade(this, Qt::TopEdge, false, theme_);
  connect(&updater, &KVUpdaterService::changed, this, &KVSoftUpdateBanner::follow);
  follow();
}

// The flag alone is not enough: without a manifest there is no version or summary to show.
bool KVSoftUpdateBanner::wanted() const { return updater_ && updater_->showSoftBanner() && updater_->manifest(); }

QString KVSoftUpdateBanner::versionText() const { return version_; }

// The header knows the summary as a QLabel because ElidedLabel is local to this file. The cast
// holds as long as the constructor creates an ElidedLabel; the result is the uncut text.
QString KVSoftUpdateBanner::summaryText() const { return static_cast<ElidedLabel*>(summary_)->fullText(); }

// Takes off the same shadow margins as paintBannerCard(), so this is the painted card and not the
// larger child widget.
QRect KVSoftUpdateBanner::cardRect() const {
  const QMargins room = ui::shadowMargins(ui::cardShadow());
  return card_->geometry().adjusted(0, room.top(), 0, -room.bottom());
}

QSize KVSoftUpdateBanner::sizeHint() const { return card_->sizeHint(); }

// A minimum height of 0 lets the banner be lower than its card, which the opening and closing room
// needs.
QSize KVSoftUpdateBanner::minimumSizeHint() const { return {card_->minimumSizeHint().width(), 0}; }

void KVSoftUpdateBanner::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeCard();
}

// With a card 90 high and a banner 30 high, the card's top is at -60 and its lowest 30 pixels
// show. At full height the top is at 0.
void KVSoftUpdateBanner::placeCard() {
  const int full = card_->sizeHint().height();
  card_->setGeometry(0, height() - full, width(), full);
}

void KVSoftUpdateBanner::follow() {
  if (!updater_) return;
  // Without a manifest the old texts stay, so a card on its way out does not go blank.
  if (const auto& manifest = updater_->manifest()) {
    version_ = versionLabel(manifest->version);
    static_cast<ElidedLabel*>(summary_)->setFullText(bannerNotesSummary(manifest->releaseNotes));
    setAccessibleName(l10n::localizedString(QStringLiteral("desktop.update.availableA11y"), {version_}));
    // The width is rounded up before 8 is added on either side: a text 41.3 wide gives 42 + 16 =
    // 58.
    pill_->setFixedSize(qCeil(ui::textWidth(version_, ui::uiFont(12, QFont::Bold))) + 16, 18);
    pill_->update();
    updateGeometry();
    // Called directly because a new size hint need not resize the banner, and without a resize
    // resizeEvent() would not place the card.
    placeCard();
  }
  slide_->setShown(wanted());
}

}  // namespace kelvane
