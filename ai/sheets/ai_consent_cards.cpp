/*
 * Draws the consent cards and keeps them in step with the view model. A change signal from the
 * model makes the cards and the prompt view read it again; ticking a box stores a flag in its card
 * and runs that card's same refresh. The prompt view decides which card exists, so a card's ticks
 * last until the prompt kind changes. A card's button leads to its submit method, which checks the
 * ticks again before it starts the consent operation. The model is held weakly, and refreshing or
 * submitting does nothing once it is gone.
 */
#include "ai_consent_cards.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "ai_composer_state.h"
#include "ai_controls.h"
#include "ai_gate_consent.h"
#include "ai_kit_paint.h"
#include "ai_sheet_parts.h"
#include "l10n.h"
#include "logo.h"
#include "shadow.h"
#include "text.h"
#include "theme.h"

namespace kelvane {

using aikit::hexAt;
using aikit::hexIn;
using aisheets::text;
using ui::ColorScheme;

namespace {

constexpr qint64 kDefaultRetentionDays = 30;
constexpr double kCardRadius = 18;
constexpr int kCardMaxWidth = 600;

// Handed to the tiles as a function rather than a colour, so that each call reads the scheme in
// force at that moment.
QColor tileFill() {
  return ui::currentScheme() == ColorScheme::dark ? hexAt("#44B4DC", 0.12) : ui::cachedHexColor("#EAF3FF");
}
QColor tileTint() { return hexIn(ui::currentScheme(), "#2767D6", "#44B4DC"); }

// Two layers: "#1B2532" at 0.04, radius 2, (0, 1); then at 0.05, radius 16, (0, 6).
const ui::KVShadowList& cardShadow() {
  // Built on the first call and the same in both schemes. Painting, the card's maximum width, its
  // padding and the prompt view's top margin use this one list; a different list in one of them
  // would put the content out of line with the drawn shape.
  static const ui::KVShadowList list = {{hexAt("#1B2532", 0.04), 2, 0, 1}, {hexAt("#1B2532", 0.05), 16, 0, 6}};
  return list;
}

// One item of the notice card: the tile, then the title run (semibold, title colour) followed at
// once by the body run (secondary colour), wrapping.
class ItemRow : public QWidget {
 public:
  ItemRow(const QString& symbol, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new aisheets::IconTile(26, 8, symbol, 12, tileFill, tileTint), 0, Qt::AlignTop);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::RichText);
    label_->setWordWrap(true);
    label_->setFont(ui::uiFont(13));
    row->addWidget(label_, 1);
    // The colours are written into the label's markup, so a theme change has to build the text
    // again.
    connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, this, [this] { restyle(); });
  }
  // Keeps both runs so that a theme change can rebuild the label without the card. They are joined
  // with no separator, so any space between them must be part of the texts.
  void setRuns(const QString& title, const QString& body) {
    title_ = title;
    body_ = body;
    setAccessibleName(title + body);
    restyle();
  }

 private:
  // The four values go through a single arg call, which fills the places in one pass: a "%1"
  // inside a title stays as text instead of being replaced by a later value.
  void restyle() {
    const ColorScheme s = ui::currentScheme();
    // Both runs are escaped: the label draws them as plain text in two colours.
    label_->setText(QStringLiteral("<div style=\"line-height:150%\"><span style=\"font-weight:600; color:%1\">%2</span>"
                                   "<span style=\"color:%3\">%4</span></div>")
                        .arg(aikit::primaryText(s).name(), title_.toHtmlEscaped(), aikit::secondaryText(s).name(),
                             body_.toHtmlEscaped()));
  }

  QLabel* label_ = nullptr;
  QString title_;
  QString body_;
};

// The footer of the notice card, ruled along its top edge.
class RuledFooter : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override { aisheets::paintTopRule(this); }
};

}  // namespace

// The flag belongs to the card that makes this widget and is reached through the binding. The
// checkbox is exposed so that the card can refresh it after the flag or the model changes.
AICrossBorderAgreement::AICrossBorderAgreement(ui::KVBinding<bool> isOn, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  checkbox_ = new AICheckbox(
      {.title = text("desktop.aiimage.consent.crossBorderAgree"), .isOn = std::move(isOn), .multiline = true}, this);
  column->addWidget(checkbox_);
  more_ = new AILinkButton({.title = text("desktop.aiimage.consent.crossBorderMore"),
                            .size = 12,
                            .action = [] { aisheets::openWebPage(QStringLiteral("/legal/privacy#ai-image")); }},
                           this);
  auto* indented = new QHBoxLayout;
  indented->setContentsMargins(26, 0, 0, 0);
  indented->addWidget(more_);
  indented->addStretch(1);
  column->addLayout(indented);
}

AIConsentCardFrame::AIConsentCardFrame(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  // The limit applies to the drawn shape, while the widget also holds the shadow around it. With
  // 16 of shadow room on each side, for example, the widget could be 632 wide for a shape of 600.
  const QMargins shadow = ui::shadowMargins(cardShadow());
  setMaximumWidth(kCardMaxWidth + shadow.left() + shadow.right());
}

void AIConsentCardFrame::paintEvent(QPaintEvent*) { aisheets::paintCard(this, cardShadow(), kCardRadius); }

namespace {

// The inner padding of a card, inside the shadow's room.
void padCard(QWidget* card, QBoxLayout* layout, QMargins inner) {
  // The layout measures from the widget's edge, which is the outside of the shadow, so the two
  // margins are added side by side: an inner top of 22 with 10 of shadow above starts the content
  // at 32.
  const QMargins shadow = ui::shadowMargins(cardShadow());
  layout->setContentsMargins(inner + shadow);
  Q_UNUSED(card);
}

}  // namespace

AIConsentCard::AIConsentCard(AIImageViewModel& model, QWidget* parent) : AIConsentCardFrame(parent), model_(&model) {
  setAccessibleName(text("desktop.aiimage.consent.title"));
  auto* column = new QVBoxLayout(this);
  padCard(this, column, QMargins(24, 22, 24, 20));
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  header->addWidget(new ui::LogoMark(40, this), 0, Qt::AlignVCenter);
  auto* title = new aisheets::PlainLabel(
      text("desktop.aiimage.consent.title"), 17, QFont::DemiBold,
      [] { return aikit::primaryText(ui::currentScheme()); }, this);
  title->setAccessibleDescription(QStringLiteral("heading"));
  header->addWidget(title, 1, Qt::AlignVCenter);
  column->addLayout(header);

  auto* items = new QVBoxLayout;
  items->setContentsMargins(0, 16, 0, 14);
  items->setSpacing(10);
  // Row order ties this list to the titles and bodies set in sync; moving an entry in one means
  // moving it in the others too.
  const std::array<const char*, 4> symbols = {"cloud", "sparkles", "shield", "sparkle"};
  for (std::size_t row = 0; row < items_.size(); ++row) {
    items_[row] = new ItemRow(QString::fromLatin1(symbols[row]), this);
    items->addWidget(items_[row]);
  }
  column->addLayout(items);

  footer_ = new RuledFooter(this);
  auto* footer = new QHBoxLayout(footer_);
  footer->setContentsMargins(0, 14, 0, 0);
  footer->setSpacing(12);
  auto* left = new QVBoxLayout;
  left->setSpacing(12);
  auto* agreeRow = new QHBoxLayout;
  agreeRow->setSpacing(12);
  // The box keeps its state in the card: the getter reads the flag, and the setter stores it and
  // runs sync, which works out the button state again.
  agree_ = new AICheckbox({.title = text("desktop.aiimage.consent.agree"),
                           .isOn = {[this] { return agreed_; },
                                    [this](const bool& on) {
                                      agreed_ = on;
                                      sync();
                                    }},
                           .multiline = false},
                          footer_);
  agreeRow->addWidget(agree_);
  rules_ = new AILinkButton({.title = text("desktop.aiimage.consent.rules"),
                             .size = 13,
                             .action = [] { aisheets::openWebPage(QStringLiteral("/legal/ai-image")); }},
                            footer_);
  agreeRow->addWidget(rules_);
  serviceInfo_ = new AILinkButton(
      {.title = text("desktop.aiimage.serviceInfo.entry"), .size = 12, .action = [this] { openServiceInfo(); }},
      footer_);
  agreeRow->addWidget(serviceInfo_);
  agreeRow->addStretch(1);
  left->addLayout(agreeRow);
  agreement_ = new AICrossBorderAgreement({[this] { return crossBorderAgreed_; },
                                           [this](const bool& on) {
                                             crossBorderAgreed_ = on;
                                             sync();
                                           }},
                                          footer_);
  left->addWidget(agreement_);
  footer->addLayout(left, 1);
  footer->addSpacing(8);
  button_ = new AIDialogButton({.title = text("desktop.aiimage.consent.cta"),
                                .kind = AIDialogButton::Kind::primary,
                                .disabled = true,
                                .height = 40,
                                .action = [this] { submit(); }},
                               footer_);
  footer->addWidget(button_, 0, Qt::AlignVCenter);
  column->addWidget(footer_);

  // Connected and run last, because sync uses the rows, links, agreement, footer layout and button
  // made above.
  connect(&model, &AIImageViewModel::changed, this, &AIConsentCard::sync);
  sync();
}

// Rows run from 0 to 3. A row outside that range, including a negative one, which turns into a
// huge index, makes at() throw.
QString AIConsentCard::itemTitle(int row) const { return titles_.at(static_cast<std::size_t>(row)); }
QString AIConsentCard::itemBody(int row) const { return bodies_.at(static_cast<std::size_t>(row)); }
// The tile was made without a parent, but adding it to the row's layout made it a child of the
// row, which is why the search finds it.
QString AIConsentCard::itemSymbol(int row) const {
  return items_.at(static_cast<std::size_t>(row))->findChild<aisheets::IconTile*>()->symbol();
}

// Works out the whole card again from the model and the two flags, so it can run at any time after
// construction and as often as needed.
void AIConsentCard::sync() {
  if (!model_) return;
  const AIImageViewModel& model = *model_;
  const std::optional<AIConfig>& config = model.gate().config();
  const AIConsentPrompt prompt = consentInputs(model).prompt();
  const auto* notice = prompt.as<AIConsentPrompt::Notice>();
  // False under a gate and when the prompt is no longer a notice, so the second box is then
  // neither shown nor required.
  crossBorder_ = !gateKind(model) && notice && notice->crossBorder;

  // The default stands in when there is no config or it gives no number; a given 0 is shown as 0.
  const qint64 days = config && config->retentionDays ? *config->retentionDays : kDefaultRetentionDays;
  // A missing config or an unset mark does not count as false, so both keep the usual text for the
  // second item.
  const bool unmarked = config && config->explicitMark == std::optional<bool>(false);
  titles_ = {text("desktop.aiimage.consent.item1Title"), text("desktop.aiimage.consent.item2Title"),
             text("desktop.aiimage.consent.item3Title"), text("desktop.aiimage.consent.item4Title")};
  bodies_ = {l10n::localizedString(QStringLiteral("desktop.aiimage.consent.item1Body"), {QString::number(days)}),
             text(unmarked ? "desktop.aiimage.consent.item2BodyMeta" : "desktop.aiimage.consent.item2Body"),
             text("desktop.aiimage.consent.item3Body"), text("desktop.aiimage.consent.item4Body")};
  // The array holds plain widgets because the row class is local to this source. The constructor
  // fills each place with such a row, which is what makes the cast valid.
  for (std::size_t row = 0; row < items_.size(); ++row)
    static_cast<ItemRow*>(items_[row])->setRuns(titles_[row], bodies_[row]);

  serviceInfo_->setVisible(hasServiceInfo(model));
  agreement_->setVisible(crossBorder_);
  // The agreement adds height to the left column, so the button moves from the middle to the
  // bottom while it is shown.
  if (auto* footer = qobject_cast<QHBoxLayout*>(footer_->layout()))
    footer->setAlignment(button_, crossBorder_ ? Qt::AlignBottom : Qt::AlignVCenter);
  agree_->refresh();
  agreement_->checkbox()->refresh();
  // With the first box ticked and the cross-border one not, the button is disabled while the
  // agreement is required. If the model then drops that requirement, the same flags enable it.
  const bool ready = agreed_ && (!crossBorder_ || crossBorderAgreed_);
  // The inputs are built afresh, so a field left out here would fall back to its default. The
  // title and height therefore repeat those in the constructor.
  button_->setInputs({.title = text("desktop.aiimage.consent.cta"),
                      .kind = AIDialogButton::Kind::primary,
                      .disabled = !ready,
                      .loading = model.published().consentSubmitting,
                      .height = 40,
                      .action = [this] { submit(); }});
}

// Callable without the button, so it repeats the readiness test. The cross-border flag it sends is
// the one from the last sync, which matches the boxes on display. The coroutine goes on after the
// task object is dropped, so nothing here waits for the result.
void AIConsentCard::submit() {
  if (!model_ || !agreed_ || (crossBorder_ && !crossBorderAgreed_)) return;
  QCoro::Task<> task = submitConsent(model_, crossBorder_);
  Q_UNUSED(task);
}

void AIConsentCard::openServiceInfo() {
  // The same test decides whether the link is visible; it is repeated because this method can also
  // be called directly.
  if (!model_ || !hasServiceInfo(*model_)) return;
  aisheets::openModal(*model_, AIModal{AIModal::ServiceInfo{}});
}

AICrossBorderCard::AICrossBorderCard(AIImageViewModel& model, QWidget* parent)
    : AIConsentCardFrame(parent), model_(&model) {
  setAccessibleName(text("desktop.aiimage.crossBorder.title"));
  auto* column = new QVBoxLayout(this);
  padCard(this, column, QMargins(22, 18, 22, 18));
  column->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  header->addWidget(new aisheets::IconTile(30, 8, QStringLiteral("globe.asia.australia"), 13, tileFill, tileTint, this),
                    0, Qt::AlignVCenter);
  auto* title = new aisheets::PlainLabel(
      text("desktop.aiimage.crossBorder.title"), 15, QFont::DemiBold,
      [] { return aikit::primaryText(ui::currentScheme()); }, this);
  title->setAccessibleDescription(QStringLiteral("heading"));
  header->addWidget(title, 1, Qt::AlignVCenter);
  column->addLayout(header);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 14, 0, 0);
  row->setSpacing(12);
  // The same binding pattern as in the notice card, with this one flag deciding whether the button
  // is enabled.
  agreement_ = new AICrossBorderAgreement({[this] { return agreed_; },
                                           [this](const bool& on) {
                                             agreed_ = on;
                                             sync();
                                           }},
                                          this);
  row->addWidget(agreement_, 1, Qt::AlignBottom);
  row->addSpacing(8);
  button_ = new AIDialogButton({.title = text("desktop.aiimage.crossBorder.cta"),
                                .kind = AIDialogButton::Kind::primary,
                                .disabled = true,
                                .height = 38,
                                .action = [this] { submit(); }},
                               this);
  row->addWidget(button_, 0, Qt::AlignBottom);
  column->addLayout(row);
  connect(&model, &AIImageViewModel::changed, this, &AICrossBorderCard::sync);
  sync();
}

// Does not look at the prompt: the prompt view takes this card away when another kind is wanted.
// Just the box and the button's enabled and loading states follow the model.
void AICrossBorderCard::sync() {
  if (!model_) return;
  agreement_->checkbox()->refresh();
  button_->setInputs({.title = text("desktop.aiimage.crossBorder.cta"),
                      .kind = AIDialogButton::Kind::primary,
                      .disabled = !agreed_,
                      .loading = model_->published().consentSubmitting,
                      .height = 38,
                      .action = [this] { submit(); }});
}

void AICrossBorderCard::submit() {
  if (!model_ || !agreed_) return;
  // The operation returns at once while a consent is being sent.
  QCoro::Task<> task = acceptCrossBorderConsent(model_);
  Q_UNUSED(task);
}

AIConsentPromptView::AIConsentPromptView(AIImageViewModel& model, QWidget* parent) : QWidget(parent), model_(&model) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  connect(&model, &AIImageViewModel::changed, this, &AIConsentPromptView::sync);
  // With nothing to show, this first run returns early, since the shown kind already starts as
  // none; the zero margins set above then stay.
  sync();
}

void AIConsentPromptView::sync() {
  if (!model_) return;
  // A gate leaves this at none whatever the consent prompt says, which removes a card already on
  // display.
  Shown wanted = Shown::none;
  if (!gateKind(*model_)) {
    const AIConsentPrompt prompt = consentInputs(*model_).prompt();
    if (prompt.as<AIConsentPrompt::Notice>()) wanted = Shown::notice;
    if (prompt.as<AIConsentPrompt::CrossBorder>()) wanted = Shown::crossBorder;
  }
  // Model changes that keep the same kind stop here. Without this, each change signal would build
  // a new card and lose the ticks the user has made.
  if (wanted == shown_) return;
  shown_ = wanted;
  // The card may be running the click that changed the prompt: it goes once that returns.
  for (QWidget* old : {static_cast<QWidget*>(notice_), static_cast<QWidget*>(crossBorderCard_)})
    if (old) {
      // Deletion waits for the event loop, so the old card is hidden now to keep it from showing
      // beside its replacement.
      old->hide();
      old->deleteLater();
    }
  // Cleared at once so that the accessors do not return a card that is waiting for deletion.
  notice_ = nullptr;
  crossBorderCard_ = nullptr;
  // Deleting the layout items removes the old stretches and the old card's place but not the card
  // widget itself. Otherwise they would pile up with each switch.
  auto* row = static_cast<QHBoxLayout*>(layout());
  while (QLayoutItem* item = row->takeAt(0)) delete item;
  // The card widget already leaves the shadow's room above its shape, so that part is taken off: a
  // shadow top of 10 gives a margin of 14, and the two make 24. A shadow taller than 24 gives 0,
  // not a negative margin.
  const QMargins shadow = ui::shadowMargins(cardShadow());
  // Padded 24 above the card's own shape.
  row->setContentsMargins(0, std::max(0, 24 - shadow.top()), 0, 0);
  QWidget* card = nullptr;
  if (wanted == Shown::notice) card = notice_ = new AIConsentCard(*model_, this);
  if (wanted == Shown::crossBorder) card = crossBorderCard_ = new AICrossBorderCard(*model_, this);
  if (!card) {
    // Drops the top padding, which would otherwise remain as a blank strip with no card under it.
    row->setContentsMargins(0, 0, 0, 0);
    updateGeometry();
    return;
  }
  // The card gets 100 of 102 shares, so it takes nearly the full width until it reaches its
  // maximum. Beyond that the equal stretches share the rest and keep it centred.
  row->addStretch(1);
  row->addWidget(card, 100);
  row->addStretch(1);
  // A child made after its parent became visible starts hidden, so it has to be shown explicitly.
  card->show();
  updateGeometry();
}

}  // namespace kelvane
