/*
 * Builds and paints the language menu: the languages at hand, those that can be downloaded, and a
 * footer. The content follows from the session, the packs and the colour scheme alone: a change
 * signal schedules one rebuild(), which discards the whole content widget and makes it anew, so no
 * row is ever updated in place. Clicks do not alter the menu directly; they call the functions in
 * the actions, and the menu changes when the session or the packs report a change. The view itself
 * paints only the card and its shadow behind that content.
 */
#include "local_menu_view.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "hover.h"
#include "l10n.h"
#include "langpack_texts.h"
#include "local_parts.h"
#include "local_rules.h"
#include "shadow.h"
#include "text.h"

namespace kelvane {
namespace {

using local_parts::pick;
using ui::ColorScheme;
using ui::KVColorValue;
using Phase = TranslateLocalDownloadPhase;

QString textOf(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// Made from the scheme for each rebuild and each paint, so the view caches no colour. Grey marks
// names that cannot be chosen at the moment, accent the current target and the download and manage
// controls, warning the notices.
struct Colours {
  explicit Colours(ColorScheme s)
      : text(pick(s, "#EAF0F7", "#1B2532")),
        quiet(pick(s, "#7E8BA0", "#7C8AA0")),
        grey(pick(s, "#6B7890", "#AEB8C8")),
        accent(pick(s, "#44B4DC", "#2767D6")),
        warning(pick(s, "#FDB022", "#B54708")),
        warningFill(pick(s, KVColorValue::hexOpacity("#FDB022", 0.14), KVColorValue::hex("#FEF3E5"))),
        line(pick(s, KVColorValue::white(0.94, 0.1), KVColorValue::hex("#E9EEF5"))),
        card(pick(s, "#131A24", "#FFFFFF")),
        shadow(pick(s, KVColorValue::namedOpacity(ui::KVNamedColorValue::black, 0.28),
                    KVColorValue::hexOpacity("#1B2532", 0.14))) {}
  QColor text, quiet, grey, accent, warning, warningFill, line, card, shadow;
};

// The frame every row shares: 10 at the sides, 30 high, 8 between items.
void frameRow(QHBoxLayout* row, QWidget* owner) {
  row->setContentsMargins(10, 0, 10, 0);
  row->setSpacing(8);
  // rebuild() multiplies the number of rows by this same 30 to judge whether the list reaches its
  // cap, so the two have to change together.
  owner->setFixedHeight(30);
}

class Divider : public QWidget {
 public:
  // The height of 11 is 5 above the line, 1 for the line and 5 below; the line stops 6 short of
  // either side.
  Divider(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) { setFixedHeight(11); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRectF(6, 5, width() - 12, 1), colour_); }

 private:
  QColor colour_;
};

// A small capsule button of a notice: bold 12, 11 by 4 of padding.
class NoticeButton : public QAbstractButton {
 public:
  // Keeps its own copy of the colours, as the set handed in is a local of rebuild(). The action
  // has to be set, since calling an empty std::function throws.
  NoticeButton(const QString& title, bool primary, const Colours& c, std::function<void()> action, QWidget* parent)
      : QAbstractButton(parent), primary_(primary), colours_(c) {
    setText(title);
    setFocusPolicy(Qt::NoFocus);
    setFont(ui::uiFont(12, QFont::Bold));
    ui::cursorTracking(this, Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
  }
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    // Rounded up so that a fraction of a pixel does not clip the title: a text 40.3 wide gives 41
    // + 22 = 63.
    return QSize(int(std::ceil(ui::textWidth(text(), font()))) + 22, metrics.height() + 8);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    // Only the primary button is filled and has white text; the other shows amber text straight on
    // the notice box.
    if (primary_) painter.fillPath(capsule, colours_.warning);
    painter.setPen(primary_ ? QColor(Qt::white) : colours_.warning);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  bool primary_;
  Colours colours_;
};

class NoticeBox : public QWidget {
 public:
  NoticeBox(QColor fill, QWidget* parent) : QWidget(parent), fill_(fill) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The fill is set in by 4 at the sides and the bottom and by 2 at the top. rebuild() adds the
    // same numbers to the margins of the layout inside, so a change here needs one there.
    shape.addRoundedRect(QRectF(rect()).adjusted(4, 2, -4, -4), 8, 8);
    painter.fillPath(shape, fill_);
  }

 private:
  QColor fill_;
};

}  // namespace

TranslateLocalMenuView::TranslateLocalMenuView(TranslateLocalSession* session, TranslateLangPacks* packs,
                                               TranslateLocalActions actions, ColorScheme scheme, int margin,
                                               QWidget* parent)
    : QWidget(parent),
      session_(session),
      packs_(packs),
      actions_(std::move(actions)),
      scheme_(scheme),
      margin_(margin) {
  setObjectName(QStringLiteral("translateLocalMenu"));
  setAttribute(Qt::WA_TranslucentBackground);
  auto* outer = new QVBoxLayout(this);
  // The margin leaves room for the shadow and 6 is the card's own padding; the 6 on both sides are
  // the 12 that rebuild() takes off kCardWidth.
  outer->setContentsMargins(margin + 6, margin + 6, margin + 6, margin + 6);
  outer->setSpacing(0);
  // Pins the view to its size hint, so a rebuild with more or fewer rows resizes the view by
  // itself.
  outer->setSizeConstraint(QLayout::SetFixedSize);
  if (session_) connect(session_, &TranslateLocalSession::changed, this, &TranslateLocalMenuView::scheduleRebuild);
  connect(packs_, &TranslateLangPacks::changed, this, &TranslateLocalMenuView::scheduleRebuild);
  // Built at once, not scheduled: the controller reads sizeHint() right after construction, both
  // when it opens the menu and when it measures for a refit.
  rebuild();
}

QRectF TranslateLocalMenuView::cardRect() const {
  return QRectF(rect()).adjusted(margin_, margin_, -margin_, -margin_);
}

// Several changes in one turn give one rebuild. The delay also lets the click that caused a change
// finish before its row is discarded. The timer is tied to this view and does nothing once the
// view is deleted.
void TranslateLocalMenuView::scheduleRebuild() {
  if (rebuildPending_) return;
  rebuildPending_ = true;
  QTimer::singleShot(0, this, [this] {
    rebuildPending_ = false;
    rebuild();
  });
}

// Searches the current content only, because an old one waiting for its deletion may still hold
// widgets of the same names.
QWidget* TranslateLocalMenuView::part(const QString& name) const {
  if (!content_) return nullptr;
  return content_->findChild<QWidget*>(name);
}

void TranslateLocalMenuView::rebuild() {
  // Once hidden, the old content takes no room in the layout, although it lives on until the event
  // loop deletes it.
  if (content_) {
    content_->hide();
    content_->deleteLater();
  }
  auto* content = new QWidget(this);
  content_ = content;
  content->setFixedWidth(TranslateLocalMenuView::kCardWidth - 12);
  layout()->addWidget(content);
  // The session may be gone by the time a scheduled rebuild runs; the content then stays empty.
  if (!session_) return;
  const TranslateLocalSession& session = *session_;
  const TranslateLangPacks& packs = *packs_;
  const Colours c(scheme_);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const QPointer<TranslateLocalSession> watched(session_);
  // The rows' callbacks capture copies of this, since the locals of rebuild() are gone by the time
  // of a click.
  const TranslateLocalActions actions = actions_;

  const auto header = [&](const char* titleKey, const char* noteKey) {
    auto* bar = new QWidget(content);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 6, 10, 3);
    row->addWidget(local_parts::text(textOf(titleKey), 11, QFont::Bold, c.quiet, bar));
    row->addStretch(1);
    if (noteKey) {
      row->addSpacing(8);
      row->addWidget(local_parts::text(textOf(noteKey), 11, QFont::Normal, c.quiet, bar));
    }
    column->addWidget(bar);
  };

  // Downloaded languages.
  header("desktop.screenshot.translate.prep.menuDownloaded", nullptr);
  for (const QString& code : local_rules::downloadedCodes(session, packs)) {
    const bool isTarget = session.target() == code;
    // With "ja" as the sole source and "en" as the target, the "ja" row is grey, tagged and
    // disabled. If "ja" is the target as well, being the target wins: the row gets the checkmark
    // and can be clicked.
    const bool sourceOnly = !isTarget && session.soleSource() == code;
    auto* row = new local_parts::RowButton(
        [actions, code, sourceOnly] {
          if (!sourceOnly) actions.pick(code);
        },
        content);
    row->setObjectName(QStringLiteral("downloaded:") + code);
    frameRow(row->row(), row);
    const QColor nameColour = sourceOnly ? c.grey : isTarget ? c.accent : c.text;
    row->add(local_parts::text(local_rules::displayName(code, packs), 13, isTarget ? QFont::DemiBold : QFont::Normal,
                               nameColour, row));
    row->row()->addStretch(1);
    if (sourceOnly)
      row->add(local_parts::text(textOf("desktop.screenshot.translate.local.menuSourceTag"), 11, QFont::Normal, c.quiet,
                                 row));
    else if (isTarget)
      row->add(new local_parts::SymbolGlyph(QStringLiteral("checkmark"), 11, c.accent, row));
    row->setEnabled(!sourceOnly);
    ui::hoverable(row, sourceOnly ? ui::KVHoverKind::locked : ui::KVHoverKind::clickable, 6, !sourceOnly);
    column->addWidget(row);
  }

  // Languages to download; left out with no catalog or nothing left to fetch.
  const std::vector<LangPackInfo> available = local_rules::availablePacks(packs);
  if (!packs.catalogUnavailable() && !available.empty()) {
    column->addWidget(new Divider(c.line, content));
    header("desktop.screenshot.translate.local.menuAvailable", "desktop.screenshot.translate.local.menuAvailableNote");
    auto* scroll = new QScrollArea(content);
    scroll->setObjectName(QStringLiteral("availableList"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows alone scroll only once the list reaches its cap; a notice may be taller than its room.
    const bool capped = int(available.size()) * 30 + (session.menuNotice() ? 70 : 0) >= 178;
    scroll->setVerticalScrollBarPolicy(capped || session.menuNotice() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // The card shows through the list.
    scroll->setStyleSheet(QStringLiteral("#availableList, #availableRows { background: transparent; }"));
    scroll->setFixedHeight(local_rules::availableListHeight(int(available.size()), session.menuNotice().has_value()));
    auto* list = new QWidget(scroll);
    list->setObjectName(QStringLiteral("availableRows"));
    list->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // While this holds a code, the loop below shows progress in that language's row and greys the
    // others; the rows become download buttons only when it is empty.
    const std::optional<QString> active = local_rules::activeDownloadCode(session, packs);
    for (const LangPackInfo& info : available) {
      const QString code = info.code;
      const QString name = local_rules::displayName(code, packs);
      const QString size = formatPackSize(info.downloadBytes);
      if (active == code) {
        auto* row = new QWidget(list);
        row->setObjectName(QStringLiteral("available:") + code);
        auto* line = new QHBoxLayout(row);
        frameRow(line, row);
        line->addWidget(local_parts::text(name, 13, QFont::Normal, c.text, row));
        line->addStretch(1);
        const Phase phase = downloadPhase(code, packs);
        if (phase.kind == Phase::Kind::progress) {
          // A total below 1 counts as no progress, which avoids a division by zero, and the clamp
          // keeps the bar at full if more is received than announced. 30 of 120 gives 0.25.
          const double fraction =
              phase.total < 1 ? 0.0 : std::clamp(double(phase.received) / double(phase.total), 0.0, 1.0);
          line->addWidget(new local_parts::ThinProgressBar(fraction, scheme_, row));
          QLabel* percent = local_parts::text(QString::number(progressPercent(phase.received, phase.total)) + '%', 11.5,
                                              QFont::Normal, c.quiet, row, true);
          percent->setObjectName(QStringLiteral("percent"));
          // The minimum width keeps the bar from shifting when the number grows from one digit to
          // two.
          percent->setMinimumWidth(30);
          percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
          line->addWidget(percent);
        } else if (phase.kind == Phase::Kind::verifying) {
          line->addWidget(local_parts::text(textOf("desktop.screenshot.translate.local.menuVerifying"), 11.5,
                                            QFont::Normal, c.quiet, row));
        } else {
          // The remaining phases have no figure to show, so an empty bar holds the place.
          line->addWidget(new local_parts::ThinProgressBar(0, scheme_, row));
        }
        rows->addWidget(row);
        continue;
      }
      // Another language is being downloaded: this row is a plain widget, not a button, so a click
      // starts nothing and the tooltip is its only response.
      if (active) {
        auto* row = new QWidget(list);
        row->setObjectName(QStringLiteral("available:") + code);
        row->setToolTip(textOf("desktop.screenshot.translate.local.menuBusyHelp"));
        auto* line = new QHBoxLayout(row);
        frameRow(line, row);
        line->addWidget(local_parts::text(name, 13, QFont::Normal, c.grey, row));
        line->addStretch(1);
        line->addWidget(local_parts::text(size, 11.5, QFont::Normal, c.grey, row));
        rows->addWidget(row);
        continue;
      }
      // The code is captured by value, because the list of packs it comes from ends with this
      // rebuild.
      auto* row = new local_parts::RowButton([actions, code] { actions.download(code); }, list);
      row->setObjectName(QStringLiteral("available:") + code);
      frameRow(row->row(), row);
      row->add(local_parts::text(name, 13, QFont::Normal, c.text, row));
      row->row()->addStretch(1);
      row->add(local_parts::text(size, 11.5, QFont::Normal, c.quiet, row));
      row->add(new local_parts::SymbolGlyph(QStringLiteral("arrow.down.to.line"), 11, c.accent, row));
      ui::hoverable(row, ui::KVHoverKind::clickable, 6, true);
      rows->addWidget(row);
      const std::optional<TranslateLocalMenuNotice>& notice = session.menuNotice();
      // The notice belongs to one language and stands directly under that row. The two cases above
      // have already left the loop, so it appears only while no download is active.
      if (!notice || notice->code() != code) continue;
      auto* box = new NoticeBox(c.warningFill, list);
      box->setObjectName(QStringLiteral("notice"));
      auto* inside = new QVBoxLayout(box);
      inside->setContentsMargins(4 + 10, 2 + 9, 4 + 10, 4 + 9);
      inside->setSpacing(7);
      // Adds a right-aligned pair of buttons to the notice. The cancel button runs dismissNotice
      // in either use, so only the acting button's text, name and function are passed in.
      const auto buttons = [&](const char* actionKey, const char* actionName, std::function<void()> action) {
        auto* line = new QHBoxLayout();
        line->setSpacing(6);
        line->addStretch(1);
        auto* cancel = new NoticeButton(textOf("desktop.common.cancel"), false, c, actions.dismissNotice, box);
        cancel->setObjectName(QStringLiteral("noticeCancel"));
        auto* primary = new NoticeButton(textOf(actionKey), true, c, std::move(action), box);
        primary->setObjectName(QString::fromLatin1(actionName));
        line->addWidget(cancel);
        line->addWidget(primary);
        inside->addLayout(line);
      };
      if (const auto* metered = std::get_if<TranslateLocalMenuNotice::Metered>(&notice->value)) {
        inside->addWidget(local_parts::wrappingText(
            l10n::localizedString(QStringLiteral("desktop.screenshot.translate.local.meteredConfirm"),
                                  {formatPackSize(metered->bytes)}),
            12, QFont::Normal, c.warning, box));
        // The code is copied out of the notice, which the session may replace or clear before the
        // click comes.
        buttons("desktop.screenshot.translate.prep.download", "noticeConfirm",
                [actions, code = metered->code] { actions.confirmMetered(code); });
      } else if (std::holds_alternative<TranslateLocalMenuNotice::Offline>(notice->value)) {
        inside->addWidget(local_parts::wrappingText(textOf("desktop.screenshot.translate.local.offlineNotice"), 12,
                                                    QFont::Normal, c.warning, box));
        buttons("desktop.screenshot.translate.local.offlineAction", "noticeAction", actions.openGeneral);
      } else if (const auto* full = std::get_if<TranslateLocalMenuNotice::DiskFull>(&notice->value)) {
        // This notice only states how much space is needed; it gets no buttons.
        inside->addWidget(local_parts::wrappingText(
            l10n::localizedString(QStringLiteral("desktop.screenshot.translate.local.diskFullNotice"),
                                  {formatPackSize(full->needed)}),
            12, QFont::Normal, c.warning, box));
      }
      rows->addWidget(box);
    }
    // Takes up spare height, so a few rows stay together at the top and do not spread over the
    // list.
    rows->addStretch(1);
    // The scroll area becomes the list's owner. setWidget() also switches the list's automatic
    // background on, so the transparency of the rows rests on the style sheet above.
    scroll->setWidget(list);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll);
  }

  // Footer.
  column->addWidget(new Divider(c.line, content));
  auto* footer = new QWidget(content);
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(10, 6, 10, 4);
  auto* note = new QHBoxLayout();
  note->setSpacing(4);
  note->addWidget(new local_parts::SymbolGlyph(QStringLiteral("lock"), 10, c.quiet, footer));
  note->addWidget(
      local_parts::text(textOf("desktop.screenshot.translate.local.menuNoUpload"), 11, QFont::Normal, c.quiet, footer));
  row->addLayout(note);
  row->addStretch(1);
  row->addSpacing(8);
  auto* manage = new local_parts::RowButton(actions.manage, footer);
  manage->setObjectName(QStringLiteral("manage"));
  manage->add(local_parts::text(textOf("desktop.screenshot.translate.local.menuManage"), 12, QFont::DemiBold, c.accent,
                                manage));
  ui::cursorTracking(manage, Qt::PointingHandCursor);
  row->addWidget(manage);
  column->addWidget(footer);
  // A child made for a view already on screen starts hidden, so it is shown here before the view
  // takes its new size.
  content->show();
  adjustSize();
}

void TranslateLocalMenuView::paintEvent(QPaintEvent*) {
  const Colours c(scheme_);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF card = cardRect();
  // A margin of 0 leaves no room around the card, so the shadow is left out.
  if (margin_ > 0) ui::paintTokenShadow(painter, card, 12, {{c.shadow, 12, 0, 5}}, ColorScheme::light);
  QPainterPath shape;
  // The half-pixel inset puts the one-pixel border on whole pixels. The radius has to match the
  // mask the panel cuts when there is no compositor.
  shape.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  painter.fillPath(shape, c.card);
  painter.setPen(QPen(c.line, 1));
  painter.drawPath(shape);
}

}  // namespace kelvane
