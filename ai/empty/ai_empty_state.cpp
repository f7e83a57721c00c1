/*
 * Shows a header with one of three bodies below it, chosen from the view model: nothing, a consent
 * prompt, or feature cards and example chips; it also lets images be dropped onto a widget. Model
 * changes run follow(), which rebuilds the body when the form changes and otherwise reconciles the
 * existing cards and chips with the current lists. The grid derives its height and its placement
 * from one calculation, and the empty state paints the card shadows beneath it. The drop target
 * publishes whether a drag is over it to the model and fades its overlay according to what the
 * model then says.
 */
#include "ai_empty_state.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ai_composer_state.h"
#include "ai_consent_cards.h"
#include "ai_feature_card.h"
#include "ai_gate_consent.h"
#include "ai_kit_paint.h"
#include "ai_reference_intake.h"
#include "ai_reference_picker.h"
#include "ai_screen_helpers.h"
#include "ai_toast_view.h"
#include "ai_turn_display.h"
#include "ai_wrapped_text.h"
#include "l10n.h"
#include "logo.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"

namespace kelvane {

using l10n::localizedString;

namespace {

constexpr double kFeatureSpacing = 12;
constexpr double kExampleSpacing = 8;

QString key(const char* name) { return localizedString(QString::fromLatin1(name)); }

// A section's frame: `top` above its content and `bottom` below it.
QWidget* padded(QWidget* content, int top, int bottom, QWidget* parent) {
  auto* frame = new QWidget(parent);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(0, top, 0, bottom);
  layout->setSpacing(0);
  // The layout makes the frame the parent of the content, so deleting the frame deletes both.
  layout->addWidget(content);
  return frame;
}

}  // namespace

// ---- grid ----------------------------------------------------------------------------------------

AIEmptyGrid::AIEmptyGrid(Columns columns, double columnSpacing, double rowSpacing, QWidget* parent)
    : QWidget(parent),
      columnsFor_(std::move(columns)),
      columnSpacing_(columnSpacing),
      rowSpacing_(rowSpacing),
      columns_(columnsFor_(0, 0)) {
  // Layouts ask for heightForWidth() only when the size policy says so, and here the height
  // depends on how many columns fit the width.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// Replaces the whole list. Widgets left out of the new one are neither hidden nor deleted here;
// syncCards() and syncChips() do that themselves.
void AIEmptyGrid::setItems(std::vector<QWidget*> items) {
  items_ = std::move(items);
  for (QWidget* item : items_) {
    item->setParent(this);
    // A child given to a parent that is already visible stays hidden until it is shown.
    item->show();
  }
  place();
  updateGeometry();
}

// Fills rows from left to right; the tallest item sets a row's height, and shorter ones keep their
// own. Three items 40, 60 and 50 px high in two columns with a row gap of 8 give rows at y = 0 and
// y = 68 and a total height of 118.
std::vector<QRect> AIEmptyGrid::cells(int width, int* height) const {
  const int count = static_cast<int>(items_.size());
  // At least one column, since the count is both a divisor and the step of the row loop, which
  // would not advance with 0.
  const int columns = std::max(1, columnsFor_(count, width));
  const double cellWidth = std::max(0.0, (width - columnSpacing_ * (columns - 1)) / columns);
  std::vector<QRect> placed;
  double y = 0;
  for (int start = 0; start < count; start += columns) {
    int rowHeight = 0;
    for (int i = start; i < std::min(count, start + columns); ++i) {
      const int column = i - start;
      // Both edges are rounded, not the width, so rounding errors do not add up. At width 301 with
      // two columns and a gap of 8 a cell is 146.5 wide: the columns span 0 to 147 and 155 to 301,
      // ending exactly at the grid's edge.
      const int left = static_cast<int>(std::lround(column * (cellWidth + columnSpacing_)));
      const int right = static_cast<int>(std::lround(column * (cellWidth + columnSpacing_) + cellWidth));
      const int itemHeight = items_[i]->sizeHint().height();
      placed.emplace_back(left, static_cast<int>(std::lround(y)), right - left, itemHeight);
      rowHeight = std::max(rowHeight, itemHeight);
    }
    // The gap goes between rows, not after the last: with 3 items in 2 columns, 0 + 2 < 3 adds it
    // and 2 + 2 < 3 does not.
    y += rowHeight + (start + columns < count ? rowSpacing_ : 0);
  }
  if (height) *height = static_cast<int>(std::ceil(y));
  return placed;
}

int AIEmptyGrid::heightForWidth(int width) const {
  int height = 0;
  cells(width, &height);
  return height;
}

QSize AIEmptyGrid::sizeHint() const {
  // The height needs some width to be worked out for; 280 stands in while the grid is narrower
  // than that.
  const int width = std::max(this->width(), 280);
  return {width, heightForWidth(width)};
}

QSize AIEmptyGrid::minimumSizeHint() const { return {0, 0}; }

QRect AIEmptyGrid::cell(std::size_t index) const {
  // The resting rectangle, without a card's lift; an index past the end gives a null one.
  const std::vector<QRect> placed = cells(width(), nullptr);
  return index < placed.size() ? placed[index] : QRect();
}

void AIEmptyGrid::place() {
  const std::vector<QRect> placed = cells(width(), nullptr);
  for (std::size_t i = 0; i < items_.size() && i < placed.size(); ++i) {
    QRect rect = placed[i];
    // The lift moves the card alone: at a lift of 2 it sits 2 px higher while its cell and its
    // neighbours stay put. Other items fail the cast and keep their cell.
    if (const auto* card = qobject_cast<const AIFeatureCard*>(items_[i]))
      rect.translate(0, -static_cast<int>(std::lround(card->lift())));
    items_[i]->setGeometry(rect);
  }
  // Until the layout gives the grid its width, it has none (a hidden widget's default size is not one).
  const int columns = columnsFor_(static_cast<int>(items_.size()), laidOut_ ? width() : 0);
  // Stored before the signal goes out, so a slot that reads columns() gets the new count; an
  // unchanged count emits nothing.
  if (columns != columns_) {
    columns_ = columns;
    emit columnsChanged(columns);
  }
}

void AIEmptyGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  laidOut_ = true;
  place();
}

// ---- empty state ---------------------------------------------------------------------------------

AIEmptyState::AIEmptyState(AIImageViewModel& model, ui::ColorScheme scheme, bool reduceMotion, QWidget* parent)
    : QWidget(parent), model_(&model), scheme_(scheme), reduceMotion_(reduceMotion) {
  openPicker_ = [this] {
    if (model_) openReferencePicker(*model_, this);
  };
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 16, 0, 12);
  root->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setSpacing(14);
  header->addWidget(new ui::LogoMark(48, this), 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  // The colour is a function that reads scheme_ when called, so setScheme() does not hand the
  // texts a new colour as it does with cards and chips.
  title_ = new AIWrappedText(
      key("desktop.aiimage.empty.title"), ui::uiFont(26, QFont::DemiBold),
      [this] { return aikit::primaryText(scheme_); }, 0, this);
  title_->setAccessibleName(title_->text());
  title_->setAccessibleDescription(QStringLiteral("heading"));
  subtitle_ = new AIWrappedText(
      key("desktop.aiimage.empty.sub"), ui::uiFont(14), [this] { return aikit::secondaryText(scheme_); }, 0, this);
  subtitle_->setAccessibleName(subtitle_->text());
  texts->addWidget(title_);
  texts->addWidget(subtitle_);
  header->addLayout(texts, 1);
  root->addLayout(header);

  // The changing part has a layout of its own, so clearBody() can empty it without touching the
  // header.
  body_ = new QVBoxLayout;
  body_->setContentsMargins(0, 0, 0, 0);
  body_->setSpacing(0);
  root->addLayout(body_);
  root->addStretch(1);

  connect(&model, &AIImageViewModel::changed, this, &AIEmptyState::follow);
  follow();
}

void AIEmptyState::setScheme(ui::ColorScheme scheme) {
  if (scheme == scheme_) return;
  scheme_ = scheme;
  for (auto& [id, card] : cardsById_) card->setScheme(scheme);
  for (AIExampleChip* chip : chips_) chip->setScheme(scheme);
  update();
}

std::vector<AIFeatureCard*> AIEmptyState::cards() const {
  std::vector<AIFeatureCard*> shown;
  // The map is sorted by id, so the display order comes from cardOrder_. at() throws for an
  // unknown id; the two must be changed together.
  for (const qint64 id : cardOrder_) shown.push_back(cardsById_.at(id));
  return shown;
}

// The gate comes first, then a consent that is still needed, and the sections show when neither
// applies. Cards and chips are synced on each change in that form, while the other two are built
// once when entered.
void AIEmptyState::follow() {
  if (!model_) return;
  Form wanted = Form::sections;
  if (gateKind(*model_))
    wanted = Form::header;
  else if (!consentInputs(*model_).prompt().as<AIConsentPrompt::NotNeeded>())
    wanted = Form::consent;
  // form_ has a value before anything was built, so formShown_ makes the first call build the body
  // even if the form already matches.
  if (wanted != form_ || !formShown_) showForm(wanted);
  if (form_ == Form::sections) syncSections();
}

void AIEmptyState::clearBody() {
  while (QLayoutItem* item = body_->takeAt(0)) {
    // takeAt() passes the layout item to the caller, so it is deleted here. The widget goes
    // through deleteLater() because this may run inside a signal from that very widget, for
    // instance when a click changed the model.
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  // Cards and chips are deleted along with the sections that hold them. A null pointer is what
  // tells syncSections() to build a section again.
  consent_ = nullptr;
  features_ = examples_ = nullptr;
  featuresLabel_ = examplesLabel_ = nullptr;
  featureGrid_ = exampleGrid_ = nullptr;
  cardsById_.clear();
  cardOrder_.clear();
  chips_.clear();
}

// Adds a widget for the consent form alone; the header form leaves the body empty, and for the
// sections follow() calls syncSections() right after this.
void AIEmptyState::showForm(Form form) {
  clearBody();
  form_ = form;
  formShown_ = true;
  if (form == Form::consent) {
    consent_ = new AIConsentPromptView(*model_, this);
    aiEntrance(consent_, reduceMotion_);
    body_->addWidget(consent_);
  }
  update();
}

void AIEmptyState::syncSections() {
  const std::vector<AITemplate> templates = visibleTemplates(*model_);
  const auto& catalog = model_->published().catalog;
  const std::vector<AIExample> examples = catalog ? catalog->examples : std::vector<AIExample>{};

  if (templates.empty() && features_) {
    body_->removeWidget(features_);
    features_->deleteLater();
    features_ = nullptr;
    featuresLabel_ = nullptr;
    featureGrid_ = nullptr;
    cardsById_.clear();
    cardOrder_.clear();
  } else if (!templates.empty() && !features_) {
    featuresLabel_ =
        new AISectionLabel(key("desktop.aiimage.empty.features"), key("desktop.aiimage.empty.featuresHint"));
    // The gap given to aiGridColumns() must equal the grid's own, or the count would be worked out
    // for a spacing that is not the one used.
    featureGrid_ = new AIEmptyGrid([](int count, double width) { return aiGridColumns(count, width, kFeatureSpacing); },
                                   kFeatureSpacing, kFeatureSpacing);
    connect(featureGrid_, &AIEmptyGrid::columnsChanged, this, [this](int columns) {
      if (columns != featureColumns_) featureColumns_ = columns;
      update();
    });
    features_ = new QWidget(this);
    auto* layout = new QVBoxLayout(features_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(padded(featuresLabel_, 20, 8, features_));
    layout->addWidget(featureGrid_);
    // Index 0 keeps the features above the examples even when the examples section was there
    // first.
    body_->insertWidget(0, features_);
  }
  if (features_) syncCards(templates);

  if (examples.empty() && examples_) {
    body_->removeWidget(examples_);
    examples_->deleteLater();
    examples_ = nullptr;
    examplesLabel_ = nullptr;
    exampleGrid_ = nullptr;
    chips_.clear();
  } else if (!examples.empty() && !examples_) {
    examplesLabel_ = new AISectionLabel(key("desktop.aiimage.empty.examples"), std::nullopt);
    exampleGrid_ = new AIEmptyGrid([](int, double) { return 2; }, kExampleSpacing, kExampleSpacing);
    examples_ = new QWidget(this);
    auto* layout = new QVBoxLayout(examples_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(padded(examplesLabel_, 20, 8, examples_));
    layout->addWidget(exampleGrid_);
    body_->addWidget(examples_);
  }
  if (examples_) syncChips(examples);
}

// Reuses cards by id. Each one found moves from cardsById_ to kept, so whatever remains in
// cardsById_ at the end has no template any more. With cards 1, 2, 3 and templates 3, 1, the card
// for 2 is deleted and the order becomes 3, 1.
void AIEmptyState::syncCards(const std::vector<AITemplate>& templates) {
  std::map<qint64, AIFeatureCard*> kept;
  std::vector<qint64> order;
  std::vector<QWidget*> items;
  for (const AITemplate& shown : templates) {
    if (kept.contains(shown.id)) continue;  // one card per id
    AIFeatureCard* card = nullptr;
    if (const auto found = cardsById_.find(shown.id); found != cardsById_.end()) {
      card = found->second;
      cardsById_.erase(found);
      card->setTemplate(shown);
    } else {
      card = new AIFeatureCard(shown, scheme_, featureGrid_);
      // A lifted card needs a new position from the grid and a repaint here, because its shadow is
      // painted by this widget and must follow.
      connect(card, &AIFeatureCard::liftChanged, this, [this] {
        if (featureGrid_) featureGrid_->place();
        update();
      });
      connect(card, &QAbstractButton::clicked, this, [this, card] {
        // The template is read at click time, so a reused card selects what setTemplate() gave it
        // last.
        if (model_) selectTemplate(*model_, card->featureTemplate(), false, openPicker_);
      });
    }
    kept.emplace(shown.id, card);
    order.push_back(shown.id);
    items.push_back(card);
  }
  for (auto& [id, gone] : cardsById_) gone->deleteLater();
  cardsById_ = std::move(kept);
  const bool same = order == cardOrder_;
  cardOrder_ = std::move(order);
  // With the same ids in the same order the grid keeps its items, as the cards already hold their
  // new templates.
  if (!same || featureGrid_->items().size() != items.size()) featureGrid_->setItems(std::move(items));
  featureColumns_ = featureGrid_->columns();
}

// Chips are matched by position, not by id: surplus ones go from the end, existing ones take the
// new text, and missing ones are added. Going from 3 examples to 2 deletes the last chip and
// rewrites the others in place.
void AIEmptyState::syncChips(const std::vector<AIExample>& examples) {
  bool changed = false;
  while (chips_.size() > examples.size()) {
    chips_.back()->deleteLater();
    chips_.pop_back();
    changed = true;
  }
  for (std::size_t i = 0; i < examples.size(); ++i) {
    if (i < chips_.size()) {
      chips_[i]->setExampleText(examples[i].text);
      continue;
    }
    auto* chip = new AIExampleChip(examples[i].text, scheme_, exampleGrid_);
    connect(chip, &QAbstractButton::clicked, this, [this, chip] {
      if (model_) useExample(*model_, chip->exampleText());
    });
    chips_.push_back(chip);
    changed = true;
  }
  // Needed after a removal too: until then the grid's list still points to chips that are about to
  // be deleted.
  if (changed) exampleGrid_->setItems({chips_.begin(), chips_.end()});
}

// A shadow reaches beyond its card, where the card's own painting would be clipped, so the parent
// paints it; children are drawn on top afterwards. mapTo() takes in the lift, as place() has
// already moved the card.
void AIEmptyState::paintEvent(QPaintEvent*) {
  if (!featureGrid_ || cardsById_.empty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  for (const auto& [id, card] : cardsById_) {
    if (!card->isVisible()) continue;
    card->paintShadow(p, QRectF(QRect(card->mapTo(this, QPoint(0, 0)), card->size())));
  }
}

// ---- drop overlay --------------------------------------------------------------------------------

qint64 aiDropOverlayLimit(const AIImageViewModel& model) {
  // The built-in limits without a configuration or without limits in it.
  return serviceLimits(model).maxRefs;
}

// One local file among the URLs is enough, whatever its type. Without one, raw image data in one
// of the three formats still passes, so an image dragged along with a remote URL is accepted for
// its data.
bool aiDropAcceptable(const QMimeData& data) {
  if (data.hasUrls())
    for (const QUrl& url : data.urls())
      if (url.isLocalFile()) return true;
  for (const char* type : {"image/png", "image/jpeg", "image/tiff"})
    if (data.hasFormat(QString::fromLatin1(type))) return true;
  return false;
}

AIDropOverlay::AIDropOverlay(ui::ColorScheme scheme, qint64 maxRefs, QWidget* parent)
    : QWidget(parent), scheme_(scheme), maxRefs_(maxRefs) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  // Both lines are painted, not held in labels, so the accessible name has to carry them. It
  // contains the limit, which is why setMaxRefs() sets it again.
  setAccessibleName(hint() + QLatin1Char(' ') + sub());
}

QString AIDropOverlay::hint() const { return key("desktop.aiimage.composer.dropHint"); }

QString AIDropOverlay::sub() const {
  return localizedString(QStringLiteral("desktop.aiimage.composer.dropSub"), {QString::number(maxRefs_)});
}

void AIDropOverlay::setMaxRefs(qint64 maxRefs) {
  if (maxRefs == maxRefs_) return;
  maxRefs_ = maxRefs;
  setAccessibleName(hint() + QLatin1Char(' ') + sub());
  update();
}

void AIDropOverlay::setScheme(ui::ColorScheme scheme) {
  scheme_ = scheme;
  update();
}

void AIDropOverlay::setOpacity(double opacity) {
  opacity_ = opacity;
  update();
}

void AIDropOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(opacity_);
  const QRectF panel = QRectF(rect()).adjusted(10, 10, -10, -10);
  if (panel.isEmpty()) return;
  const bool dark = scheme_ == ui::ColorScheme::dark;
  QPainterPath shape;
  shape.addRoundedRect(panel, 18, 18);
  p.fillPath(shape, dark ? aikit::hexAt("#131A24", 0.88) : aikit::hexAt("#EAF3FF", 0.86));
  QPen dash(aikit::linkBlue(scheme_), 2);
  dash.setDashPattern({3, 2});  // 6 on, 4 off at width 2
  dash.setMiterLimit(10);
  p.setPen(dash);
  p.setBrush(Qt::NoBrush);
  // The pen is 2 wide and centred on its path, so a 1 px inset, with the radius cut from 18 to 17,
  // keeps the dashes inside the filled panel.
  p.drawRoundedRect(panel.adjusted(1, 1, -1, -1), 17, 17);

  const QFont hintFont = ui::uiFont(16, QFont::DemiBold);
  const QFont subFont = ui::uiFont(12.5);
  const double hintHeight = QFontMetricsF(hintFont).height();
  const double subHeight = QFontMetricsF(subFont).height();
  // The block is centred as a whole: with text heights of 20 and 16 the total is 112, so the tile
  // starts 56 px above the panel's centre.
  const double total = 56 + 10 + hintHeight + 10 + subHeight;
  double y = panel.center().y() - total / 2;
  const QRectF tile(panel.center().x() - 28, y, 56, 56);
  ui::paintTokenShadow(p, tile, 16, ui::brandGlowShadow(), scheme_);
  QPainterPath tilePath;
  tilePath.addRoundedRect(tile, 16, 16);
  QLinearGradient gradient = ui::brandGradient();
  // In ObjectMode the gradient's coordinates run from 0 to 1 across the filled shape, so it fits
  // the tile wherever that lies.
  gradient.setCoordinateMode(QGradient::ObjectMode);
  p.fillPath(tilePath, gradient);
  ui::paintSymbol(p, QStringLiteral("photo.on.rectangle"), QRectF(tile.center() - QPointF(12, 12), QSizeF(24, 24)),
                  ui::onBrandColor());
  y += 56 + 10;
  p.setPen(aikit::linkBlue(scheme_));
  ui::drawOneLine(p, QRectF(panel.left() + 12, y, panel.width() - 24, hintHeight), hint(), hintFont, Qt::AlignCenter);
  y += hintHeight + 10;
  p.setPen(aikit::secondaryText(scheme_));
  ui::drawOneLine(p, QRectF(panel.left() + 12, y, panel.width() - 24, subHeight), sub(), subFont, Qt::AlignCenter);
}

// ---- drop target ---------------------------------------------------------------------------------

AIDropTarget::AIDropTarget(QWidget* target, AIImageViewModel& model)
    : QObject(target), target_(target), model_(&model) {
  target->setAcceptDrops(true);
  overlay_ = new AIDropOverlay(ui::currentScheme(), aiDropOverlayLimit(model), target);
  overlay_->hide();
  fade_.setDuration(140);
  fade_.setEasingCurve(aiEaseCurve());
  connect(&fade_, &QVariantAnimation::valueChanged, overlay_,
          [this](const QVariant& value) { overlay_->setOpacity(value.toDouble()); });
  connect(&fade_, &QVariantAnimation::finished, overlay_, [this] {
    // A fade in finishes here too, so the overlay is hidden only if it is no longer wanted.
    if (!wanted_) overlay_->hide();
  });
  // Drags reach the innermost widget that takes drops (the composer's input, say), so they are
  // looked at on their way to any widget inside the target; so is the target's resize.
  qApp->installEventFilter(this);
  connect(&model, &AIImageViewModel::changed, this, &AIDropTarget::follow);
}

AIDropTarget::~AIDropTarget() {
  if (qApp) qApp->removeEventFilter(this);
}

bool AIDropTarget::within(QObject* watched) const {
  auto* widget = qobject_cast<QWidget*>(watched);
  // isAncestorOf() holds just within one window, so a dialog opened from the target does not count
  // as part of it.
  return widget && target_ && (widget == target_ || target_->isAncestorOf(widget));
}

void AIDropTarget::setTargeted(bool targeted) {
  // Drag moves arrive in a stream; publishing only on a change spares the model's listeners a
  // signal for each. The overlay is not touched here but in follow().
  if (!model_ || model_->published().dropTargeted == targeted) return;
  model_->publish([&](AIImageViewModel::Published& state) { state.dropTargeted = targeted; });
}

void AIDropTarget::follow() {
  if (!model_ || !target_) return;
  const bool wanted = model_->published().dropTargeted && composerIsOpen(*model_);
  // Done before the early return, so a new limit reaches the overlay even while its visibility
  // stays the same.
  overlay_->setMaxRefs(aiDropOverlayLimit(*model_));
  if (wanted == wanted_) return;
  wanted_ = wanted;
  fade_.stop();
  // A fade turned round halfway continues from the opacity reached, say 0.4, instead of jumping to
  // 0 or 1.
  fade_.setStartValue(overlay_->isVisible() ? overlay_->opacity() : 0.0);
  fade_.setEndValue(wanted ? 1.0 : 0.0);
  if (wanted) {
    overlay_->setScheme(ui::currentScheme());
    overlay_->setGeometry(target_->rect());
    // Set before show(), so the overlay does not flash up at an opacity left from an earlier fade.
    overlay_->setOpacity(fade_.startValue().toDouble());
    overlay_->raise();
    overlay_->show();
  }
  fade_.start();
}

bool AIDropTarget::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == target_ && type == QEvent::Resize) {
    overlay_->setGeometry(target_->rect());
    return false;
  }
  // The filter sits on the application and sees the events of every object in it, so other types
  // leave before the ancestor check.
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::DragLeave && type != QEvent::Drop)
    return false;
  if (!model_ || !within(watched)) return false;
  switch (type) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (!drag->mimeData() || !aiDropAcceptable(*drag->mimeData())) return false;
      drag->setDropAction(Qt::CopyAction);
      drag->accept();
      ++leaves_;  // a leave just before (from one widget of the target to another) is void
      setTargeted(true);
      // Returning true keeps the event from the inner widget, such as a text input that would take
      // the drag for itself. Unacceptable data returned false above and reaches that widget as
      // usual.
      return true;
    }
    case QEvent::DragLeave: {
      // Moving between two widgets of the target sends a leave and then an enter at once.
      const quint64 mark = ++leaves_;
      // The check waits for the event loop. If a leave sets leaves_ to 5 and an enter follows at
      // once, the count is 6 when the timer fires, 5 no longer matches and the overlay stays. If
      // the drag has really left, it is still 5 and the target is cleared.
      QTimer::singleShot(0, this, [this, mark] {
        if (mark == leaves_) setTargeted(false);
      });
      return false;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      ++leaves_;
      // Cleared before the data is looked at, so the overlay fades whether or not the drop is
      // taken.
      setTargeted(false);
      if (!drop->mimeData() || !aiDropAcceptable(*drop->mimeData())) return false;
      if (acceptDrop(*model_, *drop->mimeData())) {
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
      } else {
        // A refused drop is marked as ignored for the drag's source but is still consumed here, so
        // the inner widget does not handle it a second time.
        drop->ignore();
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace kelvane
