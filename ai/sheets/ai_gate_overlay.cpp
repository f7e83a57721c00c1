/*
 * Lays a tinted layer over the parent widget and centres on it a card whose content depends on the
 * gate kind. The constructor and setKind() both go through rebuild(), which makes a whole new card
 * instead of editing the old one. The card's main button reaches the view model through a guarded
 * pointer, and an event filter on the parent keeps the cover at the parent's size. The input
 * handlers accept what arrives, so that it does not travel on to the page.
 */
#include "ai_gate_overlay.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include "ai_controls.h"
#include "ai_error_catalog.h"
#include "ai_kit_paint.h"
#include "ai_sheet_parts.h"
#include "logo.h"
#include "shadow.h"
#include "text.h"
#include "theme.h"

namespace kelvane {

using aikit::hexAt;
using aisheets::text;
using ui::ColorScheme;

namespace {

constexpr double kGateCardRadius = 20;

// "#1B2532" at 0.04, radius 2, (0, 1), then at 0.12, radius 12, (0, 5); one black layer in the dark.
const ui::KVShadowList& gateCardShadow() {
  // Built on first use and shared by the width, the layout margins and the painting, so all three
  // reserve the same room for the shadow.
  static const ui::KVShadowList list = {{hexAt("#1B2532", 0.04), 2, 0, 1}, {hexAt("#1B2532", 0.12), 12, 0, 5}};
  return list;
}

class GateCard : public QWidget {
 public:
  explicit GateCard(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    // A widget cannot paint outside its own rectangle, so the shadow's side margins are added to
    // kCardWidth to leave the shadow room inside the widget.
    const QMargins shadow = ui::shadowMargins(gateCardShadow());
    setFixedWidth(AIGateOverlay::kCardWidth + shadow.left() + shadow.right());
  }

 protected:
  void paintEvent(QPaintEvent*) override { aisheets::paintCard(this, gateCardShadow(), kGateCardRadius); }
};

// The catalogue's title or body of `code`, with no argument values.
QString catalogueText(const char* code, bool title) {
  const AIErrorSpec& spec = AIErrorSpec::forCode(QString::fromLatin1(code));
  // The flag picks both the key's ending and the argument list, and the two must stay paired,
  // because the format is filled from the list that belongs to that text.
  return localizedFormat(spec.keyPrefix() + (title ? QStringLiteral(".title") : QStringLiteral(".body")),
                         title ? spec.titleArgs : spec.bodyArgs, {});
}

// Hands the same label back, so that the call can wrap a `new` expression.
aisheets::PlainLabel* centred(aisheets::PlainLabel* label) {
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  return label;
}

}  // namespace

AIGateOverlay::Texts AIGateOverlay::textsFor(AIGateKind kind) {
  // A kind without a case here ends at the last return and gets three empty texts. An empty fine
  // print also tells rebuild() to leave that label out.
  switch (kind) {
    case AIGateKind::login:
      return {text("desktop.aiimage.gate.login"), text("desktop.aiimage.gate.loginBody"),
              text("desktop.aiimage.gate.loginFine")};
    case AIGateKind::phone:
      return {text("desktop.aiimage.gate.phone"), text("desktop.aiimage.gate.phoneBody"),
              text("desktop.aiimage.gate.phoneFine")};
    case AIGateKind::region:
      return {catalogueText("region_unsupported", true), catalogueText("region_unsupported", false), {}};
    case AIGateKind::suspended: return {catalogueText("ai_suspended", true), catalogueText("ai_suspended", false), {}};
  }
  return {};
}

AIGateOverlay::AIGateOverlay(AIGateKind kind, AIImageViewModel& model, QWidget* parent)
    : QWidget(parent), model_(&model), kind_(kind) {
  // Without this attribute Qt passes a mouse event the overlay leaves unaccepted on to the parent,
  // which is the page.
  setAttribute(Qt::WA_NoMousePropagation);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setAccessibleName(textsFor(kind).title);
  // This layout stays for the overlay's whole life. rebuild() casts layout() back to QVBoxLayout,
  // so it has to be installed before the first rebuild.
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(24, 24, 24, 24);
  if (parent) {
    // The overlay sits in no layout of the parent, so its size is set by hand: once here, and
    // again in eventFilter() on each resize.
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
  connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
  rebuild();
}

void AIGateOverlay::setKind(AIGateKind kind) {
  // Setting the current kind again keeps the card, and with it the focus of its controls.
  if (kind == kind_) return;
  kind_ = kind;
  rebuild();
}

QString AIGateOverlay::titleText() const { return title_ ? title_->text() : QString(); }
QString AIGateOverlay::bodyText() const { return body_ ? body_->text() : QString(); }

void AIGateOverlay::rebuild() {
  // Deletion is deferred because the call may come from a click handler of a button on this very
  // card; hiding takes the old card off the screen at once.
  if (card_) {
    card_->hide();
    card_->deleteLater();
  }
  // These three are made only for some kinds, so they are cleared lest they point into the old
  // card. The title and body are assigned anew for every kind and need no reset.
  button_ = nullptr;
  support_ = nullptr;
  fine_ = nullptr;
  const Texts texts = textsFor(kind_);
  setAccessibleName(texts.title);
  card_ = new GateCard(this);
  auto* column = new QVBoxLayout(card_);
  // The shadow margins come on top of the padding and cancel out in the width: 440 less 30 on
  // either side leaves 380 for the column.
  column->setContentsMargins(QMargins(30, 30, 30, 26) + ui::shadowMargins(gateCardShadow()));
  column->setSpacing(0);
  column->addWidget(new ui::LogoMark(56, card_), 0, Qt::AlignHCenter);
  column->addSpacing(14);
  title_ = centred(new aisheets::PlainLabel(
      texts.title, 20, QFont::DemiBold, [] { return aikit::primaryText(ui::currentScheme()); }, card_));
  title_->setAccessibleDescription(QStringLiteral("heading"));
  column->addWidget(title_);
  column->addSpacing(6);
  body_ = centred(new aisheets::PlainLabel(
      texts.body, 13.5, QFont::Normal, [] { return aikit::secondaryText(ui::currentScheme()); }, card_));
  column->addWidget(body_);
  // The button's action captures this guarded copy and tests it at the click, so a model destroyed
  // in the meantime turns the click into a no-op.
  const QPointer<AIImageViewModel> model = model_;
  if (kind_ == AIGateKind::login || kind_ == AIGateKind::phone) {
    const bool login = kind_ == AIGateKind::login;
    button_ =
        new AIDialogButton({.title = text(login ? "desktop.aiimage.gate.loginCta" : "desktop.aiimage.gate.phoneCta"),
                            .icon = login ? QStringLiteral("arrow.right.circle") : QStringLiteral("iphone"),
                            .kind = AIDialogButton::Kind::primary,
                            .height = 44,
                            .action =
                                [model, login] {
                                  if (!model) return;
                                  if (login)
                                    model->onLogin();
                                  else
                                    model->onBindPhone();
                                }},
                           card_);
    column->addSpacing(18);
    column->addWidget(button_, 0, Qt::AlignHCenter);
  }
  if (kind_ == AIGateKind::suspended) {
    support_ = new AILinkButton({.title = text("desktop.aiimage.gate.support"),
                                 .size = 13,
                                 .action = [] { aisheets::openWebPage(QStringLiteral("/support")); }},
                                card_);
    column->addSpacing(16);
    column->addWidget(support_, 0, Qt::AlignHCenter);
  }
  if (!texts.fine.isEmpty()) {
    fine_ = centred(new aisheets::PlainLabel(
        texts.fine, 11.5, QFont::Normal, [] { return aikit::tertiaryText(ui::currentScheme()); }, card_));
    column->addSpacing(12);
    column->addWidget(fine_);
  }
  // takeAt() gives the layout item to the caller, who must delete it. That frees the stretches and
  // the old card's item but not the card widget, which its own deleteLater() removes. The equal
  // stretches above and below then centre the new card vertically.
  auto* stack = static_cast<QVBoxLayout*>(layout());
  while (QLayoutItem* item = stack->takeAt(0)) delete item;
  stack->addStretch(1);
  stack->addWidget(card_, 0, Qt::AlignHCenter);
  stack->addStretch(1);
  // A child made while its parent is already visible does not appear along with it, so the card of
  // a later setKind() is shown explicitly.
  card_->show();
}

void AIGateOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ui::currentScheme() == ColorScheme::dark ? hexAt("#0B0F17", 0.6) : hexAt("#F0F5FB", 0.55));
}

bool AIGateOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    // Raising again keeps the cover above siblings that were added or raised since the last time.
    // The event is passed on below, not consumed, so the parent still handles its own resize.
    raise();
  }
  return QWidget::eventFilter(watched, event);
}

// Clicks, moves and wheel turns anywhere on the cover (the card's empty parts included) end here.
void AIGateOverlay::mousePressEvent(QMouseEvent* event) { event->accept(); }
void AIGateOverlay::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void AIGateOverlay::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void AIGateOverlay::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void AIGateOverlay::wheelEvent(QWheelEvent* event) { event->accept(); }

void AIGateOverlay::keyPressEvent(QKeyEvent* event) {
  // Tab moves between the card's controls; nothing else goes on to the page.
  if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
    QWidget::keyPressEvent(event);
    return;
  }
  // Qt offers an ignored key press to the parent widget next, so this also stops keys that a
  // control on the card left unhandled.
  event->accept();
}

void AIGateOverlay::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  raise();
  // Focus already inside the overlay is left where it is. Otherwise, also when nothing has focus,
  // the overlay takes it; key presses would else keep going to the page's focused widget.
  if (!isAncestorOf(QApplication::focusWidget())) setFocus(Qt::OtherFocusReason);
}

}  // namespace kelvane
