/*
 * Builds the contents of the update modal's card: the offer of a soft update, the offer of a
 * forced one, the progress of a round and the explanation after a failure. Constructors stack a
 * head, a panel or notes box and a row of actions in one padded column. The soft, forced and
 * failure bodies keep the texts they were built with, while the progress body listens to the
 * updater service and redraws itself from the current phase. Clicks go back to the service or its
 * driver, or open the download page; the modal then follows from the service's state.
 */
#include "update_bodies.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "buttons.h"
#include "byte_count.h"
#include "color_value.h"
#include "indeterminate_bar.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"
#include "update_modal_parts.h"
#include "update_widgets.h"

namespace kelvane {

namespace {

using namespace update_ui;
using Kind = KVUpdatePhase::Kind;

// The text is looked up at the moment of the call. A label filled with it keeps that wording until
// it is set again, while the step titles are looked up at each painting.
QString zh(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// Installs the layout on the body, so it may be called once per body. The padding leaves the parts
// the card's width less 64 points.
QVBoxLayout* bodyColumn(QWidget* body) {
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(32, 32, 32, 32);
  column->setSpacing(16);
  return column;
}

// A rounded card of radius 14 with a fill and a 1-point outline.
void paintCard(QPainter& p, const QRectF& r, const QColor& fill, const QColor& outline) {
  QPainterPath shape;
  // A pen of width 1 is drawn half to each side of its path. Moving the path in by 0.5 keeps the
  // outline inside r: from 0 to 100, the path runs from 0.5 to 99.5 and the stroke covers exactly
  // 0 to 100.
  const QRectF inner = r.adjusted(0.5, 0.5, -0.5, -0.5);
  shape.addRoundedRect(inner, 14, 14);
  p.fillPath(shape, fill);
  p.setPen(QPen(outline, 1));
  p.drawPath(shape);
}

// Shared by the outline of the progress card and the connectors between its steps, so the two keep
// the same colour in both schemes.
QColor hairline(ui::ColorScheme scheme) {
  return scheme == ui::ColorScheme::dark ? ui::KVColorValue::white(0.94, 0.1).color() : ui::cachedHexColor("#E9EEF5");
}

// A row ending in a button with the brand glow: the glow's room lies outside the row, so the
// capsule itself lines up with the body's edges.
void endWithGlowButton(QHBoxLayout* row, QWidget* button) {
  // The button's contents margins are the room its glow needs, so they measure how far the capsule
  // stands in from the widget's edges.
  const QMargins room = button->contentsMargins();
  // What stands before the button is centred on the capsule, not on the glow's room.
  auto* rest = new QHBoxLayout;
  rest->setSpacing(row->spacing());
  // With 6 points of room above the capsule and 14 below, the capsule's centre lies 4 points above
  // the button's. A bottom margin of 14 - 6 = 8 lifts the centre of the other items by the same 4.
  rest->setContentsMargins(0, 0, 0, room.bottom() - room.top());
  while (QLayoutItem* item = row->takeAt(0)) rest->addItem(item);
  // All items already in the row have been moved to the inner layout, together with their
  // stretches. The row must therefore be filled before this function is called; whatever is added
  // afterwards lands behind the button.
  row->addLayout(rest, 1);
  // Negative margins let the glow reach past the row above, below and to the right. The left stays
  // at 0, since the items moved to the inner layout stand there, not the button.
  row->setContentsMargins(0, -room.top(), -room.right(), -room.bottom());
  row->addWidget(button);
}

// The 13-point medium text buttons of the soft body.
PlainButton* quietButton(const QString& title, const QString& help, std::function<void()> action,
                         ui::ThemeWatcher* theme, QWidget* parent) {
  return new PlainButton({.title = title,
                          .font = ui::uiFont(13, QFont::Medium),
                          .tone = kMuted,
                          .horizontalPadding = 8,
                          .height = 32,
                          .hoverRadius = 6,
                          .highlight = true,
                          .help = help},
                         std::move(action), theme, parent);
}

// "Pre [link] post" in 12 points, the link opening the download page.
QWidget* manualDownloadLine(const char* preKey, const char* postKey, QAbstractButton** link, ui::ThemeWatcher* theme,
                            QWidget* parent) {
  // The line owns the link, and the caller gets a pointer to it through the link argument, which
  // is written before the function returns. Stretches at both ends keep the sentence centred
  // whatever the length of its translation.
  auto* line = new QWidget(parent);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  row->addStretch(1);
  row->addWidget(new ToneLabel(zh(preKey), ui::uiFont(12), kSecondary, theme, line));
  *link = new PlainButton({.title = zh("desktop.update.manualDownloadFromSite"),
                           .font = ui::uiFont(12, QFont::DemiBold),
                           .tone = kAccent,
                           .hoverRadius = 6,
                           .highlight = true},
                          openManualDownloadPage, theme, line);
  (*link)->setObjectName(QStringLiteral("updateManualDownload"));
  row->addWidget(*link);
  // Without a closing text the sentence still needs an end, so an ideographic full stop follows
  // the link.
  row->addWidget(
      new ToneLabel(postKey ? zh(postKey) : QStringLiteral("\u3002"), ui::uiFont(12), kSecondary, theme, line));
  row->addStretch(1);
  return line;
}

}  // namespace

// ---- KVSoftUpdateDialogBody ----

KVSoftUpdateDialogBody::KVSoftUpdateDialogBody(KVUpdaterService& updater, KVUpdateManifest manifest,
                                               ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("softUpdateBody"));
  auto* column = bodyColumn(this);
  // Made without a parent, because it is handed to the head built next. The soft offer names the
  // download's size; the forced one passes none and sets the flag instead.
  versionLine_ = new KVVersionLine(appVersionString(), versionLabel(manifest.version), formatByteCount(manifest.size),
                                   false, theme, nullptr);
  head_ = new KVModalHead(KVModalHeadIcon::brand, QStringLiteral("sparkles"), zh("desktop.update.modalTitle"),
                          versionLine_, theme, this);
  column->addWidget(head_);
  notes_ = new KVReleaseNotesBox(manifest.releaseNotes, theme, this);
  column->addWidget(notes_);
  // A QPointer turns null when the service is destroyed, and the callbacks hold copies of it. A
  // captured reference would be left pointing at nothing if a button outlived the service.
  QPointer<KVUpdaterService> service(&updater);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  // Skip and later both end the offer and take the phase back to idle. Skip also stores the
  // version, so that later automatic checks stay quiet about it.
  skip_ = quietButton(
      zh("desktop.update.skipVersion"), zh("desktop.update.skipVersionHelp"),
      [service] {
        if (service) service->skipVersion();
      },
      theme, this);
  later_ = quietButton(
      zh("desktop.update.later"), {},
      [service] {
        if (service) service->remindLater();
      },
      theme, this);
  update_ = new ui::KVPrimaryButton({.title = zh("desktop.update.updateNow"),
                                     .systemImage = QStringLiteral("arrow.down.circle.fill"),
                                     .action =
                                         [service] {
                                           if (service) service->updateNow();
                                         }},
                                    this);
  row->addWidget(skip_);
  row->addWidget(later_);
  row->addStretch(1);
  // Called once skip, later and the stretch are in the row, since it takes over all that is there
  // and puts the update button at the end.
  endWithGlowButton(row, update_);
  column->addLayout(row);
}

// ---- KVForceUpdateBody ----

KVForceUpdateBody::KVForceUpdateBody(KVUpdaterService& updater, KVUpdateManifest manifest, ui::ThemeWatcher* theme,
                                     QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("forceUpdateBody"));
  setAccessibleDescription(zh("desktop.update.forceModalTitle"));
  auto* column = bodyColumn(this);
  // No size is given here, and the flag that marks the version line as forced is set.
  versionLine_ =
      new KVVersionLine(appVersionString(), versionLabel(manifest.version), std::nullopt, true, theme, nullptr);
  head_ = new KVModalHead(KVModalHeadIcon::shield, QStringLiteral("checkmark.shield.fill"),
                          zh("desktop.update.forceModalTitle"), versionLine_, theme, this);
  column->addWidget(head_);

  // The panel hands the current scheme to this function when it paints, so the colours follow a
  // theme change with no work in the body.
  auto* reason = new PaintedPanel(
      [](QPainter& p, const QRectF& r, ui::ColorScheme scheme) {
        paintCard(p, r, Tone{"#FFFFFF", "#131A24", 0.72, 0.4}.in(scheme),
                  Tone{"#FFFFFF", "#FFFFFF", 0.85, 0.06}.in(scheme));
      },
      theme, this);
  reason->setAccessibleName(zh("desktop.update.whyForceA11y"));
  auto* reasonRow = new QHBoxLayout(reason);
  reasonRow->setContentsMargins(16, 12, 16, 12);
  reasonRow->setSpacing(12);
  auto* tile = new PaintedPanel(
      [](QPainter& p, const QRectF& r, ui::ColorScheme scheme) {
        QPainterPath shape;
        shape.addRoundedRect(r, 9, 9);
        p.fillPath(shape, Tone{"#EAF3FF", "#44B4DC", 1.0, 0.12}.in(scheme));
        QRectF square(0, 0, 15, 15);
        // Centred in the 30-point tile, the 15-point symbol keeps 7.5 points on each side.
        square.moveCenter(r.center());
        ui::paintSymbol(p, QStringLiteral("info.circle"), square, kAccent.in(scheme));
      },
      theme, reason);
  tile->setFixedSize(30, 30);
  // Aligned to the top so that the icon stays beside the first line when the reason wraps over
  // several.
  reasonRow->addWidget(tile, 0, Qt::AlignTop);
  // The sentence is made of three runs so that its middle can be set in a strong tone without
  // markup in the translated texts. The stretch gives it all the width the tile leaves.
  reasonRow->addWidget(new RunsLabel({{zh("desktop.update.whyForcePre"), kMuted},
                                      {zh("desktop.update.whyForceEmphasis"), kStrong, true},
                                      {zh("desktop.update.whyForcePost"), kMuted}},
                                     ui::uiFont(13), theme, reason),
                       1);
  column->addWidget(reason);

  notes_ = new KVReleaseNotesBox(manifest.releaseNotes, theme, this);
  column->addWidget(notes_);

  QPointer<KVUpdaterService> service(&updater);
  // A forced update offers just two ways on, updating now or the download page; no button here
  // closes the modal.
  auto* actions = new QVBoxLayout;
  actions->setSpacing(12);
  update_ = new PlainButton(
      {.title = zh("desktop.update.updateNow"),
       .symbol = QStringLiteral("arrow.down.circle.fill"),
       .symbolSize = 16,
       .font = ui::uiFont(16, QFont::DemiBold),
       .brandCapsule = true,
       .glow = true,
       .height = 46,
       .spacing = 8,
       .expanding = true,
       .hoverRadius = 9999,
       .highlight = false},
      [service] {
        if (service) service->updateNow();
      },
      theme, this);
  update_->setObjectName(QStringLiteral("forceUpdateNow"));
  // The glow's room lies beside the capsule; the capsule itself spans the column.
  const QMargins room = update_->contentsMargins();
  auto* buttonRow = new QHBoxLayout;
  // The button expands, so its glow room is taken back on the left as well, unlike in a row where
  // it stands at the right end. With 10 points of room on each side the widget is 20 wider than
  // the column, and the capsule matches the column's edges.
  buttonRow->setContentsMargins(-room.left(), -room.top(), -room.right(), -room.bottom());
  buttonRow->addWidget(update_);
  actions->addLayout(buttonRow);
  // Fills link_, which the accessor for the download link hands out.
  auto* trouble =
      manualDownloadLine("desktop.update.troubleHavingPre", "desktop.update.troubleHavingPost", &link_, theme, this);
  trouble->setContentsMargins(0, 4, 0, 0);
  actions->addWidget(trouble);
  column->addLayout(actions);
}

// ---- KVUpdateProgressBody ----

namespace {

// The 6-high bar: the track with the fill in downloading, one full capsule when ready.
class ProgressTrack : public QWidget {
 public:
  // The theme must not be null, as it is used here and at each painting. The progress body passes
  // the one it got from themeOr, not the raw argument.
  ProgressTrack(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(theme) {
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // QWidget::update has several overloads, and qOverload<>() picks the one without arguments.
    // Repainting is enough for a theme change, since the colours are read while painting.
    connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
  }
  // The progress counts only while full is false; a full bar takes the whole width whatever number
  // comes with it.
  void set(bool full, double progress) {
    full_ = full;
    progress_ = progress;
    update();
  }
  // The helper keeps a minimum, so the bar shows a piece 8 points wide even at progress 0. Tests
  // read the width from here, and painting uses the same value.
  double fillWidth() const { return full_ ? width() : progressFillWidth(progress_, width()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    const auto capsule = [](const QRectF& box) {
      QPainterPath path;
      path.addRoundedRect(box, box.height() / 2, box.height() / 2);
      return path;
    };
    // Left out when full, because the fill then covers the whole track.
    if (!full_) p.fillPath(capsule(r), Tone{"#EFF3F9", "#212C3A"}.in(theme_->scheme()));
    p.fillPath(capsule(QRectF(r.left(), r.top(), fillWidth(), r.height())), ui::brandGradient());
  }

 private:
  ui::ThemeWatcher* theme_;
  bool full_ = false;
  double progress_ = 0.0;
};

// Download, verify and ready: dots with their titles, joined by hairlines.
class StepRow : public QWidget {
 public:
  StepRow(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(theme) {
    // The dot of 18, a gap of 4 and the title of 14 make 36 points. Painting relies on the same
    // figures, with the titles starting at 18 + 4 = 22, so both places have to change together.
    setFixedHeight(18 + 4 + 14);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
  }
  // The states come in the order of the titles: download, verify, ready.
  void set(std::array<KVUpdateStepState, 3> states) {
    states_ = states;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ui::ColorScheme scheme = theme_->scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    static const char* const titles[] = {"desktop.update.stepDownload", "desktop.update.stepVerify",
                                         "desktop.update.stepReady"};
    // Three columns of 64 share the width with two connectors. At a width of 400 a connector gets
    // (400 - 192) / 2 = 104, and the columns start at 0, 168 and 336. Below 192 the connectors
    // shrink to nothing instead of turning negative.
    const double connector = std::max(0.0, (width() - 3 * 64.0) / 2);
    for (int i = 0; i < 3; ++i) {
      const double left = i * (64 + connector);
      const KVUpdateStepState state = states_[i];
      // Half the column less half the dot, 32 - 9, puts the dot in the middle above its title.
      const QRectF dot(left + 32 - 9, 0, 18, 18);
      p.setPen(Qt::NoPen);
      // An active and a finished step share the accent colour; the white point or the check mark
      // drawn on top tells them apart.
      p.setBrush(state == KVUpdateStepState::pending ? Tone{"#EFF3F9", "#212C3A"}.in(scheme) : kAccent.in(scheme));
      p.drawEllipse(dot);
      if (state == KVUpdateStepState::active) {
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(dot.center().x() - 3, dot.center().y() - 3, 6, 6));
      } else if (state == KVUpdateStepState::done) {
        ui::paintSymbol(p, QStringLiteral("checkmark"), QRectF(dot.center().x() - 4.5, dot.center().y() - 4.5, 9, 9),
                        QColor(Qt::white));
      }
      p.setFont(ui::uiFont(10, state == KVUpdateStepState::active ? QFont::DemiBold : QFont::Normal));
      p.setPen(state == KVUpdateStepState::pending ? kSecondary.in(scheme) : kStrong.in(scheme));
      p.drawText(QRectF(left, 22, 64, 14), Qt::AlignCenter, zh(titles[i]));
      // Drawn after the first two steps only, as there is nothing to join behind the last. From
      // 8.5 to 9.5, the line runs through the middle of the 18-point dots.
      if (i < 2) p.fillRect(QRectF(left + 64, 8.5, connector, 1), hairline(scheme));
    }
  }

 private:
  ui::ThemeWatcher* theme_;
  std::array<KVUpdateStepState, 3> states_{KVUpdateStepState::pending, KVUpdateStepState::pending,
                                           KVUpdateStepState::pending};
};

}  // namespace

// One such body serves a round from download to ready. It therefore builds the rows for both
// situations up front, and refresh decides which of them shows.
KVUpdateProgressBody::KVUpdateProgressBody(KVUpdaterService& updater, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), updater_(&updater), theme_(&themeOr(theme)) {
  setObjectName(QStringLiteral("updateProgressBody"));
  // Read once: the buttons made below depend on it, so a change of the flag needs a new body. With
  // no manifest the round counts as not forced. Restart later and move to background exist only
  // for soft updates, the download link only for forced ones.
  forced_ = updater.manifest() && updater.manifest()->isForced;
  auto* column = bodyColumn(this);
  auto* note = new ToneLabel(forced_ ? zh("desktop.update.keepNetworkForce") : zh("desktop.update.keepNetworkSoft"),
                             ui::uiFont(12), kSecondary, theme, nullptr, true);
  head_ = new KVModalHead(forced_ ? KVModalHeadIcon::shield : KVModalHeadIcon::brand,
                          forced_ ? QStringLiteral("checkmark.shield.fill") : QStringLiteral("arrow.down.circle.fill"),
                          progressHeadline(updater.phase(), updater.manifest()), note, theme, this);
  column->addWidget(head_);

  auto* card = new PaintedPanel(
      [](QPainter& p, const QRectF& r, ui::ColorScheme scheme) {
        paintCard(p, r, Tone{"#FFFFFF", "#131A24", 0.7, 0.4}.in(scheme), hairline(scheme));
      },
      theme, this);
  auto* cardColumn = new QVBoxLayout(card);
  cardColumn->setContentsMargins(16, 16, 16, 16);
  cardColumn->setSpacing(12);
  auto* phaseLine = new QHBoxLayout;
  phaseLine->setSpacing(8);
  // Badge, description and figures start empty; the refresh at the end of the constructor fills
  // them before the body can be seen.
  badge_ = new ToneLabel({}, ui::uiFont(12, QFont::DemiBold), kAccent, theme, card);
  badge_->setObjectName(QStringLiteral("updatePhaseBadge"));
  badge_->setFixedHeight(20);
  badge_->setContentsMargins(8, 0, 8, 0);
  badge_->setAlignment(Qt::AlignCenter);
  badge_->setAutoFillBackground(false);
  // The capsule behind the badge.
  auto* badgeBack = new PaintedPanel(
      [](QPainter& p, const QRectF& r, ui::ColorScheme scheme) {
        QPainterPath path;
        path.addRoundedRect(r, r.height() / 2, r.height() / 2);
        p.fillPath(path, Tone{"#EAF3FF", "#44B4DC", 1.0, 0.12}.in(scheme));
      },
      theme, card);
  // The badge lies inside the painted capsule, so the capsule takes its size from the text and
  // grows with a longer phase title.
  auto* badgeStack = new QHBoxLayout(badgeBack);
  badgeStack->setContentsMargins(0, 0, 0, 0);
  badgeStack->addWidget(badge_);
  phaseLine->addWidget(badgeBack);
  description_ = new ToneLabel({}, ui::uiFont(13), kMuted, theme, card);
  phaseLine->addWidget(description_);
  phaseLine->addStretch(1);
  figures_ = new ToneLabel({}, ui::uiFont(12, QFont::Normal, true), kSecondary, theme, card);
  figures_->setObjectName(QStringLiteral("updateProgressFigures"));
  phaseLine->addWidget(figures_);
  cardColumn->addLayout(phaseLine);
  barView_ = new ProgressTrack(theme_, card);
  // This bar is the second item of the card, after the line of texts. Refresh counts on that
  // position when it inserts the moving bar behind it.
  cardColumn->addWidget(barView_);
  stepsView_ = new StepRow(theme_, card);
  cardColumn->addWidget(stepsView_);
  column->addWidget(card);

  QPointer<KVUpdaterService> service(&updater);
  // Once ready: restart later (soft only) and restart now.
  readyRow_ = new QWidget(this);
  auto* ready = new QHBoxLayout(readyRow_);
  ready->setContentsMargins(0, 0, 0, 0);
  ready->setSpacing(8);
  ready->addStretch(1);
  if (!forced_) {
    restartLater_ = new PlainButton(
        {.title = zh("desktop.update.restartLater"),
         .font = ui::uiFont(13, QFont::Medium),
         .tone = kMuted,
         .horizontalPadding = 12,
         .height = 36,
         .hoverRadius = 8,
         .highlight = true},
        [service] {
          // Hides the modal and nothing more: the phase stays ready, so the update can still be
          // installed later.
          if (service) service->setShowUpdateModal(false);
        },
        theme, readyRow_);
    ready->addWidget(restartLater_);
  }
  restartNow_ = new ui::KVPrimaryButton({.title = zh("desktop.update.restartNow"),
                                         .systemImage = QStringLiteral("arrow.up.circle.fill"),
                                         .action =
                                             [service] {
                                               // Goes directly to the driver without looking at the
                                               // phase again; what keeps it from being pressed too
                                               // early is that its row is hidden until the update
                                               // is ready.
                                               if (service) service->driver().applyAndRelaunch();
                                             }},
                                        readyRow_);
  endWithGlowButton(ready, restartNow_);
  column->addWidget(readyRow_);
  // Before that: move to background (soft) or the manual download hint (forced).
  busyColumn_ = new QWidget(this);
  auto* busy = new QVBoxLayout(busyColumn_);
  busy->setContentsMargins(0, 0, 0, 0);
  busy->setSpacing(8);
  if (forced_) {
    busy->addWidget(manualDownloadLine("desktop.update.slowSourcePre", nullptr, &link_, theme, busyColumn_));
  } else {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    background_ = new ui::KVSecondaryButton({.title = zh("desktop.update.moveToBackground"),
                                             .action =
                                                 [service] {
                                                   // The round goes on without the modal; its phase
                                                   // does not change.
                                                   if (service) service->setShowUpdateModal(false);
                                                 }},
                                            busyColumn_);
    row->addWidget(background_);
    busy->addLayout(row);
  }
  column->addWidget(busyColumn_);

  // With the body as receiver, Qt drops the connection when the body is destroyed, so no signal
  // reaches a deleted one.
  connect(&updater, &KVUpdaterService::changed, this, &KVUpdateProgressBody::refresh);
  // Has to come last, since it touches nearly all the widgets made above.
  refresh();
}

// Derives all that is shown from the service's current phase and keeps no history, so it can be
// called at any time and any number of times with the same result.
void KVUpdateProgressBody::refresh() {
  // With the service gone, the last state stays on the card.
  if (!updater_) return;
  const KVUpdatePhase& phase = updater_->phase();
  head_->titleLabel()->setText(progressHeadline(phase, updater_->manifest()));
  badge_->setText(progressPhaseTitle(phase.kind));
  description_->setText(progressPhaseDescription(phase.kind));
  const bool downloading = phase.kind == Kind::downloading;
  // The label is hidden, not emptied, and still holds its last text. That is why figures() looks
  // at whether it is hidden before it returns the text.
  figures_->setVisible(downloading);
  if (downloading) figures_->setText(progressFiguresText(phase.progress, phase.received, phase.total));
  const Bar shape = bar();
  barView_->setVisible(shape != Bar::indeterminate);
  // The cast holds because the constructor puts a ProgressTrack into barView_ and nothing replaces
  // it. Outside downloading the fraction is set to 0, so no old progress is kept.
  static_cast<ProgressTrack*>(barView_)->set(shape == Bar::full, downloading ? phase.progress : 0.0);
  // The second condition matters when the service reports a change while verification is still
  // running: the moving bar is then left alone instead of starting over.
  if (shape == Bar::indeterminate && !indeterminate_) {
    // A fresh bar each time verification shows.
    indeterminate_ = new ui::KVIndeterminateBar(barView_->parentWidget());
    indeterminate_->setFixedHeight(6);
    // The texts are item 0 and the hidden track is item 1, so index 2 puts the moving bar where
    // the track was seen and pushes the steps down to 3.
    static_cast<QVBoxLayout*>(barView_->parentWidget()->layout())->insertWidget(2, indeterminate_);
  } else if (shape != Bar::indeterminate && indeterminate_) {
    // Deleting the widget also takes it out of the layout. The pointer must be cleared with it, as
    // it tells the next call whether a bar exists.
    delete indeterminate_;
    indeterminate_ = nullptr;
  }
  static_cast<StepRow*>(stepsView_)->set(updateStepStates(phase.kind));
  const bool ready = phase.kind == Kind::readyToInstall;
  // The two rows exclude each other, so one of them shows in any phase.
  readyRow_->setVisible(ready);
  busyColumn_->setVisible(!ready);
}

QString KVUpdateProgressBody::headline() const { return head_->titleLabel()->text(); }
QString KVUpdateProgressBody::phaseTitle() const { return badge_->text(); }
// isHidden looks at the label's own flag, while isVisible would be false as long as the window
// itself is not shown.
QString KVUpdateProgressBody::figures() const { return figures_->isHidden() ? QString() : figures_->text(); }

// Anything other than downloading or ready gets the moving bar, and so does a missing service,
// because there is no fraction to show for them.
KVUpdateProgressBody::Bar KVUpdateProgressBody::bar() const {
  if (!updater_) return Bar::indeterminate;
  switch (updater_->phase().kind) {
    case Kind::downloading: return Bar::track;
    case Kind::readyToInstall: return Bar::full;
    default: return Bar::indeterminate;
  }
}

double KVUpdateProgressBody::fillWidth() const { return static_cast<ProgressTrack*>(barView_)->fillWidth(); }

std::array<KVUpdateStepState, 3> KVUpdateProgressBody::steps() const {
  // A missing service is answered with the steps of the idle phase, so callers always get three
  // states.
  return updater_ ? updateStepStates(updater_->phase().kind) : updateStepStates(Kind::idle);
}

QAbstractButton* KVUpdateProgressBody::restartLaterButton() const {
  // Null while the update is not ready, and for a forced one also afterwards, since the button was
  // never made. Callers have to check before they click.
  return readyRow_->isHidden() ? nullptr : restartLater_;
}
QAbstractButton* KVUpdateProgressBody::restartNowButton() const {
  return readyRow_->isHidden() ? nullptr : restartNow_;
}
QAbstractButton* KVUpdateProgressBody::backgroundButton() const {
  // Null once the row of the ready phase has taken over, and throughout a forced round.
  return busyColumn_->isHidden() ? nullptr : background_;
}
QAbstractButton* KVUpdateProgressBody::downloadLink() const { return busyColumn_->isHidden() ? nullptr : link_; }

// ---- KVUpdateFailureBody ----

KVUpdateFailureBody::KVUpdateFailureBody(KVUpdaterService& updater, KVUpdateFailureKind kind, ui::ThemeWatcher* theme,
                                         QWidget* parent)
    : QWidget(parent), kind_(kind), look_(failureLook(kind)) {
  // The look was worked out from the kind before this point and supplies the texts, the icons and
  // the choice of optional parts. Only the colours of the card are still chosen by the kind
  // itself.
  setObjectName(QStringLiteral("updateFailureBody"));
  auto* column = bodyColumn(this);
  auto* subtitle = new ToneLabel(look_.subtitle, ui::uiFont(12), kSecondary, theme, nullptr, true);
  head_ = new KVModalHead(look_.headIcon, look_.headSymbol, look_.title, subtitle, theme, this);
  column->addWidget(head_);

  using FK = KVUpdateFailureKind::Kind;
  // A copy of the plain enum value, so that the paint function needs no pointer to the body.
  const FK which = kind.kind;
  auto* card = new PaintedPanel(
      [which](QPainter& p, const QRectF& r, ui::ColorScheme scheme) {
        QColor fill, outline;
        // The four kinds are all listed and there is no default, which lets a compiler that checks
        // enum switches report a newly added kind.
        switch (which) {
          case FK::download:
            fill = Tone{"#FEF3E5", "#FDB022", 1.0, 0.14}.in(scheme);
            outline = Tone{"#B54708", "#FDB022", 0.3, 0.3}.in(scheme);
            break;
          // Both cases share the neutral colours; the download failure is amber and the reverted
          // installation green.
          case FK::verify:
          case FK::selfUpdateUnavailable:
            fill = Tone{"#EFF3F9", "#212C3A"}.in(scheme);
            outline = scheme == ui::ColorScheme::dark ? ui::KVColorValue::white(0.94, 0.18).color()
                                                      : ui::cachedHexColor("#D2DAE6");
            break;
          case FK::applyReverted:
            fill = Tone{"#E5F7EF", "#34D6A0", 1.0, 0.14}.in(scheme);
            outline = Tone{"#1FAE76", "#34D6A0", 0.3, 0.3}.in(scheme);
            break;
        }
        paintCard(p, r, fill, outline);
      },
      theme, this);
  card->setObjectName(QStringLiteral("updateFailureCard"));
  auto* cardRow = new QHBoxLayout(card);
  cardRow->setContentsMargins(16, 16, 16, 16);
  cardRow->setSpacing(12);
  // Copied into locals so that the paint function captures values and does not reach back into
  // look_.
  const QString cardSymbol = look_.cardSymbol;
  const Tone iconTone{look_.iconLight, look_.iconDark};
  auto* tile = new PaintedPanel(
      [cardSymbol, iconTone](QPainter& p, const QRectF& r, ui::ColorScheme scheme) {
        QPainterPath shape;
        shape.addRoundedRect(r, 11, 11);
        // White in both schemes; only the symbol's tone follows the theme.
        p.fillPath(shape, Qt::white);
        QRectF square(0, 0, 18, 18);
        square.moveCenter(r.center());
        ui::paintSymbol(p, cardSymbol, square, iconTone.in(scheme));
      },
      theme, card);
  tile->setFixedSize(36, 36);
  cardRow->addWidget(tile, 0, Qt::AlignLeft | Qt::AlignTop);
  auto* textColumn = new QWidget(card);
  textColumn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* texts = new QVBoxLayout(textColumn);
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(4);
  cardTitle_ = new ToneLabel(look_.cardTitle, ui::uiFont(14, QFont::Bold), kStrong, theme, card, true);
  cardTitle_->setObjectName(QStringLiteral("updateFailureCardTitle"));
  texts->addWidget(cardTitle_);
  texts->addWidget(
      new RunsLabel({{look_.bodyPre, kMuted}, {look_.bodyEmphasis, kStrong, true}, {look_.bodyPost, kMuted}},
                    ui::uiFont(13), theme, card));
  if (look_.note) {
    auto* note = new ToneLabel(*look_.note, ui::uiFont(13), kMuted, theme, card, true);
    note->setObjectName(QStringLiteral("updateFailureNote"));
    texts->addWidget(note);
  }
  // Present for the kinds whose look brings such a sentence; otherwise the pill leaves no gap in
  // the column.
  if (look_.reassurance) {
    const QString reassurance = *look_.reassurance;
    const QFont font = ui::uiFont(13, QFont::DemiBold);
    auto* pill = new PaintedPanel(
        [reassurance, font](QPainter& p, const QRectF& r, ui::ColorScheme scheme) {
          // The capsule starts 2 points below the panel's top, which adds to the column's spacing
          // of 4 for a distance of 6 from the text above. The fixed height below includes these 2
          // points.
          const QRectF capsule = r.adjusted(0, 2, 0, 0);
          QPainterPath path;
          path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
          p.fillPath(path, Tone{"#E5F7EF", "#34D6A0", 1.0, 0.14}.in(scheme));
          const QColor green = Tone{"#13784F", "#6FE6C0"}.in(scheme);
          ui::paintSymbol(p, QStringLiteral("checkmark"),
                          QRectF(capsule.left() + 12, capsule.center().y() - 5.5, 11, 11), green);
          p.setFont(font);
          p.setPen(green);
          // The text begins after the padding, the check mark and its gap, 12 + 11 + 6 = 29 points
          // in, and keeps 12 points free at the end.
          p.drawText(capsule.adjusted(12 + 11 + 6, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter, reassurance);
        },
        theme, card);
    pill->setObjectName(QStringLiteral("updateReassurance"));
    pill->setAccessibleName(reassurance);
    // The same figures as in the painting: a text 80.3 points wide is rounded up to 81 and gives
    // 81 + 41 = 122. Rounding down could cut off the last letter. Measuring and painting use one
    // font, so the two agree.
    pill->setFixedSize(qCeil(ui::textWidth(reassurance, font)) + 12 + 11 + 6 + 12,
                       2 + 5 + QFontMetrics(font).height() + 5);
    texts->addWidget(pill);
  }
  cardRow->addWidget(textColumn, 1);
  column->addWidget(card);

  QPointer<KVUpdaterService> service(&updater);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  if (look_.hasDownloadLink) {
    link_ = new PlainButton({.title = zh("desktop.update.downloadFromSite"),
                             .font = ui::uiFont(13, QFont::Medium),
                             .tone = kAccent,
                             .hoverRadius = 6,
                             .highlight = true},
                            openManualDownloadPage, theme, this);
    link_->setObjectName(QStringLiteral("updateManualDownload"));
    buttons->addWidget(link_);
  }
  buttons->addStretch(1);
  dismiss_ = new ui::KVSecondaryButton({.title = look_.dismissTitle,
                                        .action =
                                            [service] {
                                              // Puts the message away and leaves the failed phase
                                              // as it is, unlike later in the soft offer, which
                                              // goes back to idle.
                                              if (service) dismissUpdateModal(*service);
                                            }},
                                       this);
  buttons->addWidget(dismiss_);
  // Without a retry title, as for a copy that cannot replace itself, no button is made and the row
  // ends with the dismiss button, which has no glow to make room for.
  if (look_.retryTitle) {
    retry_ = new ui::KVPrimaryButton({.title = *look_.retryTitle,
                                      .systemImage = QStringLiteral("arrow.clockwise"),
                                      .action =
                                          [service] {
                                            if (service) service->retryDownload();
                                          }},
                                     this);
    // Comes after the link, the stretch and the dismiss button, which it gathers up and places
    // before the retry button.
    endWithGlowButton(buttons, retry_);
  }
  column->addLayout(buttons);
}

}  // namespace kelvane
