/*
 * Builds the capsule and the hint line that stand in while language packs are missing, with
 * content chosen by the session's stage. A change in the session or the packs queues refresh(),
 * which has rebuild() replace the whole content widget and then starts the fade if the stage
 * differs. The capsule itself stays, while the hint is replaced when its text changes. The session
 * may disappear, as it is held by a QPointer; the packs are used unchecked, so they must be
 * non-null and outlive this widget.
 */
#include "langpack_bar.h"

#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "bar_hint_layout.h"
#include "buttons.h"
#include "hover.h"
#include "l10n.h"
#include "langpack_texts.h"
#include "local_parts.h"
#include "local_rules.h"
#include "local_target_chip.h"
#include "spinner_ring.h"
#include "text.h"
#include "tokens.h"

namespace kelvane {
namespace {

using local_parts::pick;
using Phase = TranslateLocalDownloadPhase;
using Stage = TranslateLocalMissingStage;
using ui::KVColorValue;

QString textOf(const char* key, const QStringList& arguments = {}) {
  return arguments.isEmpty() ? l10n::localizedString(QString::fromLatin1(key))
                             : l10n::localizedString(QString::fromLatin1(key), arguments);
}

// An unknown or zero total gives 0 instead of a division by zero, and the clamp holds the ring in
// range: 30 of 120 gives 0.25, 130 of 120 gives 1.
double ringFraction(const Phase& phase) {
  return phase.total <= 0 ? 0.0 : std::clamp(double(phase.received) / double(phase.total), 0.0, 1.0);
}

}  // namespace

TranslateContentFade::TranslateContentFade(QObject* parent) : QObject(parent) {
  fade_.setDuration(140);
  fade_.setEasingCurve(QEasingCurve::OutCubic);
  // The effect is looked up at each step because every content widget has its own, and the content
  // may be swapped while the fade runs. If the content is gone, the opacity still advances for
  // whatever is attached next.
  connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    opacity_ = value.toDouble();
    if (content_)
      if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(content_->graphicsEffect())) {
        effect->setOpacity(opacity_);
        effect->setEnabled(opacity_ < 1.0);
      }
  });
}

// The content owns the effect. Content attached in mid-fade starts at the current opacity, say
// 0.4, and the running animation carries it on to 1, so a rebuild within a stage neither restarts
// nor skips the fade.
void TranslateContentFade::attach(QWidget* content) {
  content_ = content;
  auto* effect = new QGraphicsOpacityEffect(content);
  effect->setOpacity(opacity_);
  effect->setEnabled(opacity_ < 1.0);
  content->setGraphicsEffect(effect);
}

// Needs a live content widget, since attach() dereferences it. Setting the opacity to 0 before
// attaching makes the new effect start transparent, without a first frame at full opacity; the
// effect attached earlier is deleted by Qt when it is replaced.
void TranslateContentFade::start() {
  fade_.stop();
  fade_.setStartValue(0.0);
  fade_.setEndValue(1.0);
  opacity_ = 0;
  attach(content_);
  fade_.start();
}

TranslateBarCapsule::TranslateBarCapsule(ui::ColorScheme scheme, QWidget* parent) : QWidget(parent), scheme_(scheme) {
  setAttribute(Qt::WA_TranslucentBackground);
  // A widget can carry one graphics effect, and the capsule's is its shadow. The fade's opacity
  // effect therefore sits on the content widget inside it, and the capsule does not fade.
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(12);
  shadow->setOffset(0, 5);
  shadow->setColor(pick(scheme, KVColorValue::namedOpacity(ui::KVNamedColorValue::black, 0.28),
                        KVColorValue::hexOpacity("#1B2532", 0.14)));
  setGraphicsEffect(shadow);
}

void TranslateBarCapsule::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath capsule;
  // The inset of half a pixel puts the 1-pixel outline on pixel centres, so that it is neither
  // blurred over two rows nor clipped at the widget's edge.
  const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  capsule.addRoundedRect(shape, shape.height() / 2, shape.height() / 2);
  painter.fillPath(capsule, TranslateLocalHint::fillColor(scheme_));
  painter.setPen(QPen(TranslateLocalHint::borderColor(scheme_), 1));
  painter.drawPath(capsule);
}

TranslateGlyphTile::TranslateGlyphTile(int size, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("translateGlyphTile"));
  setFixedSize(size, size);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TranslateGlyphTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF square(rect());
  QPainterPath shape;
  // Corner and glyph scale with the tile: at size 24 the radius is 6.96 and the font size 12.48.
  shape.addRoundedRect(square, 0.29 * square.width(), 0.29 * square.width());
  painter.fillPath(shape, ui::brandGradient());
  painter.setPen(Qt::white);
  painter.setFont(ui::uiFont(0.52 * square.width(), QFont::Black));
  painter.drawText(square, Qt::AlignCenter, QStringLiteral("译"));
}

TranslateLangPackBarArea::TranslateLangPackBarArea(TranslateLocalSession* session, TranslateLangPacks* packs,
                                                   ui::ColorScheme scheme, bool hintFirst,
                                                   TranslateLocalActions actions, TranslateAnchor* anchor,
                                                   QWidget* parent)
    : QWidget(parent),
      session_(session),
      packs_(packs),
      scheme_(scheme),
      actions_(std::move(actions)),
      anchor_(anchor) {
  setObjectName(QStringLiteral("translateLangPackBarArea"));
  setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new TranslateBarWithHintLayout(6, hintFirst, 360, this);
  bar_ = new TranslateBarCapsule(scheme, this);
  bar_->setObjectName(QStringLiteral("langPackBar"));
  auto* row = new QHBoxLayout(bar_);
  row->setContentsMargins(8, 8, 8, 8);
  // Ties the capsule's size to its content's size hint, so that it shrinks as well as grows when
  // the content is replaced.
  row->setSizeConstraint(QLayout::SetFixedSize);
  bar_->setMinimumHeight(44);
  // The bar must be added before rebuild() adds the hint, because the layout tells the two apart
  // by their order.
  layout->addWidget(bar_);
  // Queued: a button's own click is never answered by deleting it under the pointer.
  if (session_)
    connect(session_, &TranslateLocalSession::changed, this, &TranslateLangPackBarArea::refresh, Qt::QueuedConnection);
  connect(packs_, &TranslateLangPacks::changed, this, &TranslateLangPackBarArea::refresh, Qt::QueuedConnection);
  // Recorded before the first build, so that the first refresh fades only if the stage has changed
  // since. The initial content shows at full opacity.
  if (session_) shownStage_ = session_->missingStage();
  rebuild();
}

// Searches the current content alone, so controls of an earlier stage that still await deletion
// under the capsule are not found.
QWidget* TranslateLangPackBarArea::part(const QString& name) const {
  return content_ ? content_->findChild<QWidget*>(name) : nullptr;
}

// The stage is compared before it is overwritten, and the fade starts after rebuild(), because it
// acts on the content attached last. A change that leaves the stage equal, such as a pack's
// progress, rebuilds without a new fade. Once the session is gone, the last content stays as it
// is.
void TranslateLangPackBarArea::refresh() {
  if (!session_) return;
  const bool stageChanged = session_->missingStage() != shownStage_;
  shownStage_ = session_->missingStage();
  rebuild();
  if (stageChanged) {
    fade_.start();
  }
}

void TranslateLangPackBarArea::rebuild() {
  // Hidden at once and deleted later: a layout gives a hidden widget no room, so the old content
  // does not widen the capsule while it waits for the event loop.
  if (content_) {
    content_->hide();
    content_->deleteLater();
  }
  auto* content = new QWidget(bar_);
  content_ = content;
  fade_.attach(content);
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  bar_->layout()->addWidget(content);
  // The button closures below capture this copy by value, so they do not depend on a local
  // variable of this call.
  const TranslateLocalActions actions = actions_;
  const QColor text = pick(scheme_, "#EAF0F7", "#1B2532");
  const QColor warning = pick(scheme_, "#FDB022", "#B54708");
  // The extra trailing room is for rows that end in text, without a button or glyph behind it: 8
  // more makes the right margin 10.
  const auto barText = [&](const QString& value, int extraTrailing = 0) {
    QLabel* label = local_parts::text(value, 13, QFont::DemiBold, text, content);
    label->setObjectName(QStringLiteral("barText"));
    label->setContentsMargins(2, 0, 2 + extraTrailing, 0);
    row->addWidget(label);
  };
  const auto icon = [&](const char* symbol) {
    auto* glyph = new local_parts::SymbolGlyph(QString::fromLatin1(symbol), 13, warning, content);
    row->addSpacing(4);
    row->addWidget(glyph);
  };
  const auto divider = [&] { row->addWidget(local_parts::barDivider(scheme_, content)); };
  // Every stage that uses this button gets the same label and the object name "cancel"; what
  // differs is the action, which dismisses a notice or cancels the missing packs.
  const auto secondary = [&](std::function<void()> action) {
    auto* button = new ui::KVSecondaryButton(
        {textOf("desktop.common.cancel"), std::nullopt, ui::KVButtonRole::none, true, std::move(action)}, content);
    button->setObjectName(QStringLiteral("cancel"));
    row->addWidget(button);
  };
  const auto primary = [&](const char* key, const char* name, std::function<void()> action) {
    auto* button = new ui::KVPrimaryButton({textOf(key), std::nullopt, false, false, true, std::move(action)}, content);
    button->setObjectName(QString::fromLatin1(name));
    // The bar's own shadow stands for the button's glow: its room would make the capsule twice as high.
    button->setContentsMargins(0, 0, 0, 0);
    row->addWidget(button);
    return button;
  };

  const TranslateLocalSession* session = session_;
  // Without a session the bar is built as a prompt with no language names and a size of 0.
  const Stage stage = session ? session->missingStage() : Stage::prompt();
  switch (stage.kind) {
    case Stage::Kind::diskFull:
      icon("externaldrive.badge.exclamationmark");
      barText(textOf("desktop.screenshot.translate.local.diskFullNotice", {formatPackSize(stage.bytes)}));
      divider();
      secondary(actions.dismissNotice);
      break;
    case Stage::Kind::meteredConfirm:
      icon("exclamationmark.triangle");
      barText(textOf("desktop.screenshot.translate.local.meteredConfirm", {formatPackSize(stage.bytes)}));
      divider();
      secondary(actions.dismissNotice);
      primary("desktop.screenshot.translate.prep.download", "confirm", actions.missingConfirmMetered);
      break;
    case Stage::Kind::offline:
      icon("wifi.slash");
      barText(textOf("desktop.screenshot.translate.local.offlineNotice"));
      divider();
      secondary(actions.dismissNotice);
      primary("desktop.screenshot.translate.local.offlineAction", "settings", actions.openGeneral);
      break;
    case Stage::Kind::prompt: {
      row->addWidget(new TranslateGlyphTile(24, content));
      const QStringList missing = session ? session->missing() : QStringList();
      barText(textOf("desktop.screenshot.translate.local.needLine",
                     {local_rules::joinedNames(missing, *packs_),
                      formatPackSize(session ? local_rules::missingDownloadBytes(*session, *packs_) : 0)}));
      divider();
      secondary(actions.missingCancel);
      if (session && local_rules::hasOtherReadyLanguage(*session, *packs_))
        row->addWidget(new LocalTargetChip(session_, packs_, scheme_, actions_, anchor_, content));
      primary("desktop.screenshot.translate.prep.download", "download", actions.missingDownload)
          ->setToolTip(textOf("desktop.screenshot.translate.prep.downloadHelp"));
      break;
    }
    case Stage::Kind::downloading: {
      const auto active = session ? local_rules::activeMissingDownload(*session, *packs_) : std::nullopt;
      // The stage can say downloading while no pack has an active download; a spinner without a
      // cancel control covers that. The break leaves the outer switch, so the hint and the
      // measuring below still run.
      if (!active) {
        row->addWidget(new TranslateSpinnerRing(16, content));
        barText(textOf("desktop.screenshot.translate.loading"), 8);
        break;
      }
      // A copy of the code, because the cancel and retry closures outlive the lookup result it
      // comes from.
      const QString code = active->first;
      const Phase& phase = active->second;
      const QString name = local_rules::displayName(code, *packs_);
      const auto cancelControl = [&] {
        auto* cancel = new local_parts::CancelGlyph(
            24, 10, scheme_, [actions, code] { actions.cancelDownload(code); }, content);
        cancel->setToolTip(textOf("desktop.screenshot.translate.local.cancelDownloadHelp"));
        ui::hoverable(cancel, ui::KVHoverKind::clickable, 12, true);
        row->addWidget(cancel);
      };
      switch (phase.kind) {
        case Phase::Kind::progress: {
          row->addSpacing(4);
          row->addWidget(new local_parts::TranslateProgressRing(ringFraction(phase), 16, scheme_, content));
          barText(textOf("desktop.screenshot.translate.local.chipDownloading", {name}));
          QLabel* percent =
              local_parts::text(QString::number(progressPercent(phase.received, phase.total)) + QLatin1Char('%'), 12,
                                QFont::Normal, pick(scheme_, "#A6B2C4", "#5B6B82"), content, true);
          percent->setObjectName(QStringLiteral("percent"));
          // Shorter figures are held at one width, so that a step such as 9% to 10% does not shift
          // the cancel glyph or resize the capsule.
          percent->setMinimumWidth(32);
          row->addWidget(percent);
          cancelControl();
          break;
        }
        case Phase::Kind::queued:
          row->addSpacing(4);
          row->addWidget(new TranslateSpinnerRing(16, content));
          barText(textOf("desktop.screenshot.translate.local.chipQueued", {name}));
          cancelControl();
          break;
        // Unlike the progress and queued phases, this one offers no cancel control, so the text
        // ends the row and takes the extra room.
        case Phase::Kind::verifying:
          row->addSpacing(4);
          row->addWidget(new TranslateSpinnerRing(16, content));
          barText(textOf("desktop.screenshot.translate.local.chipVerifying", {name}), 8);
          break;
        case Phase::Kind::interrupted: {
          icon("exclamationmark.circle");
          // Built directly because barText() uses the normal text colour and this line takes the
          // warning colour. It therefore has no "barText" object name.
          row->addWidget(local_parts::text(textOf("desktop.screenshot.translate.local.chipInterrupted", {name}), 13,
                                           QFont::DemiBold, warning, content));
          divider();
          primary("desktop.screenshot.translate.local.retry", "retry", [actions, code] { actions.retry(code); });
          break;
        }
        case Phase::Kind::none: break;
      }
      break;
    }
  }
  // A child created under a visible parent starts hidden, and layouts skip hidden widgets. The
  // content and a new hint must be shown before the measuring at the end, or they would count as
  // empty.
  content->show();

  const QString hintText = session ? local_rules::packBarHintText(*session, *packs_) : QString();
  // Progress updates rebuild the content often, but the hint widget is kept as long as its text is
  // the same. On the first run there is none, so one is made even for an empty text.
  if (!hint_ || hint_->text() != hintText) {
    if (TranslateLocalHint* old = hint_) {
      // The old hint must leave the layout before the new one is added. Otherwise the new one
      // would be the third item, which the layout neither measures nor places.
      layout()->removeWidget(old);
      old->hide();
      old->deleteLater();
    }
    auto* hint = new TranslateLocalHint(
        hintText, std::nullopt, scheme_, [] {}, this);
    layout()->addWidget(hint);
    hint->show();
    hint_ = hint;
  }
  // Measured at once, so that the capsule holds every button of the new content.
  row->activate();
  // Sizes settle from the inside out: the content first, then the capsule around it, then this
  // widget with bar and hint. Each step reads the size hint of the one before, so another order
  // could measure the previous stage's size.
  content->adjustSize();
  bar_->layout()->activate();
  bar_->adjustSize();
  layout()->activate();
  adjustSize();
}

}  // namespace kelvane
