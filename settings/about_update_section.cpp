/*
 * Turns a snapshot of the updater into widgets and throws them away when a compared part of the
 * snapshot changes. The updater's changed signal leads to a fresh AboutUpdateState, then
 * present(), which compares it with the shown state and, on a difference, has rebuild() make a new
 * body. The choice of tile, glyph, texts and action is made apart from the widgets in
 * aboutPhaseRow(), so it can be checked without drawing. Controls call back into the updater and
 * never alter the shown state themselves. Colours are looked up while painting, so a theme change
 * needs only a repaint.
 */
#include "about_update_section.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

#include "buttons.h"
#include "formatters.h"
#include "hover.h"
#include "l10n.h"
#include "painted_widget.h"
#include "pane_parts.h"
#include "shadow.h"
#include "spring.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"

namespace kelvane {

namespace {

using Kind = KVUpdatePhase::Kind;
using panes::ColorPair;
using panes::colour;
using panes::PaneText;

// The key goes through fromLatin1, so it must be plain Latin-1 text; the keys used here are ASCII.
QString textOf(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

constexpr ColorPair kPausedFill{"#FFFFFF", "#131A24", 0.5, 0.35};
constexpr ColorPair kSuccessAccent{"#13784F", "#6FE6C0"};
constexpr ColorPair kSuccessTile{"#E5F7EF", "#34D6A0", 1.0, 0.14};
constexpr ColorPair kSuccessStroke{"#1FAE76", "#34D6A0", 0.22, 0.22};

// A rounded panel of the section: its fill, its outline, radius 14.
class SectionCard : public QWidget {
 public:
  // The theme pointer is kept, not owned, and must outlive the card; the section passes its own
  // resolved watcher to each card and tile.
  SectionCard(ColorPair fill, ColorPair stroke, ui::ThemeWatcher* theme, QWidget* parent)
      : QWidget(parent), fill_(fill), stroke_(stroke), theme_(theme) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour(theme_, fill_));
    p.setPen(QPen(colour(theme_, stroke_), 1));
    // A one-pixel pen is centred on its path, so the half-pixel inset keeps the stroke inside the
    // widget: at width 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to 100. Without
    // it the outer half of the line would be cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
  }

 private:
  ColorPair fill_;
  ColorPair stroke_;
  ui::ThemeWatcher* theme_;
};

// A square tile holding a symbol or, for work in progress, a turning spinner.
class GlyphTile : public QWidget {
 public:
  // The tiles are built with positional braces, so the order of these fields matters: side,
  // radius, fill, symbol, symbol size, ink.
  struct Look {
    int side;
    double radius;
    std::optional<ColorPair> fill;  // none: plain white in both schemes
    QString symbol;                 // empty: the spinner
    double symbolSize;
    ColorPair ink;
  };
  GlyphTile(Look look, ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), look_(look), theme_(theme) {
    setFixedSize(look_.side, look_.side);
    if (look_.symbol.isEmpty() && !theme_->reduceMotion()) {
      spin_.setStartValue(0.0);
      spin_.setEndValue(360.0);
      spin_.setDuration(900);
      // A loop count of -1 runs until the animation is destroyed; it is a member, so it ends with
      // the tile when the body is replaced.
      spin_.setLoopCount(-1);
      // update() is overloaded, so qOverload<> picks the one without arguments; the new angle is
      // not passed along but read from spin_ in paintEvent.
      connect(&spin_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
      spin_.start();
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), look_.radius, look_.radius);
    p.fillPath(shape, look_.fill ? colour(theme_, *look_.fill) : QColor(Qt::white));
    // The spinner has a fixed side of 14 and ignores symbolSize. The glyph is centred: in a tile
    // of 30 a side of 14 leaves (30 - 14) / 2 = 8 on each edge.
    const double s = look_.symbol.isEmpty() ? 14 : look_.symbolSize;
    const QRectF glyph((width() - s) / 2, (height() - s) / 2, s, s);
    if (look_.symbol.isEmpty())
      ui::paintSpinner(p, glyph, colour(theme_, look_.ink), spin_.currentValue().toDouble());
    else
      ui::paintSymbol(p, look_.symbol, glyph, colour(theme_, look_.ink));
  }

 private:
  Look look_;
  ui::ThemeWatcher* theme_;
  QVariantAnimation spin_;
};

// Creating the layout with an owner installs it there, so the owner must not have a layout yet.
QHBoxLayout* paddedRow(QWidget* owner, int spacing, int horizontal, int vertical) {
  auto* row = new QHBoxLayout(owner);
  row->setContentsMargins(horizontal, vertical, horizontal, vertical);
  row->setSpacing(spacing);
  return row;
}

// A column of two texts: a title over a wrapping detail.
QVBoxLayout* textColumn(int spacing) {
  // The column has no parent here: the caller must add it to another layout, which then owns it.
  // Its texts are given their parent widget explicitly.
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);
  return column;
}

// A secondary button that shows but never takes a click.
ui::KVSecondaryButton* inertButton(const QString& title, std::optional<QString> symbol, double opacity,
                                   QWidget* parent) {
  // Disabling stops both mouse and keyboard activation; the mouse attribute also lets pointer
  // events pass to the widget underneath. The button takes ownership of the opacity effect, which
  // fades its title and symbol together.
  auto* button = new ui::KVSecondaryButton({.title = title, .systemImage = std::move(symbol)}, parent);
  button->setEnabled(false);
  button->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* effect = new QGraphicsOpacityEffect(button);
  effect->setOpacity(opacity);
  button->setGraphicsEffect(effect);
  return button;
}

}  // namespace

// The values are listed by position and must stay in the order in which AboutUpdateState declares
// its fields. The result is a snapshot, which lets present() compare the old state with the new
// one after the updater has moved on.
AboutUpdateState AboutUpdateState::of(const KVUpdaterService& updater) {
  return {updater.offlineMode(),
          updater.phase(),
          updater.manifest(),
          updater.lastCheck(),
          updater.autoCheckEnabled(),
          updater.statusText(),
          updater.driver().installPlace()};
}

QString aboutVersionLabel(const std::optional<KVUpdateManifest>& manifest) {
  if (!manifest || manifest->version.isEmpty()) return textOf("desktop.update.newVersionFallback");
  return displayVersion(manifest->version);
}

QString aboutLastCheckText(const std::optional<WallTime>& lastCheck) {
  if (!lastCheck) return textOf("desktop.about.neverChecked");
  // fromMSecsSinceEpoch counts milliseconds from the Unix epoch, so WallTime has to share that
  // epoch; the cast drops any finer fraction.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(lastCheck->time_since_epoch()).count();
  return l10n::localizedString(QStringLiteral("desktop.about.lastCheck"),
                               {ui::formatDateTime(QDateTime::fromMSecsSinceEpoch(ms))});
}

// Depends on nothing but its argument and the localised texts. The title is the updater's status
// text in every case; the kind of phase decides the tile, glyph, detail and action.
AboutPhaseRow aboutPhaseRow(const AboutUpdateState& state) {
  using T = AboutPhaseRow::Tile;
  using G = AboutPhaseRow::Glyph;
  using A = AboutPhaseRow::Action;
  const QString lastCheck = aboutLastCheckText(state.lastCheck);
  switch (state.phase.kind) {
    case Kind::found:
      // The size comes from the manifest carried by the phase, while the ready card takes its
      // version from the state's separate manifest.
      return {T::brand, G::sparkles, state.statusText,
              l10n::localizedString(QStringLiteral("desktop.about.foundDesc"),
                                    {ui::formatByteCount(state.phase.manifest.size)}),
              A::viewAndUpdate};
    case Kind::checking: return {T::brand, G::spinner, state.statusText, textOf("desktop.about.checkingDesc"), A::busy};
    // Both steps show the same detail and a busy control, so only the status text can tell them
    // apart.
    case Kind::downloading:
    case Kind::verifying:
      return {T::brand, G::spinner, state.statusText, textOf("desktop.about.downloadingDesc"), A::busy};
    case Kind::readyToInstall:
      return {T::success, G::checkmark, state.statusText, textOf("desktop.about.readyDesc"), A::restart};
    case Kind::upToDate: return {T::success, G::checkmark, state.statusText, lastCheck, A::check};
    // A failure looks like the idle row and offers a new check; what went wrong can show only
    // through the status text.
    case Kind::idle:
    case Kind::failedDownload:
    case Kind::failedVerify:
    case Kind::failedApplyReverted: return {T::neutral, G::circlepath, state.statusText, lastCheck, A::check};
    case Kind::selfUpdateUnavailable: {
      // An origin other than the build tree or a package manager falls to the last text, so a
      // newly added origin would get that one too.
      const char* where = state.place.origin == KVInstallOrigin::buildTree        ? "desktop.about.selfBuildTreeDesc"
                          : state.place.origin == KVInstallOrigin::packageManager ? "desktop.about.selfPackageDesc"
                                                                                  : "desktop.about.selfElsewhereDesc";
      return {T::neutral, G::info, state.statusText, textOf(where), A::howToUpdate};
    }
  }
  // The switch has no default, so a compiler that checks enum switches can point out a new kind
  // that lacks a case. A kind without a case ends here and is shown like idle.
  return {T::neutral, G::circlepath, state.statusText, lastCheck, A::check};
}

// ---- BrandCapsule

BrandCapsule::BrandCapsule(QString title, std::optional<QString> symbol, double fontSize, int height, bool glow,
                           ui::ThemeWatcher* theme, QWidget* parent)
    : QAbstractButton(parent),
      symbol_(std::move(symbol)),
      fontSize_(fontSize),
      height_(height),
      glow_(glow),
      theme_(&panes::themeOf(theme)) {
  // The title is moved into the button first, so the accessible name must be read back through
  // text(); the parameter is no longer usable.
  setText(std::move(title));
  setAccessibleName(text());
  setAttribute(Qt::WA_TranslucentBackground);
  // A widget cannot paint outside its own rectangle, so the glow gets its room as contents
  // margins. sizeHint() adds these margins and capsuleRect() takes them off again, which keeps the
  // capsule itself at height_.
  if (glow_) setContentsMargins(ui::shadowMargins(ui::brandGlowShadow()));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  ui::hoverable(this, ui::KVHoverKind::clickable, 9999, false);
}

QSize BrandCapsule::sizeHint() const {
  // The 32 gives 16 on either side of the centred content, and a symbol adds its 13 plus a gap of
  // 4. A text 80.4 wide with a symbol needs 80.4 + 32 + 17 = 129.4, rounded up to 130 before the
  // margins. paintEvent() uses the same font, 13 and 4, so change them together.
  double width = ui::textWidth(text(), ui::uiFont(fontSize_, QFont::DemiBold)) + 32;
  if (symbol_) width += 13 + 4;
  const QMargins m = contentsMargins();
  return {static_cast<int>(std::ceil(width)) + m.left() + m.right(), height_ + m.top() + m.bottom()};
}

QRectF BrandCapsule::capsuleRect() const { return QRectF(contentsRect()); }

void BrandCapsule::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF shape = capsuleRect();
  const double radius = shape.height() / 2;
  // The shadow is painted before the fill so that the capsule covers the part beneath it.
  if (glow_) ui::paintTokenShadow(p, shape, radius, ui::brandGlowShadow(), theme_->scheme());
  QPainterPath path;
  path.addRoundedRect(shape, radius, radius);
  p.fillPath(path, ui::brandGradient());
  const QFont font = ui::uiFont(fontSize_, QFont::DemiBold);
  const double textWidth = ui::textWidth(text(), font);
  const double total = textWidth + (symbol_ ? 13 + 4 : 0);
  // Symbol, gap and text are centred as one block: with a text 80.4 wide the block is 97.4, so it
  // starts 48.7 left of the centre and the text follows 17 after that.
  double x = shape.center().x() - total / 2;
  if (symbol_) {
    ui::paintSymbol(p, *symbol_, QRectF(x, shape.center().y() - 6.5, 13, 13), ui::onBrandColor());
    x += 13 + 4;
  }
  p.setPen(ui::onBrandColor());
  p.setFont(font);
  // The extra pixel of width is slack, so that a slightly short measurement does not clip the last
  // letter.
  p.drawText(QRectF(x, shape.top(), textWidth + 1, shape.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---- KVAboutUpdateSection

KVAboutUpdateSection::KVAboutUpdateSection(KVUpdaterService* updater, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), updater_(updater), theme_(&panes::themeOf(theme)) {
  setObjectName(QStringLiteral("aboutUpdateSection"));
  ui::appSpringAnimation().applyTo(heightAnimation_);
  connect(&heightAnimation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { setMaximumHeight(value.toInt()); });
  // The spring works by capping the maximum height, so the cap has to be lifted at the end;
  // otherwise the section could not grow later, for instance when a narrower window wraps the
  // texts onto more lines.
  connect(&heightAnimation_, &QVariantAnimation::finished, this, [this] { setMaximumHeight(QWIDGETSIZE_MAX); });
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  if (updater_) {
    connect(updater_, &KVUpdaterService::changed, this, [this] {
      // updater_ is a QPointer that turns null once the updater is destroyed. The callbacks here
      // and in the controls therefore test it when they run and do nothing without it.
      if (updater_) present(AboutUpdateState::of(*updater_));
    });
    present(AboutUpdateState::of(*updater_));
  } else {
    // Without an updater the default state is drawn; its controls are present, but their callbacks
    // do nothing.
    present({});
  }
  connect(theme_, &ui::ThemeWatcher::changed, this, [this] {
    // findChildren searches all levels, so the cards, tiles and capsules inside the body repaint
    // with the new colours without a rebuild.
    for (QWidget* child : findChildren<QWidget*>()) child->update();
  });
}

void KVAboutUpdateSection::present(const AboutUpdateState& state) {
  // Download progress alone changes nothing on show.
  const bool same = body_ && state.offlineMode == state_.offlineMode && state.phase.kind == state_.phase.kind &&
                    state.phase.manifest == state_.phase.manifest && state.manifest == state_.manifest &&
                    state.lastCheck == state_.lastCheck && state.autoCheckEnabled == state_.autoCheckEnabled &&
                    state.statusText == state_.statusText;
  const auto ready = [](const AboutUpdateState& s) { return s.phase.kind == Kind::readyToInstall; };
  // Must be worked out before state_ is overwritten. Only a switch of offline mode or the ready
  // card coming or going counts: going from found to downloading rebuilds without a spring, from
  // verifying to ready with one. The first build has no earlier height to start from.
  const bool reshaped = body_ && (state.offlineMode != state_.offlineMode || ready(state) != ready(state_));
  const int before = height();
  // Stored even when nothing visible changed, so that shownState() still returns the latest state,
  // download progress included.
  state_ = state;
  if (same) return;
  rebuild();
  if (reshaped && isVisible() && !theme_->reduceMotion()) animateHeight(before);
}

void KVAboutUpdateSection::animateHeight(int from) {
  // A change may arrive while the previous spring is running; it is stopped so that the new start
  // and end values begin a fresh run.
  heightAnimation_.stop();
  // The wrapping texts make the needed height depend on the width. heightForWidth() returns -1 for
  // a widget without such a dependence, and then the size hint is used.
  const int to = body_->heightForWidth(width()) > 0 ? body_->heightForWidth(width()) : body_->sizeHint().height();
  heightAnimation_.setStartValue(from);
  heightAnimation_.setEndValue(to);
  // The cap is set at once, so the new body is not shown at its full height before the first
  // animation value arrives.
  setMaximumHeight(from);
  heightAnimation_.start();
}

std::vector<BrandCapsule*> KVAboutUpdateSection::restartCapsules() const { return restarts_; }

void KVAboutUpdateSection::restartToInstall() {
  if (updater_) updater_->driver().applyAndRelaunch();
}

void KVAboutUpdateSection::rebuild() {
  // The control that asked for this change may still be running its click: the old body goes
  // from the event loop.
  if (body_) {
    // Hiding takes the old body out of the layout's space right away, so the old and new contents
    // do not stand together until the deletion happens.
    body_->hide();
    body_->deleteLater();
  }
  // These pointers refer to children of the old body. All are cleared first because each branch
  // below sets only some of them, and the accessors promise null for what is not on show.
  notice_ = silentCard_ = statusCard_ = nullptr;
  row_.reset();
  action_ = nullptr;
  restarts_.clear();
  autoSwitch_ = nullptr;
  pausedCheck_ = nullptr;

  body_ = new QWidget(this);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  if (state_.offlineMode) {
    notice_ = buildNotice(body_);
    column->addWidget(notice_);
  } else {
    // The ready card is built before the status card, and both append their restart capsule to
    // restarts_; this order gives the top-to-bottom order that restartCapsules() promises.
    if (state_.phase.kind == Kind::readyToInstall) {
      silentCard_ = buildSilentCard(body_);
      column->addWidget(silentCard_);
    }
    statusCard_ = buildStatusCard(body_);
    column->addWidget(statusCard_);
  }
  layout_->addWidget(body_);
}

QWidget* KVAboutUpdateSection::buildNotice(QWidget* parent) {
  auto* notice = new QWidget(parent);
  notice->setObjectName(QStringLiteral("offlineUpdateNotice"));
  auto* column = new QVBoxLayout(notice);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  auto* offline = new SectionCard(panes::kCardFill, panes::kHairline, theme_, notice);
  auto* offlineRow = paddedRow(offline, 12, 16, 16);
  offlineRow->addWidget(
      new GlyphTile({34, 10, panes::kNeutralTile, QStringLiteral("wifi.slash"), 17, panes::kSecondaryInk}, theme_,
                    offline),
      0, Qt::AlignTop);
  auto* offlineText = textColumn(3);
  offlineText->addWidget(
      new PaneText(textOf("desktop.about.offlineOnTitle"), 14, QFont::Bold, panes::kInk, false, theme_, offline));
  offlineText->addWidget(new PaneText(textOf("desktop.about.offlineOnBody"), 12, QFont::Normal, panes::kSecondaryInk,
                                      true, theme_, offline));
  offlineRow->addLayout(offlineText, 1);
  offlineRow->addSpacing(8);
  const QString badgeText = textOf("desktop.about.offlineBadge");
  const QFont badgeFont = ui::uiFont(12, QFont::DemiBold);
  // The size is fixed from the text when the badge is made: a width of 41.3 rounds up to 42 and
  // gains 16, giving 58 by 20. The colours are read through the section's theme at each paint, so
  // they follow a theme change.
  auto* badge = new ui::PaintedWidget(
      QSize(static_cast<int>(std::ceil(ui::textWidth(badgeText, badgeFont))) + 16, 20),
      [this, badgeText, badgeFont](QPainter& p, const QRectF& r) {
        QPainterPath capsule;
        capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
        p.fillPath(capsule, colour(theme_, panes::kNeutralTile));
        p.setPen(colour(theme_, panes::kSecondaryInk));
        p.setFont(badgeFont);
        p.drawText(r, Qt::AlignCenter, badgeText);
      },
      offline);
  badge->setObjectName(QStringLiteral("offlineBadge"));
  // The text is only painted, so it must be given separately for screen readers.
  badge->setAccessibleName(badgeText);
  offlineRow->addWidget(badge, 0, Qt::AlignTop);
  column->addWidget(offline);

  auto* paused = new SectionCard(kPausedFill, panes::kHairline, theme_, notice);
  auto* pausedRow = paddedRow(paused, 12, 16, 16);
  pausedRow->addWidget(
      new GlyphTile({30, 9, panes::kNeutralTile, QStringLiteral("arrow.triangle.2.circlepath"), 14, panes::kMutedInk},
                    theme_, paused),
      0, Qt::AlignTop);
  auto* pausedText = textColumn(2);
  pausedText->addWidget(new PaneText(textOf("desktop.about.checkPausedTitle"), 14, QFont::DemiBold,
                                     panes::kSecondaryInk, false, theme_, paused));
  pausedText->addWidget(
      new PaneText(textOf("desktop.about.checkPausedBody"), 12, QFont::Normal, panes::kMutedInk, true, theme_, paused));
  pausedRow->addLayout(pausedText, 1);
  pausedRow->addSpacing(8);
  pausedCheck_ = inertButton(textOf("desktop.about.checkUpdate"), std::nullopt, 0.5, paused);
  pausedRow->addWidget(pausedCheck_, 0, Qt::AlignTop);
  column->addWidget(paused);

  column->addWidget(new PaneText(textOf("desktop.about.offlineGraceNote"), 12, QFont::Normal, panes::kMutedInk, true,
                                 theme_, notice));
  return notice;
}

QWidget* KVAboutUpdateSection::buildSilentCard(QWidget* parent) {
  const QString title =
      l10n::localizedString(QStringLiteral("desktop.about.silentReadyTitle"), {aboutVersionLabel(state_.manifest)});
  auto* card = new SectionCard(kSuccessTile, kSuccessStroke, theme_, parent);
  card->setObjectName(QStringLiteral("silentReadyCard"));
  card->setAccessibleName(title);
  auto* row = paddedRow(card, 12, 16, 12);
  // No fill means the white tile, which sets the checkmark apart from the card's own success fill.
  row->addWidget(new GlyphTile({30, 9, std::nullopt, QStringLiteral("checkmark"), 15, kSuccessAccent}, theme_, card));
  auto* lines = textColumn(2);
  lines->addWidget(new PaneText(title, 13, QFont::DemiBold, kSuccessAccent, false, theme_, card));
  lines->addWidget(new PaneText(textOf("desktop.about.silentReadyBody"), 12, QFont::Normal, panes::kSecondaryInk, true,
                                theme_, card));
  row->addLayout(lines, 1);
  row->addSpacing(8);
  auto* restart = new BrandCapsule(textOf("desktop.about.restartNow"), std::nullopt, 13, 32, false, theme_, card);
  connect(restart, &QAbstractButton::clicked, this, &KVAboutUpdateSection::restartToInstall);
  row->addWidget(restart);
  restarts_.push_back(restart);
  return card;
}

QWidget* KVAboutUpdateSection::buildStatusCard(QWidget* parent) {
  using T = AboutPhaseRow::Tile;
  using G = AboutPhaseRow::Glyph;
  using A = AboutPhaseRow::Action;
  const AboutPhaseRow row = aboutPhaseRow(state_);
  // Kept so that phaseRow() reports exactly the row drawn below.
  row_ = row;
  auto* card = new SectionCard(panes::kCardFill, panes::kHairline, theme_, parent);
  card->setObjectName(QStringLiteral("updateStatusCard"));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* top = new QWidget(card);
  auto* topColumn = new QVBoxLayout(top);
  topColumn->setContentsMargins(16, 16, 16, 16);
  topColumn->setSpacing(8);
  topColumn->addWidget(
      new PaneText(textOf("desktop.about.softwareUpdate"), 12, QFont::DemiBold, panes::kMutedInk, false, theme_, top));
  auto* phase = new QHBoxLayout;
  phase->setSpacing(12);
  const ColorPair fill = row.tile == T::brand     ? panes::kBrandTile
                         : row.tile == T::success ? kSuccessTile
                                                  : panes::kNeutralTile;
  // The look starts as the spinner: an empty symbol is what makes GlyphTile draw one. The other
  // cases set a symbol and change size or ink only where they differ from 15 and the brand colour.
  GlyphTile::Look look{30, 9, fill, QString(), 15, panes::kBrand};
  switch (row.glyph) {
    case G::sparkles: look.symbol = QStringLiteral("sparkles"); break;
    case G::spinner: break;
    case G::checkmark:
      look.symbol = QStringLiteral("checkmark");
      look.ink = kSuccessAccent;
      break;
    case G::circlepath:
      look.symbol = QStringLiteral("arrow.triangle.2.circlepath");
      look.symbolSize = 14;
      look.ink = panes::kSecondaryInk;
      break;
    case G::info:
      look.symbol = QStringLiteral("info.circle");
      look.ink = panes::kSecondaryInk;
      break;
  }
  phase->addWidget(new GlyphTile(look, theme_, top));
  auto* lines = textColumn(2);
  auto* title = new PaneText(row.title, 14, QFont::DemiBold, panes::kInk, false, theme_, top);
  title->setObjectName(QStringLiteral("phaseTitle"));
  auto* detail = new PaneText(row.detail, 12, QFont::Normal, panes::kMutedInk, false, theme_, top);
  detail->setObjectName(QStringLiteral("phaseDetail"));
  lines->addWidget(title);
  lines->addWidget(detail);
  phase->addLayout(lines, 1);
  // Each case must set action_, which rebuild() has left null and which is added to the row right
  // after the switch; a new action needs its own control here.
  switch (row.action) {
    case A::viewAndUpdate: {
      auto* open = new BrandCapsule(textOf("desktop.about.viewAndUpdate"), QStringLiteral("arrow.down.circle.fill"), 14,
                                    36, true, theme_, top);
      // The click only asks the updater to show its modal; no download is started from here.
      connect(open, &QAbstractButton::clicked, this, [this] {
        if (updater_) updater_->setShowUpdateModal(true);
      });
      action_ = open;
      break;
    }
    case A::busy:
      // Checking, downloading and verifying share this button and its title, and it cannot be
      // clicked while the work runs.
      action_ = inertButton(textOf("desktop.about.checking"), QStringLiteral("arrow.triangle.2.circlepath"), 0.6, top);
      break;
    case A::restart: {
      auto* restart = new BrandCapsule(textOf("desktop.about.restartNow"), std::nullopt, 14, 36, true, theme_, top);
      connect(restart, &QAbstractButton::clicked, this, &KVAboutUpdateSection::restartToInstall);
      restarts_.push_back(restart);
      action_ = restart;
      break;
    }
    case A::howToUpdate:
      action_ = new ui::KVSecondaryButton({.title = textOf("desktop.about.howToUpdate"),
                                           .systemImage = QStringLiteral("info.circle"),
                                           .action =
                                               [this] {
                                                 if (updater_) updater_->setShowUpdateModal(true);
                                               }},
                                          top);
      break;
    case A::check:
      action_ = new ui::KVSecondaryButton({.title = textOf("desktop.about.checkUpdate"),
                                           .systemImage = QStringLiteral("arrow.triangle.2.circlepath"),
                                           .action =
                                               [this] {
                                                 // The outcome is not handled here: it comes back
                                                 // through the updater's changed signal and
                                                 // present().
                                                 if (updater_) updater_->checkNow();
                                               }},
                                          top);
      break;
  }
  phase->addWidget(action_);
  topColumn->addLayout(phase);
  column->addWidget(top);
  column->addWidget(new panes::Divider(theme_, card));

  auto* autoRow = new QWidget(card);
  auto* autoLayout = paddedRow(autoRow, 12, 16, 16);
  auto* autoText = textColumn(3);
  autoText->addWidget(
      new PaneText(textOf("desktop.about.autoCheck"), 14, QFont::DemiBold, panes::kInk, false, theme_, autoRow));
  autoText->addWidget(new PaneText(textOf("desktop.about.autoCheckNote"), 12, QFont::Normal, panes::kSecondaryInk, true,
                                   theme_, autoRow));
  autoLayout->addLayout(autoText, 1);
  autoLayout->addSpacing(8);
  autoSwitch_ = new ui::KVToggleSwitch(theme_, autoRow);
  autoSwitch_->setAccessibleName(textOf("desktop.about.autoCheck"));
  autoSwitch_->setChecked(state_.autoCheckEnabled);
  // clicked is sent for a user's click but not by setChecked(), so setting the switch during a
  // rebuild does not write the value back to the updater.
  connect(autoSwitch_, &QAbstractButton::clicked, this, [this](bool on) {
    if (updater_) updater_->setAutoCheckEnabled(on);
  });
  autoLayout->addWidget(autoSwitch_, 0, Qt::AlignTop);
  column->addWidget(autoRow);
  return card;
}

}  // namespace kelvane
