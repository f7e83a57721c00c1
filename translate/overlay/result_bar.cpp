/*
 * Builds and paints the pill-shaped bar for a finished translation: a source/translation switch, a
 * target language chip, a divider and the copy, save and pin buttons. The controls keep no copy of
 * the translation state; they read the model when they paint or measure, and its changed signal
 * makes them do so again. Clicks on the switch go straight to the model, while the other buttons
 * and the language menu call the closures they were given. The chip is either the
 * TargetLanguageMenu made here or a widget passed in by the caller. Sizes come from the contents,
 * so the bar follows the length of its texts.
 */
#include "result_bar.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "color_value.h"
#include "hover.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"

namespace kelvane {
namespace {

using ui::ColorScheme;
using ui::KVColorValue;

// Chooses one of two colours by scheme. Both arguments are built on each call, and the scheme is
// fixed when a widget is created.
QColor pick(ColorScheme scheme, const KVColorValue& light, const KVColorValue& dark) {
  return (scheme == ColorScheme::dark ? dark : light).color();
}

QColor quietColor(ColorScheme scheme) {
  return pick(scheme, KVColorValue::hex("#5B6B82"), KVColorValue::hex("#A6B2C4"));
}

// A button that paints itself with `paint` and is `size` large.
class PaintedButton : public QAbstractButton {
 public:
  // Both closures are kept for the button's lifetime and run on later layouts and paints, so they
  // must capture by value or through guarded pointers.
  PaintedButton(std::function<QSize()> size, std::function<void(QPainter&, const QRectF&)> paint, QWidget* parent)
      : QAbstractButton(parent), size_(std::move(size)), paint_(std::move(paint)) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    // The pointing hand over the whole button, no highlight.
    ui::cursorTracking(this, Qt::PointingHandCursor);
  }
  // Measured anew on each request, so the size follows whatever the closure reads.
  QSize sizeHint() const override { return size_(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paint_(painter, QRectF(rect()));
  }

 private:
  std::function<QSize()> size_;
  std::function<void(QPainter&, const QRectF&)> paint_;
};

// Used for measuring and for painting alike; with two different fonts the title would no longer
// fit the width computed for it.
QFont segmentFont() { return ui::uiFont(12, QFont::DemiBold); }

// One half of the source/translation switch: 12 on each side of its title, 24 high, the brand
// gradient behind white text when selected.
QAbstractButton* segment(TranslateModel* model, ColorScheme scheme, const QString& key, bool translated,
                         QWidget* parent) {
  const QPointer<TranslateModel> watched(model);
  // The selection is asked of the model at each paint, so the two segments cannot both be on. Once
  // the model is gone, neither is.
  const auto selected = [watched, translated] { return watched && watched->showingTranslated() == translated; };
  auto* button = new PaintedButton(
      [key] {
        const QFontMetrics metrics(segmentFont());
        // A title 40 wide gives a segment of 64 by 24.
        return QSize(metrics.horizontalAdvance(l10n::localizedString(key)) + 24, 24);
      },
      [scheme, key, selected](QPainter& painter, const QRectF& rect) {
        const bool on = selected();
        if (on) {
          QPainterPath shape;
          shape.addRoundedRect(rect, 6, 6);
          painter.fillPath(shape, ui::brandGradient());
        }
        painter.setFont(segmentFont());
        painter.setPen(on ? QColor(Qt::white) : quietColor(scheme));
        painter.drawText(rect, Qt::AlignCenter, l10n::localizedString(key));
      },
      parent);
  button->setObjectName(translated ? QStringLiteral("translatedSegment") : QStringLiteral("sourceSegment"));
  // Its text is painted: screen readers get it as the button's name.
  button->setAccessibleName(l10n::localizedString(key));
  // Sets a definite value rather than toggling, so clicking the selected segment asks for the
  // state already shown. The button does not repaint itself for the new state; the bar does that
  // on the model's changed signal.
  QObject::connect(button, &QAbstractButton::clicked, button, [watched, translated] {
    if (watched) watched->setShowingTranslated(translated);
  });
  return button;
}

// A symbol button of the bar: 30 by 28, the whole frame clickable.
QAbstractButton* iconButton(const QString& symbol, const QString& tooltipKey, ColorScheme scheme,
                            std::function<void()> action, QWidget* parent) {
  auto* button = new PaintedButton([] { return QSize(30, 28); },
                                   [symbol, scheme](QPainter& painter, const QRectF& rect) {
                                     // The 14 by 14 glyph is centred: in a 30 by 28 frame the
                                     // centre is (15, 14), so it starts at (8, 7).
                                     const QRectF glyph(rect.center() - QPointF(7, 7), QSizeF(14, 14));
                                     ui::paintSymbol(painter, symbol, glyph, quietColor(scheme));
                                   },
                                   parent);
  button->setFixedSize(30, 28);
  // The symbol's name doubles as the object name, so changing the symbol also changes what
  // findChild lookups must ask for.
  button->setObjectName(symbol);
  button->setToolTip(l10n::localizedString(tooltipKey));
  button->setAccessibleName(l10n::localizedString(tooltipKey));
  // The action is moved into the connection and lives as long as the button. An empty one makes
  // the click do nothing.
  QObject::connect(button, &QAbstractButton::clicked, button, [action = std::move(action)] {
    if (action) action();
  });
  return button;
}

// The card and bar shadow: 12 of blur, 5 down.
void addShadow(QWidget* widget, ColorScheme scheme) {
  // A widget holds one graphics effect, and setting another deletes the first, so a widget given
  // this shadow cannot also carry an opacity effect. The shadow is cast by the widget together
  // with its children.
  auto* shadow = new QGraphicsDropShadowEffect(widget);
  shadow->setBlurRadius(12);
  shadow->setOffset(0, 5);
  shadow->setColor(pick(scheme, KVColorValue::hexOpacity("#1B2532", 0.14),
                        KVColorValue::namedOpacity(ui::KVNamedColorValue::black, 0.28)));
  widget->setGraphicsEffect(shadow);
}

// Shared by sizeHint and paintEvent of the language chip, which must measure the title alike.
QFont chipFont() { return ui::uiFont(12, QFont::DemiBold); }

// The rounded plate under the two segments.
class SegmentPlate : public QWidget {
 public:
  SegmentPlate(QColor color, QWidget* parent) : QWidget(parent), color_(color) {
    setAttribute(Qt::WA_TranslucentBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Radius 8 is the segments' 6 plus the 2 of margin around them, which keeps the inner and
    // outer corners concentric.
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, color_);
  }

 private:
  QColor color_;
};

}  // namespace

// The model may be null: the chip then shows an empty language name and opens an empty menu.
TargetLanguageMenu::TargetLanguageMenu(TranslateModel* model, ColorScheme scheme,
                                       std::function<void(const KVLanguage&)> onPick, std::function<void()> onManage,
                                       QWidget* parent)
    : QAbstractButton(parent),
      model_(model),
      scheme_(scheme),
      onPick_(std::move(onPick)),
      onManage_(std::move(onManage)) {
  setObjectName(QStringLiteral("targetLanguageMenu"));
  setFocusPolicy(Qt::NoFocus);
  setToolTip(l10n::localizedString(QStringLiteral("desktop.screenshot.translate.targetMenuTitle")));
  ui::cursorTracking(this, Qt::PointingHandCursor);
  connect(this, &QAbstractButton::clicked, this, &TargetLanguageMenu::popUp);
  if (model_)
    connect(model_, &TranslateModel::changed, this, [this] {
      // The title contains the target's name, so a new target can change the width. updateGeometry
      // makes the bar's layout ask for sizeHint again; update alone would repaint at the old
      // width.
      updateGeometry();
      update();
    });
}

QString TargetLanguageMenu::title() const {
  return l10n::localizedString(QStringLiteral("desktop.screenshot.translate.targetChip"),
                               {model_ ? model_->targetDisplayName() : QString()});
}

// A title 80 wide gives 12 + 80 + 4 + 8 + 12 = 116. paintEvent repeats the 4 and the 8, so the two
// must change together.
QSize TargetLanguageMenu::sizeHint() const {
  const QFontMetrics metrics(chipFont());
  // Title, 4 of spacing, the 8-wide chevron, 12 on each side.
  return QSize(12 + metrics.horizontalAdvance(title()) + 4 + 8 + 12, 28);
}

void TargetLanguageMenu::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds(rect());
  const double radius = bounds.height() / 2;
  QPainterPath capsule;
  capsule.addRoundedRect(bounds, radius, radius);
  painter.fillPath(capsule, pick(scheme_, KVColorValue::hex("#EAF3FF"), KVColorValue::hexOpacity("#44B4DC", 0.12)));
  const QFontMetrics metrics(chipFont());
  const int titleWidth = metrics.horizontalAdvance(title());
  // Centres title and chevron as one group. At a width of 116 and a title of 80, left is (116 -
  // 92) / 2 = 12 and the chevron runs from 96 to 104, leaving 12 on the right. Any extra width is
  // split evenly.
  const double left = (bounds.width() - (titleWidth + 4 + 8)) / 2;
  painter.setFont(chipFont());
  painter.setPen(pick(scheme_, KVColorValue::hex("#1B2532"), KVColorValue::hex("#EAF0F7")));
  painter.drawText(QRectF(left, 0, titleWidth, bounds.height()), Qt::AlignVCenter | Qt::AlignLeft, title());
  ui::paintSymbol(painter, QStringLiteral("chevron.down"), QRectF(left + titleWidth + 4, bounds.center().y() - 4, 8, 8),
                  pick(scheme_, KVColorValue::hex("#7C8AA0"), KVColorValue::hex("#7E8BA0")));
}

// Builds a fresh menu from the model's present languages, so it shows the state at the moment of
// opening and does not follow later changes. The caller decides when it is shown and deleted.
QMenu* TargetLanguageMenu::buildMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("targetLanguageMenuList"));
  if (!model_) return menu;
  // Split into two groups, each keeping the order in which the model lists its languages.
  QList<KVTranslateMenuLang> downloaded;
  QList<KVTranslateMenuLang> needsDownload;
  for (const KVTranslateMenuLang& entry : model_->menuLanguages())
    (entry.needsDownload ? needsDownload : downloaded).append(entry);
  const std::optional<KVLanguage>& target = model_->targetLanguage();
  // Entries are matched by the target's minimal identifier. Without a target, no entry is checked.
  const std::optional<QString> current = target ? std::optional(target->minimalIdentifier()) : std::nullopt;
  // The menu's handlers run later and reach the chip through this guarded pointer, so a chip
  // destroyed in the meantime is not touched.
  const QPointer<TargetLanguageMenu> self(this);
  // Adds one titled group, or nothing for an empty list, so no header stands alone. Capturing by
  // reference is fine for this lambda as it runs only inside buildMenu; the handlers it connects
  // outlive the call and capture by value.
  const auto section = [&](const QString& headerKey, const QList<KVTranslateMenuLang>& entries) {
    if (entries.isEmpty()) return;
    menu->addSection(l10n::localizedString(headerKey));
    for (const KVTranslateMenuLang& entry : entries) {
      QAction* item = menu->addAction(entry.displayName);
      item->setData(entry.id);
      item->setCheckable(true);
      // The state as the menu was built decides: only checking another language picks it.
      const bool wasOn = current && *current == entry.id;
      item->setChecked(wasOn);
      // The language is copied into the handler because the entry belongs to a local list that is
      // gone by the time the user chooses.
      connect(item, &QAction::triggered, menu, [self, item, wasOn, language = entry.language] {
        if (wasOn) {
          // A checkable entry turns itself off when chosen: the current target stays checked.
          item->setChecked(true);
          return;
        }
        if (self && self->onPick_) self->onPick_(language);
      });
    }
  };
  section(QStringLiteral("desktop.screenshot.translate.prep.menuDownloaded"), downloaded);
  section(QStringLiteral("desktop.screenshot.translate.prep.menuNeedsSystemDownload"), needsDownload);
  menu->addSeparator();
  QAction* manage =
      menu->addAction(l10n::localizedString(QStringLiteral("desktop.screenshot.translate.prep.menuManage")));
  manage->setObjectName(QStringLiteral("manageLanguages"));
  connect(manage, &QAction::triggered, menu, [self] {
    if (self && self->onManage_) self->onManage_();
  });
  return menu;
}

// Closes a menu that is still open before showing the new one.
void TargetLanguageMenu::popUp() {
  if (open_) open_->close();
  QMenu* menu = buildMenu(this);
  // popup returns at once, unlike exec, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  open_ = menu;
  // The menu's top left corner goes 4 below the chip's left edge: at (0, 32) for a chip 28 high.
  menu->popup(mapToGlobal(QPoint(0, height() + 4)));
}

// Lays out the row from left to right. A localChip passed in becomes the bar's child and is
// deleted with it; when it is null the bar makes its own language menu.
TranslateResultBar::TranslateResultBar(TranslateModel* model, ColorScheme scheme, TranslateResultActions actions,
                                       QWidget* localChip, QWidget* parent)
    : QWidget(parent), model_(model), scheme_(scheme) {
  setObjectName(QStringLiteral("translateResultBar"));
  setAttribute(Qt::WA_TranslucentBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(8);
  // Ties the bar's size to its contents, so it grows or shrinks when the chip's title changes.
  // Code outside cannot give it another size.
  row->setSizeConstraint(QLayout::SetFixedSize);

  // The switch: two segments 2 apart on a rounded plate.
  auto* plate = new SegmentPlate(pick(scheme, KVColorValue::hex("#EFF3F9"), KVColorValue::hex("#212C3A")), this);
  plate->setObjectName(QStringLiteral("segmentSwitch"));
  auto* segments = new QHBoxLayout(plate);
  // With 2 above and below, the plate is 24 + 4 = 28 high, the same as the icon buttons.
  segments->setContentsMargins(2, 2, 2, 2);
  segments->setSpacing(2);
  source_ = segment(model, scheme, QStringLiteral("desktop.screenshot.translate.original"), false, plate);
  translated_ = segment(model, scheme, QStringLiteral("desktop.screenshot.translate.translated"), true, plate);
  segments->addWidget(source_);
  segments->addWidget(translated_);
  row->addWidget(plate, 0, Qt::AlignVCenter);

  // With a local chip, the pickTarget and manageLanguages actions are not used by this bar, and
  // menu_ is not assigned. chip_ is set in both cases.
  if (localChip) {
    localChip->setParent(this);
    chip_ = localChip;
  } else {
    menu_ = new TargetLanguageMenu(model, scheme, actions.pickTarget, actions.manageLanguages, this);
    chip_ = menu_;
  }
  row->addWidget(chip_, 0, Qt::AlignVCenter);

  divider_ = new QWidget(this);
  divider_->setObjectName(QStringLiteral("divider"));
  divider_->setFixedSize(1, 22);
  divider_->setAutoFillBackground(true);
  QPalette palette = divider_->palette();
  palette.setColor(QPalette::Window, outlineColor(scheme));
  divider_->setPalette(palette);
  row->addWidget(divider_, 0, Qt::AlignVCenter);

  // actions is this constructor's own copy, so its closures can be moved out, each of them once.
  copy_ = iconButton(QStringLiteral("doc.on.doc"), QStringLiteral("desktop.screenshot.op.copy"), scheme,
                     std::move(actions.copy), this);
  save_ = iconButton(QStringLiteral("square.and.arrow.down"), QStringLiteral("desktop.screenshot.op.save"), scheme,
                     std::move(actions.save), this);
  pin_ = iconButton(QStringLiteral("pin"), QStringLiteral("desktop.screenshot.op.pin"), scheme, std::move(actions.pin),
                    this);
  for (QAbstractButton* button : {copy_, save_, pin_}) row->addWidget(button, 0, Qt::AlignVCenter);

  addShadow(this, scheme);
  // Segments redraw on the model's changes through the bar.
  if (model_)
    connect(model_, &TranslateModel::changed, this, [this] {
      // Repainting is enough here: a segment's size depends on its fixed title, not on the
      // selection. The language menu listens to the model by itself.
      source_->update();
      translated_->update();
    });
}

// Shared by the pill's outline and the divider, so both change together.
QColor TranslateResultBar::outlineColor(ColorScheme scheme) {
  return pick(scheme, KVColorValue::hex("#E9EEF5"), KVColorValue::white(0.94, 0.1));
}

// Slightly transparent in both schemes, so what lies beneath shows through faintly, such as the
// capture when the bar is placed inside the card.
QColor TranslateResultBar::fillColor(ColorScheme scheme) {
  return pick(scheme, KVColorValue::hexOpacity("#FFFFFF", 0.96), KVColorValue::hexOpacity("#131A24", 0.97));
}

void TranslateResultBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Inset by half a pixel so the 1-wide outline stays whole inside the widget. A bar 44 high gives
  // a pill of 43 with a radius of 21.5, which makes the ends full half circles.
  const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = pill.height() / 2;
  QPainterPath shape;
  shape.addRoundedRect(pill, radius, radius);
  painter.fillPath(shape, fillColor(scheme_));
  painter.setPen(QPen(outlineColor(scheme_), 1));
  painter.drawPath(shape);
}

}  // namespace kelvane
