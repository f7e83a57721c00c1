/*
 * Draws the target chip by rebuilding a content widget for the current download phase. A change in
 * the session or the packs reaches refresh() through the event loop; it works out the phase, then
 * either updates the ring and percentage in place or calls rebuild(). rebuild() replaces the
 * content, records the form and code that the next refresh() compares against, and fits the chip
 * to the new content. The capsule behind the download forms is painted by the chip itself from
 * fill_, while the idle form leaves its background to its button.
 */
#include "local_target_chip.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "hover.h"
#include "l10n.h"
#include "langpack_texts.h"
#include "local_rules.h"
#include "spinner_ring.h"
#include "symbols.h"
#include "text.h"

namespace kelvane {
namespace {

using local_parts::pick;
using Phase = TranslateLocalDownloadPhase;
using ui::KVColorValue;

// The menu's chevron: turned upside down while the menu is open.
class Chevron : public QWidget {
 public:
  Chevron(bool turned, QColor colour, QWidget* parent) : QWidget(parent), turned_(turned), colour_(colour) {
    setFixedSize(8, 8);
    // The chevron lies inside the menu button, so mouse events must pass through it for a click
    // there to open the menu.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  bool turned() const { return turned_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (turned_) {
      // Moves the origin to the centre and back around the rotation; turning about the corner
      // would put the symbol outside the widget.
      painter.translate(width() / 2.0, height() / 2.0);
      painter.rotate(180);
      painter.translate(-width() / 2.0, -height() / 2.0);
    }
    ui::paintSymbol(painter, QStringLiteral("chevron.down"), QRectF(rect()), colour_);
  }

 private:
  bool turned_;
  QColor colour_;
};

double ringFraction(const Phase& phase) {
  // A total below 1 means no usable size and gives 0, which also avoids dividing by zero.
  // Otherwise 30 of 120 bytes gives 0.25, and 130 of 120 is held at 1.
  return phase.total < 1 ? 0.0 : std::clamp(double(phase.received) / double(phase.total), 0.0, 1.0);
}

}  // namespace

LocalTargetChip::LocalTargetChip(TranslateLocalSession* session, TranslateLangPacks* packs, ui::ColorScheme scheme,
                                 TranslateLocalActions actions, TranslateAnchor* anchor, QWidget* parent)
    : QWidget(parent), session_(session), packs_(packs), scheme_(scheme), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("localTargetChip"));
  setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (anchor) anchor->view = this;
  // Queued: a click's own button is never rebuilt under it.
  if (session_)
    connect(session_, &TranslateLocalSession::changed, this, &LocalTargetChip::refresh, Qt::QueuedConnection);
  // Unlike the session, which is held by a QPointer, `packs` is a plain pointer used without a
  // null check: it must be given and must outlive the chip's use of it. A queued refresh() may run
  // after several writes and reads the state as it is by then.
  connect(packs_, &TranslateLangPacks::changed, this, &LocalTargetChip::refresh, Qt::QueuedConnection);
  rebuild(downloadPhase(session_ ? session_->downloading() : std::nullopt, *packs_));
}

QWidget* LocalTargetChip::part(const QString& name) const {
  return content_ ? content_->findChild<QWidget*>(name) : nullptr;
}

local_parts::TranslateProgressRing* LocalTargetChip::ring() const {
  return local_parts::findPart<local_parts::TranslateProgressRing>(content_);
}

QSize LocalTargetChip::sizeHint() const { return content_ ? content_->sizeHint() : QSize(0, 28); }

void LocalTargetChip::refresh() {
  // Once the session is destroyed the chip keeps the last form it showed.
  if (!session_) return;
  const Phase phase = downloadPhase(session_->downloading(), *packs_);
  // A running download moves its ring (eased) and its figures in place.
  if (phase.kind == Phase::Kind::progress && form_ == Phase::Kind::progress &&
      shownCode_ == session_->downloading().value_or(QString()) && ring()) {
    // Reached only when the chip already shows progress for this same code and has a ring. A new
    // language or another phase needs different widgets and takes the rebuild below. Updating in
    // place keeps the menu and cancel buttons alive through the frequent progress changes.
    ring()->setFraction(ringFraction(phase));
    if (auto* percent = qobject_cast<QLabel*>(part(QStringLiteral("percent"))))
      percent->setText(QString::number(progressPercent(phase.received, phase.total)) + QLatin1Char('%'));
    return;
  }
  rebuild(phase);
}

void LocalTargetChip::rebuild(const Phase& phase) {
  if (content_) {
    // The old content is hidden at once, so the layout ignores it, but it is deleted only later
    // from the event loop. Since content_ moves on to the new widget, part() no longer finds the
    // old one's children.
    content_->hide();
    content_->deleteLater();
  }
  form_ = phase.kind;
  const QString code = session_ ? session_->downloading().value_or(QString()) : QString();
  shownCode_ = code;
  auto* content = new QWidget(this);
  content_ = content;
  auto* row = new QHBoxLayout(content);
  // Keeps the content at its layout's size hint, the size the chip takes over at the end.
  row->setSizeConstraint(QLayout::SetFixedSize);
  const QColor text = pick(scheme_, "#EAF0F7", "#1B2532");
  const QColor quiet = pick(scheme_, "#7E8BA0", "#7C8AA0");
  // The button closures capture this local copy by value, along with the code, so they hold no
  // pointer to the chip.
  const TranslateLocalActions actions = actions_;
  const auto title = [&](const QString& value, const QColor& colour, QWidget* owner) {
    QLabel* label = local_parts::text(value, 12, QFont::DemiBold, colour, owner);
    label->setObjectName(QStringLiteral("title"));
    return label;
  };
  const auto name = [&](const QString& of) { return local_rules::displayName(of, *packs_); };

  switch (phase.kind) {
    case Phase::Kind::none: {
      // The idle chip: the target's name and the chevron, all one button.
      row->setContentsMargins(0, 0, 0, 0);
      auto* button = new local_parts::RowButton(actions.toggleMenu, content);
      button->setObjectName(QStringLiteral("menuButton"));
      button->setToolTip(l10n::localizedString(QStringLiteral("desktop.screenshot.translate.targetMenuTitle")));
      button->row()->setContentsMargins(12, 0, 12, 0);
      button->row()->setSpacing(4);
      // Without a session or a chosen target the chip names English.
      const QString target = session_ && session_->target() ? *session_->target() : QStringLiteral("en");
      button->add(
          title(l10n::localizedString(QStringLiteral("desktop.screenshot.translate.targetChip"), {name(target)}), text,
                button));
      auto* chevron = new Chevron(session_ && session_->menuOpen(), quiet, button);
      chevron->setObjectName(QStringLiteral("chevron"));
      button->add(chevron);
      button->setFixedHeight(28);
      button->setFill(pick(scheme_, KVColorValue::hexOpacity("#44B4DC", 0.12), KVColorValue::hex("#EAF3FF")), -1);
      ui::cursorTracking(button, Qt::PointingHandCursor);
      row->addWidget(button);
      // An invalid colour makes paintEvent() draw nothing, leaving just the button's own fill.
      fill_ = QColor();
      trailing_ = 12;
      break;
    }
    case Phase::Kind::progress:
    case Phase::Kind::queued:
    case Phase::Kind::verifying: {
      // The smaller padding goes with the cancel button at the end of the row; verifying has no
      // such button, so it keeps 12 on both sides.
      trailing_ = phase.kind == Phase::Kind::verifying ? 12 : 4;
      row->setContentsMargins(12, 0, trailing_, 0);
      row->setSpacing(6);
      auto* button = new local_parts::RowButton(actions.toggleMenu, content);
      button->setObjectName(QStringLiteral("menuButton"));
      button->row()->setSpacing(6);
      if (phase.kind == Phase::Kind::progress)
        button->add(new local_parts::TranslateProgressRing(ringFraction(phase), 16, scheme_, button));
      else
        button->add(new TranslateSpinnerRing(16, button));
      const char* key = phase.kind == Phase::Kind::progress ? "desktop.screenshot.translate.local.chipDownloading"
                        : phase.kind == Phase::Kind::queued ? "desktop.screenshot.translate.local.chipQueued"
                                                            : "desktop.screenshot.translate.local.chipVerifying";
      button->add(title(l10n::localizedString(QString::fromLatin1(key), {name(code)}), text, button));
      if (phase.kind == Phase::Kind::progress) {
        QLabel* percent = local_parts::text(QString::number(progressPercent(phase.received, phase.total)) + '%', 11.5,
                                            QFont::Normal, pick(scheme_, "#A6B2C4", "#5B6B82"), button, true);
        percent->setObjectName(QStringLiteral("percent"));
        // Text narrower than 30 leaves the label's width alone, so going from one digit to two
        // need not move the cancel button.
        percent->setMinimumWidth(30);
        percent->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        button->add(percent);
      }
      ui::cursorTracking(button, Qt::PointingHandCursor);
      row->addWidget(button);
      if (phase.kind != Phase::Kind::verifying) {
        // The closure keeps the code this form was built for, so the click cancels that download
        // even if the session has since moved to another.
        auto* cancel = new local_parts::CancelGlyph(
            20, 9, scheme_, [actions, code] { actions.cancelDownload(code); }, content);
        cancel->setToolTip(
            l10n::localizedString(QStringLiteral("desktop.screenshot.translate.local.cancelDownloadHelp")));
        ui::hoverable(cancel, ui::KVHoverKind::clickable, 10, true);
        row->addWidget(cancel);
      }
      content->setFixedHeight(28);
      fill_ = pick(scheme_, "#212C3A", "#EFF3F9");
      break;
    }
    // This form has no menu button, so the menu cannot be toggled from the chip until the phase
    // changes.
    case Phase::Kind::interrupted: {
      trailing_ = 4;
      row->setContentsMargins(12, 0, 4, 0);
      row->setSpacing(6);
      const QColor warning = pick(scheme_, "#FDB022", "#B54708");
      row->addWidget(new local_parts::SymbolGlyph(QStringLiteral("exclamationmark.circle"), 12, warning, content));
      row->addWidget(title(
          l10n::localizedString(QStringLiteral("desktop.screenshot.translate.local.chipInterrupted"), {name(code)}),
          warning, content));
      auto* retry = new local_parts::RowButton([actions, code] { actions.retry(code); }, content);
      retry->setObjectName(QStringLiteral("retry"));
      retry->row()->setContentsMargins(9, 2, 9, 2);
      retry->add(local_parts::text(l10n::localizedString(QStringLiteral("desktop.screenshot.translate.local.retry")),
                                   11.5, QFont::Bold, pick(scheme_, "#44B4DC", "#2767D6"), retry));
      retry->setFill(pick(scheme_, "#131A24", "#FFFFFF"), -1);
      ui::cursorTracking(retry, Qt::PointingHandCursor);
      row->addWidget(retry);
      content->setFixedHeight(28);
      fill_ = pick(scheme_, KVColorValue::hexOpacity("#FDB022", 0.14), KVColorValue::hex("#FEF3E5"));
      break;
    }
  }
  layout()->addWidget(content);
  // A child added to a parent that is already visible does not appear at once by itself.
  content->show();
  // Comes after the row is filled, because the size hint depends on the parts and margins of this
  // form.
  setFixedSize(content->sizeHint());
  // Two forms can have the same size but different fills, so the repaint is requested explicitly.
  update();
}

void LocalTargetChip::paintEvent(QPaintEvent*) {
  if (!fill_.isValid()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath capsule;
  // A radius of half the height makes the ends full semicircles: 14 at a height of 28.
  capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  painter.fillPath(capsule, fill_);
}

}  // namespace kelvane
