/*
 * Draws and drives the first-run pages: a welcome page, a usage page and, when the extension is
 * present but disabled, a page with its status card. OnboardingView keeps the current step in
 * step_; moveTo changes it, rebuilds page and footer from scratch and cross-fades pictures of the
 * old and new page. A theme change takes the same rebuild path, because labels receive their
 * colours when they are created, while the custom-painted widgets look theirs up on each paint.
 * Skip, the last page's button and closing the window all end in OnboardingWindow::finish, which
 * reports once.
 */
#include "onboarding_view.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "buttons.h"
#include "card_parts.h"
#include "hover.h"
#include "l10n.h"
#include "logo.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"

namespace kelvane {
namespace {

using cards::ColorPair;
// The centre colour of the glow at the page's top edge; OnboardingView::paintEvent fades it to
// zero alpha.
constexpr ColorPair kTopGlow{"#2767D6", "#44B4DC", 0.12, 0.2};

QString text(const QString& key) { return l10n::localizedString(key); }
QString text(const char* key) { return text(QString::fromLatin1(key)); }

// A rounded square of the tile colour with a symbol in the brand gradient.
class IconTile : public QWidget {
 public:
  IconTile(QString symbol, double size, ui::ThemeWatcher* theme, QWidget* parent = nullptr)
      : QWidget(parent), symbol_(std::move(symbol)), size_(size), theme_(theme) {
    setFixedSize(static_cast<int>(size), static_cast<int>(size));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(0, 0, size_, size_), 0.3 * size_, 0.3 * size_);
    painter.fillPath(tile, cards::resolve(cards::kTileFill, theme_->scheme()));
    // The symbol takes 44% of the tile and is centred: a 38 tile gives a glyph of 16.72 with a
    // margin of 10.64 on each side.
    const double glyph = 0.44 * size_;
    ui::paintSymbol(painter, symbol_, QRectF((size_ - glyph) / 2, (size_ - glyph) / 2, glyph, glyph),
                    QBrush(ui::brandGradient()));
  }

 private:
  QString symbol_;
  double size_;
  ui::ThemeWatcher* theme_;
};

// One line of text filled with the brand gradient.
class GradientText : public QWidget {
 public:
  // The font is kept as a member instead of being set on the widget; sizeHint and paintEvent both
  // use it, so measured and drawn text agree.
  GradientText(QString text, QFont font, QWidget* parent = nullptr)
      : QWidget(parent), text_(std::move(text)), font_(std::move(font)) {
    setObjectName(QStringLiteral("gradientText"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    const QFontMetricsF metrics(font_);
    // Rounded up, with 2 pixels to spare in width, so that fractional advances do not cut off the
    // last glyph.
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))) + 2,
            static_cast<int>(std::ceil(metrics.height()))};
  }
  QString text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // addText places the baseline at the given point, so moving down by the ascent puts the top of
    // the line at the widget's top edge.
    path.addText(QPointF(0, QFontMetricsF(font_).ascent()), font_, text_);
    painter.fillPath(path, QBrush(ui::brandGradient()));
  }

 private:
  QString text_;
  QFont font_;
};

// The logo over a soft disc of the tile colour.
class LogoBadge : public QWidget {
 public:
  LogoBadge(ui::ThemeWatcher* theme, QWidget* parent = nullptr) : QWidget(parent), theme_(theme) {
    // The side is the 96 disc plus a blur of 6 at each edge. The 72 mark is centred in it by an
    // offset of (108 - 72) / 2 = 18.
    setFixedSize(108, 108);
    auto* mark = new ui::LogoMark(72, this);
    mark->setFixedSize(72, 72);
    mark->move(18, 18);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = cards::resolve(cards::kTileFill, theme_->scheme());
    // A 96 disc blurred by 6: solid to 42, gone by 54.
    QRadialGradient soft(QPointF(54, 54), 54);
    // The outer stop keeps the fill's own red, green and blue with alpha 0, so the edge fades out
    // without drifting towards another colour.
    QColor clear = fill;
    clear.setAlphaF(0);
    soft.setColorAt(0, fill);
    soft.setColorAt(42.0 / 54.0, fill);
    soft.setColorAt(1, clear);
    painter.setPen(Qt::NoPen);
    painter.setBrush(soft);
    painter.drawEllipse(QRectF(rect()));
  }

 private:
  ui::ThemeWatcher* theme_;
};

// A card of the card-surface colour with a hairline edge.
class SurfaceCard : public QWidget {
 public:
  SurfaceCard(ui::ThemeWatcher* theme, QWidget* parent = nullptr) : QWidget(parent), theme_(theme) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Inset by half a pixel so that the 1-wide outline, which straddles the path, stays wholly
    // inside the widget instead of being clipped to half its width.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(shape, cards::resolve(cards::kCardSurface, theme_->scheme()));
    painter.setPen(QPen(cards::resolve(cards::kHairline, theme_->scheme()), 1));
    painter.drawPath(shape);
  }

 private:
  ui::ThemeWatcher* theme_;
};

// The footer's page-coloured strip with a hairline along its top.
class Footer : public QWidget {
 public:
  Footer(ui::ThemeWatcher* theme, QWidget* parent = nullptr) : QWidget(parent), theme_(theme) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), cards::resolve(cards::kPage, theme_->scheme()));
    painter.fillRect(QRectF(0, 0, width(), 1), cards::resolve(cards::kHairline, theme_->scheme()));
  }

 private:
  ui::ThemeWatcher* theme_;
};

// Returns a holder without a parent; the layout the caller adds it to takes it over. The scheme's
// colours are fixed into the labels here, so a scheme change requires building the holder again.
QWidget* titleAndDetail(const QString& title, const QString& detail, int spacing, ui::ColorScheme scheme) {
  auto* holder = new QWidget;
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  layout->addWidget(cards::textLabel(title, 14, QFont::DemiBold, cards::resolve(cards::kPrimaryText, scheme), false));
  auto* detailLabel = cards::textLabel(detail, 13, QFont::Normal, cards::resolve(cards::kSecondaryText, scheme), true);
  detailLabel->setObjectName(QStringLiteral("detail"));
  layout->addWidget(detailLabel);
  return holder;
}

// Installs a vertical layout without margins on the holder, packing content at the top. Callers
// adjust the result where they need another alignment or margin.
QVBoxLayout* column(QWidget* holder, int spacing) {
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  layout->setAlignment(Qt::AlignTop);
  return layout;
}

}  // namespace

// ---- markers ----

OnboardingMarkers::OnboardingMarkers(int stepCount, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), stepCount_(stepCount), theme_(theme) {
  setObjectName(QStringLiteral("onboardingMarkers"));
  // Relies on stepCount_ being set in the initialiser list. The widget is not resized afterwards,
  // so the number of steps is fixed for its lifetime.
  setFixedSize(sizeHint());
}

QSize OnboardingMarkers::sizeHint() const {
  // Circle 26; before every later circle a connector 20 wide with the stack's spacing 8 each side.
  return {stepCount_ * 26 + (stepCount_ - 1) * (20 + 16), 26};
}

// Circles repeat every 62 pixels: they start at 0, 62 and 124, and the third ends at 150, the
// width sizeHint gives for three steps. Change the two together.
QRectF OnboardingMarkers::markerRect(int i) const { return {i * (26.0 + 36.0), 0, 26, 26}; }

void OnboardingMarkers::setStep(int step) {
  step_ = step;
  update();
}

void OnboardingMarkers::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ui::ColorScheme scheme = theme_->scheme();
  const QColor hairline = cards::resolve(cards::kHairline, scheme);
  for (int i = 0; i < stepCount_; ++i) {
    const QRectF circle = markerRect(i);
    if (i >= 1) {
      // For i = 1 the circle starts at 62, so the connector covers 34 to 54: 8 after the previous
      // circle's end at 26 and 8 before this one. Its height of 2 from y = 12 is centred in the
      // 26.
      const QRectF connector(circle.left() - 8 - 20, 12, 20, 2);
      painter.fillRect(connector, connectorFilled(i) ? QBrush(ui::brandGradient()) : QBrush(hairline));
    }
    if (markerFilled(i)) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(ui::brandGradient());
      painter.drawEllipse(circle);
    } else {
      painter.setBrush(Qt::NoBrush);
      painter.setPen(QPen(hairline, 1));
      // Only the unfilled circle has a pen, so only it is inset by half a line width; the filled
      // one uses the full 26.
      painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    painter.setPen(markerFilled(i) ? ui::onBrandColor() : cards::resolve(cards::kMutedText, scheme));
    painter.setFont(ui::uiFont(13, QFont::DemiBold, true));
    painter.drawText(circle, Qt::AlignCenter, QString::number(i + 1));
  }
}

// ---- transition ----

class OnboardingView::TransitionOverlay : public QWidget {
 public:
  TransitionOverlay(QPixmap from, QPixmap to, QWidget* parent)
      : QWidget(parent), from_(std::move(from)), to_(std::move(to)) {
    // Clicks pass through the pictures to the widgets beneath while the transition runs.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
  }
  // Expects t from 0 to 1, supplied by the view's transition_ animation; each change schedules a
  // repaint.
  void setProgress(double t) {
    t_ = t;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const double distance = width();
    painter.setOpacity(1.0 - t_);
    // Both pictures move left whichever way the user navigates. With a width of 720 and t = 0.25
    // the old page is at -180 with opacity 0.75 and the new one at 540 with opacity 0.25.
    painter.drawPixmap(QPointF(-distance * t_, 0), from_);
    painter.setOpacity(t_);
    painter.drawPixmap(QPointF(distance * (1.0 - t_), 0), to_);
  }

 private:
  QPixmap from_;
  QPixmap to_;
  double t_ = 0.0;
};

// ---- view ----

OnboardingView::OnboardingView(KVFinderExtensionStatus statusProvider, int initialStep, std::function<void()> onFinish,
                               FinderCardServices cardServices, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent),
      provider_(std::move(statusProvider)),
      onFinish_(std::move(onFinish)),
      cardServices_(std::move(cardServices)),
      theme_(theme ? theme : &ui::ThemeWatcher::shared()) {
  setObjectName(QStringLiteral("onboardingView"));
  // The extension is inside but not enabled; isEnabled is asked only when there is one.
  includesFinderStep_ =
      provider_.hasExtension && provider_.hasExtension() && provider_.isEnabled && !provider_.isEnabled();
  // Settled once, in the constructor: enabling the extension while the pages are open changes
  // neither the number of steps nor the text chosen by way2DetailKey.
  stepCount_ = includesFinderStep_ ? 3 : 2;
  // An out-of-range start is pulled in, not rejected: asking for step 2 when there are only two
  // steps opens step 1.
  step_ = std::clamp(initialStep, 0, stepCount_ - 1);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Header: the markers centred, skip over the trailing end.
  auto* header = new QWidget(this);
  auto* headerGrid = new QGridLayout(header);
  headerGrid->setContentsMargins(32, 24, 32, 8);
  markers_ = new OnboardingMarkers(stepCount_, theme_, header);
  markers_->setStep(step_);
  // Markers and skip button share grid cell 0,0, so the markers stay centred in the header
  // whatever the width of the translated skip text.
  headerGrid->addWidget(markers_, 0, 0, Qt::AlignCenter);
  auto* skip = new QPushButton(text("desktop.onboard.skip"), header);
  skip->setObjectName(QStringLiteral("skip"));
  skip->setFlat(true);
  skip->setFont(ui::uiFont(13));
  skip->setCursor(Qt::PointingHandCursor);
  ui::hoverable(skip, ui::KVHoverKind::clickable, 6, true);
  connect(skip, &QPushButton::clicked, this, [this] {
    if (onFinish_) onFinish_();
  });
  // Must be stored before the first buildFooter, which recolours the button through this pointer.
  // Unlike the footer's buttons it survives step changes.
  skip_ = skip;
  headerGrid->addWidget(skip, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
  outer->addWidget(header);

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("stepArea"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  auto* stage = new QWidget;
  stage->setAutoFillBackground(false);
  auto* stageLayout = new QHBoxLayout(stage);
  stageLayout->setContentsMargins(32, 24, 32, 24);
  column_ = new QWidget(stage);
  // The maximum keeps text lines short when the stage is wider; the page is laid out inside this
  // column, and the column is what moveTo hides during a transition.
  column_->setMaximumWidth(560);
  columnLayout_ = column(column_, 0);
  stageLayout->addWidget(column_);
  scroll_->setWidget(stage);
  // The page's colour and glow show through; setWidget turned the stage's own fill on.
  stage->setAutoFillBackground(false);
  outer->addWidget(scroll_, 1);

  footer_ = new Footer(theme_, this);
  footerLayout_ = new QHBoxLayout(footer_);
  footerLayout_->setContentsMargins(32, 16, 32, 16);
  outer->addWidget(footer_);

  transition_.setStartValue(0.0);
  transition_.setEndValue(1.0);
  transition_.setDuration(kTransitionMs);
  transition_.setEasingCurve(QEasingCurve::InOutCubic);
  connect(&transition_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    if (overlay_) overlay_->setProgress(value.toDouble());
  });
  // Runs only when the animation reaches its end. Dropping the opacity effect reveals the real
  // page at the moment the pictures go.
  connect(&transition_, &QVariantAnimation::finished, this, [this] {
    if (overlay_) overlay_->deleteLater();
    overlay_ = nullptr;
    column_->setGraphicsEffect(nullptr);
  });

  // Labels and skip text carry colours resolved for the old scheme, so page and footer are built
  // again for the same step. The page also returns to its top, since buildStep resets the scroll
  // bar.
  connect(theme_, &ui::ThemeWatcher::changed, this, [this] {
    buildStep();
    buildFooter();
    update();
  });
  buildStep();
  buildFooter();
}

// Both usage texts describe the same way of working; the "disabled" one is used exactly when the
// extra step follows, the "enabled" one also when there is no extension at all.
QString OnboardingView::way2DetailKey() const {
  return includesFinderStep_ ? QStringLiteral("desktop.onboard.way2DetailDisabled")
                             : QStringLiteral("desktop.onboard.way2DetailEnabled");
}

void OnboardingView::goBack() { moveTo(step_ - 1); }
void OnboardingView::goNext() { moveTo(step_ + 1); }

// Switches to the given step, ignoring the current one and any outside the range, so goBack on the
// first page and goNext on the last do nothing. The order matters: picture the old page, rebuild,
// lay out, picture the new page, then hide it under the overlay.
void OnboardingView::moveTo(int step) {
  if (step < 0 || step >= stepCount_ || step == step_) return;
  // stop() does not emit finished, so a transition cut short by a quick second click needs its
  // overlay and opacity effect removed here. A leftover effect would also make the next picture of
  // the page empty.
  transition_.stop();
  if (overlay_) overlay_->deleteLater();
  column_->setGraphicsEffect(nullptr);
  QWidget* viewport = scroll_->viewport();
  // Taken before buildStep removes the old page. A viewport that is not visible yields no picture,
  // and the step then changes without an overlay.
  const QPixmap from = viewport->isVisible() ? viewport->grab() : QPixmap();
  step_ = step;
  markers_->setStep(step_);
  buildStep();
  buildFooter();
  QPixmap to;
  if (viewport->isVisible()) {
    // A new page normally gets its geometry on a later turn of the event loop. Activating the
    // layout and delivering the pending layout requests now gives the picture below its final
    // positions.
    scroll_->widget()->layout()->activate();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    to = viewport->grab();
    // The real page stays invisible beneath the images until they have crossed.
    auto* hidden = new QGraphicsOpacityEffect(column_);
    hidden->setOpacity(0.0);
    // Installed only after the new page has been pictured, or the picture would be blank. The
    // column takes ownership of the effect, and setting nullptr later deletes it. Opacity is used
    // instead of hide() so that the layout stays as it is.
    column_->setGraphicsEffect(hidden);
    overlay_ = new TransitionOverlay(from, to, viewport);
    overlay_->setGeometry(viewport->rect());
    overlay_->show();
    overlay_->raise();
  }
  transition_.start();
}

// Replaces the column's content with a new page for step_ and scrolls to the top. Nothing entered
// or shown in the old page carries over; state that must last belongs in the view.
void OnboardingView::buildStep() {
  // The card leaves with its step; it stops its poll on the way out.
  cards::clearLayout(columnLayout_);
  // Cleared for every step; only finderStep sets it again, so it is null on the first two pages.
  card_ = nullptr;
  // Step 2 passes the range checks only when stepCount_ is 3, so finderStep is reached only if the
  // extra step was included.
  QWidget* page = step_ == 0 ? welcomeStep() : step_ == 1 ? usageStep() : finderStep();
  page->setObjectName(QStringLiteral("step%1").arg(std::min(step_, 2)));
  columnLayout_->addWidget(page);
  // Shown now, not on the next turn of the event loop: the transition takes its picture at once.
  page->show();
  page_ = page;
  scroll_->verticalScrollBar()->setValue(0);
}

// Builds the footer's buttons for step_: no back button on the first page, and a forward button
// that either advances or finishes. back_ is null when there is no such button.
void OnboardingView::buildFooter() {
  cards::clearLayout(footerLayout_);
  back_ = nullptr;
  if (step_ != 0) {
    auto* back = new ui::KVSecondaryButton({text("desktop.onboard.prev"), QStringLiteral("chevron.left"),
                                            ui::KVButtonRole::none, false, [this] { goBack(); }});
    back->setObjectName(QStringLiteral("back"));
    footerLayout_->addWidget(back);
    back_ = back;
  }
  footerLayout_->addStretch(1);
  // With two steps the usage page is last and gets the start button; with three it gets next, and
  // the status card's page gets start.
  const bool last = stepCount_ == step_ + 1;
  ui::KVPrimaryButton::Inputs inputs;
  if (last) {
    inputs = {text("desktop.onboard.start"), QStringLiteral("checkmark"), false, false, false, [this] {
                if (onFinish_) onFinish_();
              }};
  } else {
    inputs = {text("desktop.onboard.next"), QStringLiteral("chevron.right"), false, false, false, [this] { goNext(); }};
  }
  auto* forward = new ui::KVPrimaryButton(std::move(inputs));
  forward->setObjectName(last ? QStringLiteral("start") : QStringLiteral("next"));
  footerLayout_->addWidget(forward);
  forward_ = forward;

  // The skip text follows the scheme.
  QPalette palette = skip_->palette();
  palette.setColor(QPalette::ButtonText, cards::resolve(cards::kMutedText, theme_->scheme()));
  skip_->setPalette(palette);
}

QWidget* OnboardingView::welcomeStep() {
  const ui::ColorScheme scheme = theme_->scheme();
  auto* page = new QWidget;
  QVBoxLayout* layout = column(page, 20);

  auto* hero = new QWidget(page);
  auto* heroLayout = new QHBoxLayout(hero);
  heroLayout->setContentsMargins(0, 0, 0, 0);
  heroLayout->setSpacing(16);
  heroLayout->addWidget(new LogoBadge(theme_));
  auto* titles = new QWidget(hero);
  QVBoxLayout* titlesLayout = column(titles, 4);
  // Replaces the top alignment from column(), so that the title pair sits at mid-height beside the
  // 108-high badge.
  titlesLayout->setAlignment(Qt::AlignVCenter);
  titlesLayout->addWidget(cards::textLabel(text("desktop.onboard.welcomeTitle"), 30, QFont::Bold,
                                           cards::resolve(cards::kPrimaryText, scheme), false));
  titlesLayout->addWidget(new GradientText(text("desktop.onboard.welcomeSubtitle"), ui::uiFont(14, QFont::Medium)));
  heroLayout->addWidget(titles, 1);
  layout->addWidget(hero);

  auto* features = new QWidget(page);
  QVBoxLayout* featureLayout = column(features, 12);
  // Overrides the zero margins from column() to set the list 4 further below the hero row.
  featureLayout->setContentsMargins(0, 4, 0, 0);
  // Each row holds a symbol name, a title key and a detail key, in the order the loop reads them.
  const char* rows[3][3] = {
      {"bolt.fill", "desktop.onboard.feat1Title", "desktop.onboard.feat1Detail"},
      {"lock.shield.fill", "desktop.onboard.localImagesTitle", "desktop.onboard.localImagesDetail"},
      {"square.stack.3d.up.fill", "desktop.onboard.feat3Title", "desktop.onboard.feat3Detail"},
  };
  for (const auto& feature : rows) {
    auto* rowWidget = new QWidget(features);
    auto* rowLayout = new QHBoxLayout(rowWidget);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(12);
    rowLayout->addWidget(new IconTile(QString::fromLatin1(feature[0]), 38, theme_));
    rowLayout->addWidget(titleAndDetail(text(feature[1]), text(feature[2]), 2, scheme), 1);
    featureLayout->addWidget(rowWidget);
  }
  layout->addWidget(features);
  return page;
}

QWidget* OnboardingView::usageStep() {
  const ui::ColorScheme scheme = theme_->scheme();
  auto* page = new QWidget;
  QVBoxLayout* layout = column(page, 16);
  layout->addWidget(cards::textLabel(text("desktop.onboard.usageTitle"), 24, QFont::Bold,
                                     cards::resolve(cards::kPrimaryText, scheme), false));
  layout->addWidget(cards::textLabel(text("desktop.onboard.usageSubtitle"), 16, QFont::Normal,
                                     cards::resolve(cards::kSecondaryText, scheme), true));
  // Held as QString, unlike the feature rows on the welcome page, because the last detail key is
  // chosen at run time by way2DetailKey.
  const QString ways[2][3] = {
      {QStringLiteral("square.and.arrow.down.on.square"), QStringLiteral("desktop.onboard.way1Title"),
       QStringLiteral("desktop.onboard.way1Detail")},
      {QStringLiteral("cursorarrow.click.2"), QStringLiteral("desktop.onboard.way2Title"), way2DetailKey()},
  };
  for (int i = 0; i < 2; ++i) {
    auto* card = new SurfaceCard(theme_, page);
    card->setObjectName(QStringLiteral("way%1").arg(i + 1));
    auto* cardLayout = new QHBoxLayout(card);
    cardLayout->setContentsMargins(16, 16, 16, 16);
    cardLayout->setSpacing(12);
    cardLayout->addWidget(new IconTile(ways[i][0], 44, theme_), 0, Qt::AlignTop);
    cardLayout->addWidget(titleAndDetail(text(ways[i][1]), text(ways[i][2]), 3, scheme), 1);
    layout->addWidget(card);
  }
  return page;
}

QWidget* OnboardingView::finderStep() {
  const ui::ColorScheme scheme = theme_->scheme();
  auto* page = new QWidget;
  QVBoxLayout* layout = column(page, 16);
  layout->addWidget(cards::textLabel(text("desktop.onboard.finderStepTitle"), 24, QFont::Bold,
                                     cards::resolve(cards::kPrimaryText, scheme), false));
  layout->addWidget(cards::textLabel(text("desktop.onboard.finderStepSubtitle"), 16, QFont::Normal,
                                     cards::resolve(cards::kSecondaryText, scheme), true));
  // provider_ and cardServices_ are passed without being moved from, because returning to this
  // step or changing the theme builds another card from the same members.
  auto* card = new FinderExtensionStatusCard(provider_, false, cardServices_, theme_, page);
  layout->addWidget(card);
  card_ = card;
  return page;
}

// Paints the page colour and then the glow over it. The glow is centred on the top edge with a
// radius of 460, so only its lower half shows; the scroll area and its stage have no fill of their
// own and let it through.
void OnboardingView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ui::ColorScheme scheme = theme_->scheme();
  painter.fillRect(rect(), cards::resolve(cards::kPage, scheme));
  const QColor glow = cards::resolve(kTopGlow, scheme);
  QColor clear = glow;
  clear.setAlphaF(0);
  QRadialGradient radial(QPointF(width() / 2.0, 0), 460);
  radial.setColorAt(0, glow);
  radial.setColorAt(1, clear);
  painter.fillRect(rect(), radial);
}

// ---- window ----

OnboardingWindow::OnboardingWindow(KVFinderExtensionStatus statusProvider, int initialStep,
                                   std::function<void()> onFinish, FinderCardServices cardServices,
                                   ui::ThemeWatcher* theme)
    : onFinish_(std::move(onFinish)) {
  setObjectName(QStringLiteral("onboardingWindow"));
  setWindowTitle(text("desktop.welcome.windowTitle"));
  // Names only a title bar and a close button, in keeping with the fixed size set at the end of
  // this constructor.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new OnboardingView(
      std::move(statusProvider), initialStep, [this] { finish(); }, std::move(cardServices), theme, this);
  layout->addWidget(view_);
  setFixedSize(720, 560);
}

// Calls onFinish_ at most once. The flag is set before the call because the callback may close
// this window, which comes back here through closeEvent and must then do nothing.
void OnboardingWindow::finish() {
  if (finished_) return;
  finished_ = true;
  if (onFinish_) onFinish_();
}

// Closing from the title bar counts as finishing, just like skip or start. The event is accepted
// in every case, so the window cannot refuse to close.
void OnboardingWindow::closeEvent(QCloseEvent* event) {
  finish();
  event->accept();
}

}  // namespace kelvane
