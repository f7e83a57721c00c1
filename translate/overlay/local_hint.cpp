/*
 * Draws a one-line hint on a rounded card, with an optional link button at its end, and stacks
 * such a hint with a result bar. The result area keeps no download state of its own: a change
 * signal of the model, the session or the packs leads to refresh(), which asks local_rules what
 * the hint should say and replaces the hint widget where needed. A click on the link runs the
 * downloadMissing action.
 */
#include "local_hint.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "bar_hint_layout.h"
#include "hover.h"
#include "local_parts.h"
#include "local_rules.h"
#include "shrink_label.h"
#include "text.h"

namespace kelvane {

using local_parts::pick;
using ui::KVColorValue;

QColor TranslateLocalHint::fillColor(ui::ColorScheme scheme) {
  return pick(scheme, KVColorValue::hexOpacity("#131A24", 0.97), KVColorValue::hexOpacity("#FFFFFF", 0.96));
}

QColor TranslateLocalHint::borderColor(ui::ColorScheme scheme) { return local_parts::hairlineColor(scheme); }

// Without linkText no button is made and link() stays null, which refresh() reads as a hint
// without a link.
TranslateLocalHint::TranslateLocalHint(const QString& text, const std::optional<QString>& linkText,
                                       ui::ColorScheme scheme, std::function<void()> onLink, QWidget* parent,
                                       const QString& linkSymbol, bool symbolAfterText)
    : QWidget(parent), text_(text), scheme_(scheme) {
  setObjectName(QStringLiteral("translateLocalHint"));
  setAttribute(Qt::WA_TranslucentBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 5, 12, 5);
  row->setSpacing(4);
  auto* label = new ui::KVShrinkLabel(ui::uiFont(12), 0.9, this);
  label->setObjectName(QStringLiteral("hintText"));
  label->setText(text);
  label->setColor(pick(scheme, "#A6B2C4", "#5B6B82"));
  // The stretch gives the label whatever width the fixed-size link leaves, so in a tight row the
  // text shrinks and the link stays whole.
  row->addWidget(label, 1);
  if (linkText) {
    const QColor colour = pick(scheme, "#44B4DC", "#2767D6");
    auto* link = new local_parts::RowButton(std::move(onLink), this);
    link->setObjectName(QStringLiteral("hintLink"));
    link->row()->setSpacing(3);
    if (!symbolAfterText) link->add(new local_parts::SymbolGlyph(linkSymbol, 9, colour, link));
    link->add(local_parts::text(*linkText, 12, QFont::Normal, colour, link));
    if (symbolAfterText) link->add(new local_parts::SymbolGlyph(linkSymbol, 9, colour, link));
    link->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ui::cursorTracking(link, Qt::PointingHandCursor);
    row->addWidget(link);
    link_ = link;
  }
}

void TranslateLocalHint::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // Set in by half a pixel, the one-pixel outline covers whole pixels and is not cut off at the
  // widget's edge.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  painter.fillPath(shape, fillColor(scheme_));
  painter.setPen(QPen(borderColor(scheme_), 1));
  painter.drawPath(shape);
}

TranslateLocalResultArea::TranslateLocalResultArea(TranslateModel* model, TranslateLocalSession* session,
                                                   TranslateLangPacks* packs, ui::ColorScheme scheme, bool hintFirst,
                                                   QWidget* bar, TranslateLocalActions actions, QWidget* parent)
    : QWidget(parent), session_(session), packs_(packs), scheme_(scheme), bar_(bar), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("translateLocalResultArea"));
  setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new TranslateBarWithHintLayout(6, hintFirst, 360, this);
  bar->setParent(this);
  layout->addWidget(bar);
  // Queued: the link's own click is never answered by deleting the link under it.
  if (model) connect(model, &TranslateModel::changed, this, &TranslateLocalResultArea::refresh, Qt::QueuedConnection);
  if (session_)
    connect(session_, &TranslateLocalSession::changed, this, &TranslateLocalResultArea::refresh, Qt::QueuedConnection);
  connect(packs_, &TranslateLangPacks::changed, this, &TranslateLocalResultArea::refresh, Qt::QueuedConnection);
  // Called directly, because the connections above only report later changes.
  refresh();
}

void TranslateLocalResultArea::refresh() {
  // A destroyed session reads as null through the QPointer; no hint is wanted then, and one still
  // shown is taken away.
  const std::optional<local_rules::Hint> wanted =
      session_ ? local_rules::localResultHint(*session_, *packs_) : std::nullopt;
  // Only a hint without a link is kept when its text is the same. One with a link is rebuilt on
  // each refresh, as the old hint does not give out its link's label for comparison.
  if (hint_ && wanted && hint_->text() == wanted->text && (hint_->link() != nullptr) == wanted->link.has_value() &&
      !wanted->link)
    return;
  // deleteLater() leaves the old hint alive until the event loop gets to it, so it is taken out of
  // the layout and hidden first and does not share the area with its successor.
  if (TranslateLocalHint* old = hint_) {
    layout()->removeWidget(old);
    old->hide();
    old->deleteLater();
    hint_ = nullptr;
  }
  if (wanted) {
    auto* hint = new TranslateLocalHint(wanted->text, wanted->link, scheme_, actions_.downloadMissing, this);
    layout()->addWidget(hint);
    hint->show();
    hint_ = hint;
  }
  adjustSize();
}

}  // namespace kelvane
