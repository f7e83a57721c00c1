/*
 * Draws the reason rows and the growing note box, and sends the report in a coroutine. The sheet's
 * state is reason_ and submitting_; choose(), submit() and the end of send() change it and then
 * call sync(), which carries it to the rows and the Submit button. A row does not select itself:
 * its click runs the action, and the selection comes back through setSelected(). send() works on
 * copies and guarded pointers, so it can outlive the sheet.
 */
#include "ai_report_sheet.h"

#include <QAbstractTextDocumentLayout>
#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>

#include "ai_controls.h"
#include "ai_delivered_image.h"
#include "ai_dialog_shell.h"
#include "ai_kit_paint.h"
#include "hover.h"
#include "l10n.h"
#include "text.h"
#include "theme.h"

namespace kelvane {

using aikit::hexAt;
using aikit::hexIn;
using aikit::whiteAt;
using aisheets::text;
using ui::ColorScheme;

namespace {

QColor reportAccent(ColorScheme s) { return hexIn(s, "#2767D6", "#44B4DC"); }
QColor radioRing(ColorScheme s) { return s == ColorScheme::dark ? whiteAt(0.94, 0.18) : ui::cachedHexColor("#D2DAE6"); }

// The note box's frame: radius 8, filled and stroked by scheme.
class NoteFrame : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    const ColorScheme s = ui::currentScheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(shape, hexIn(s, "#FFFFFF", "#131A24"));
    p.setPen(QPen(radioRing(s), 1));
    p.drawPath(shape);
  }
};

}  // namespace

AIRadioRow::AIRadioRow(QString title, bool selected, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), selected_(selected) {
  setText(title);
  setAccessibleName(title);
  setFont(ui::uiFont(13));
  // A click must not toggle the row by itself; the owner decides through setSelected(), so
  // clicking the chosen row leaves it chosen.
  setCheckable(false);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  tracker_ = ui::hoverable(this, ui::KVHoverKind::clickable, 8, !selected_);
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    // Calling an empty std::function throws, so a row without an action ignores the click.
    if (action) action();
  });
  connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
}

void AIRadioRow::setSelected(bool selected) {
  // sync() calls this for each row after every change, so unchanged rows leave here without a
  // repaint.
  if (selected == selected_) return;
  selected_ = selected;
  // Only rows that are not chosen light up under the pointer.
  tracker_->setHighlight(!selected_);
  setAccessibleDescription(selected_ ? QStringLiteral("selected") : QString());
  update();
}

QSize AIRadioRow::sizeHint() const {
  // The line is never lower than the 16 of the radio circle. A font height of 17 gives a row of 10
  // + 17 + 10 = 37, and a smaller font gives at least 36. The width adds 12 + 16 + 10 before the
  // text and 12 after it; paintEvent() uses the same numbers, so both must change together.
  const int line = std::max(16, fontMetrics().height());
  return {12 + 16 + 10 + fontMetrics().horizontalAdvance(text()) + 12, 10 + line + 10};
}

void AIRadioRow::paintEvent(QPaintEvent*) {
  const ColorScheme s = ui::currentScheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath rounded;
  rounded.addRoundedRect(shape, 8, 8);
  if (selected_) p.fillPath(rounded, s == ColorScheme::dark ? hexAt("#44B4DC", 0.12) : ui::cachedHexColor("#EAF3FF"));
  p.setPen(QPen(selected_ ? reportAccent(s) : aikit::hairline(s), 1));
  p.drawPath(rounded);
  // Centred vertically: in a row 36 high the circle starts at 18 - 8 = 10.
  const QRectF circle(12, height() / 2.0 - 8, 16, 16);
  p.setPen(QPen(selected_ ? reportAccent(s) : radioRing(s), 2));
  p.setBrush(Qt::NoBrush);
  // The pen is 2 wide, so an inset of 1 keeps the whole ring within the 16 x 16 square. The dot
  // below is inset by 4, which makes it 8 across.
  p.drawEllipse(circle.adjusted(1, 1, -1, -1));
  if (selected_) {
    p.setPen(Qt::NoPen);
    p.setBrush(reportAccent(s));
    p.drawEllipse(circle.adjusted(4, 4, -4, -4));
  }
  p.setPen(aikit::primaryText(s));
  p.setFont(font());
  // The 50 is the text's left offset of 38 plus the right padding of 12.
  p.drawText(QRectF(12 + 16 + 10, 0, width() - 50, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

AIReportNoteBox::AIReportNoteBox(QWidget* parent) : QPlainTextEdit(parent) {
  setFont(ui::uiFont(13));
  setFrameShape(QFrame::NoFrame);
  setAttribute(Qt::WA_TranslucentBackground);
  viewport()->setAutoFillBackground(false);
  setBackgroundVisible(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab leaves the box for the next control instead of typing a tab character.
  setTabChangesFocus(true);
  setAccessibleName(text("desktop.aiimage.report.notePlaceholder"));
  document()->setDocumentMargin(6);
  // The whole viewport is repainted because the placeholder comes or goes with the first
  // character, over an area wider than the edited text.
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    fitHeight();
    viewport()->update();
  });
  connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, this, &AIReportNoteBox::restyle);
  restyle();
  fitHeight();
}

void AIReportNoteBox::restyle() {
  // The editor takes its text colour from the palette, so a repaint alone would keep the old
  // scheme's colour.
  QPalette palette = this->palette();
  palette.setColor(QPalette::Text, aikit::primaryText(ui::currentScheme()));
  setPalette(palette);
  viewport()->update();
}

void AIReportNoteBox::fitHeight() {
  // The lines the text takes at the current width, within the box's two bounds.
  const int lines = std::max(1, document()->lineCount());
  int wrapped = 0;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
    wrapped += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
  const int count = std::max(lines, wrapped);
  // With a line spacing of 16 and no frame margins, one line wants 16 + 12 = 28 and gets 64, four
  // lines get 76, and six want 108 but get 96, from where the box scrolls.
  const int wanted = static_cast<int>(count * fontMetrics().lineSpacing() + 2 * document()->documentMargin() +
                                      contentsMargins().top() + contentsMargins().bottom());
  setFixedHeight(std::clamp(wanted, kMinHeight, kMaxHeight));
}

bool AIReportNoteBox::event(QEvent* event) {
  // The base class goes first so that the text is laid out for the new width before its lines are
  // counted. fitHeight() may cause a further resize, but the current height is no input to its
  // sum, so the height settles.
  const bool handled = QPlainTextEdit::event(event);
  if (event->type() == QEvent::Resize || event->type() == QEvent::Show) fitHeight();
  return handled;
}

void AIReportNoteBox::paintEvent(QPaintEvent* event) {
  QPlainTextEdit::paintEvent(event);
  if (!toPlainText().isEmpty()) return;
  // The placeholder sits where the first line begins; clicks go through to the editor.
  QPainter p(viewport());
  p.setFont(font());
  p.setPen(aikit::tertiaryText(ui::currentScheme()));
  // contentOffset() ties the placeholder to the editor's own scroll position.
  const QRectF first = blockBoundingGeometry(document()->begin()).translated(contentOffset());
  const double left = document()->documentMargin() + 5;
  p.drawText(
      QRectF(left, first.top() + document()->documentMargin(), viewport()->width() - left, fontMetrics().height()),
      Qt::AlignLeft | Qt::AlignTop, text("desktop.aiimage.report.notePlaceholder"));
}

const std::array<QString, 6>& AIReportSheet::reasonCodes() {
  // Each code completes its row's localisation key and is also the reason passed to reportImage(),
  // so a changed spelling affects both. Its index is that of its row in rows_.
  static const std::array<QString, 6> codes = {QStringLiteral("porn"),
                                               QStringLiteral("violence"),
                                               QStringLiteral("politics"),
                                               QStringLiteral("portrait_privacy"),
                                               QStringLiteral("ip_infringement"),
                                               QStringLiteral("other")};
  return codes;
}

AIReportSheet::AIReportSheet(AIImageViewModel& model, QString imageId, QWidget* parent)
    : SheetBase(model, parent), model_(&model), imageId_(std::move(imageId)) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 14, 20, 4);
  column->setSpacing(6);
  for (std::size_t index = 0; index < rows_.size(); ++index) {
    // The action captures its own copy of the code, because this local ends with each pass of the
    // loop.
    const QString code = reasonCodes()[index];
    rows_[index] = new AIRadioRow(
        l10n::localizedString(QStringLiteral("desktop.aiimage.report.reason.") + code), false,
        [this, code] { choose(code); }, content);
    column->addWidget(rows_[index]);
  }
  column->addSpacing(8);
  auto* frame = new NoteFrame(content);
  auto* inside = new QVBoxLayout(frame);
  // One pixel on each side keeps the editor off the border that the frame strokes.
  inside->setContentsMargins(1, 1, 1, 1);
  note_ = new AIReportNoteBox(frame);
  inside->addWidget(note_);
  column->addWidget(frame);

  cancel_ = new AIDialogButton(
      {.title = text("desktop.common.cancel"), .kind = AIDialogButton::Kind::secondary, .height = 32, .action = [this] {
         close();
       }});
  submit_ = new AIDialogButton({.title = text("desktop.aiimage.report.submit"),
                                .kind = AIDialogButton::Kind::primary,
                                .disabled = true,
                                .height = 32,
                                .action = [this] { submit(); }});
  auto* footer =
      new AIDialogFooter({.fine = text("desktop.aiimage.report.fine"), .divider = true, .buttons = {cancel_, submit_}});
  setFrame(new AIDialogShell({.width = kWidth,
                              .title = text("desktop.aiimage.report.title"),
                              .subtitle = text("desktop.aiimage.report.sub"),
                              .onClose = [this] { close(); },
                              .content = content,
                              .footer = footer}));
  onEscape = [this] { close(); };
  // This has to come last, as sync() uses every row and the Submit button.
  sync();
}

QString AIReportSheet::note() const { return note_->toPlainText(); }

void AIReportSheet::choose(const QString& code) {
  // The code is not checked against reasonCodes(): any other value would enable Submit with no row
  // marked.
  reason_ = code;
  sync();
}

void AIReportSheet::close() {
  // A report on its way goes on; its toast still follows.
  if (model_) model_->publish([](AIImageViewModel::Published& state) { state.modal.reset(); });
}

void AIReportSheet::submit() {
  // submitting_ turns away a second click or call while a report is on its way.
  if (!reason_ || submitting_ || !model_) return;
  // Set before send() is called, because a QCoro task starts running at once. If it finished
  // without suspending, setting the flag afterwards would leave it stuck at true.
  submitting_ = true;
  sync();
  // Dropping the task object does not cancel the coroutine, which runs on to its end.
  QCoro::Task<> task = send(QPointer(this), model_, imageId_, *reason_, note());
  Q_UNUSED(task);
}

// Static and with parameters by value, so that everything it needs lives in the coroutine's frame
// and not in a sheet that may be deleted during the wait.
QCoro::Task<> AIReportSheet::send(QPointer<AIReportSheet> sheet, QPointer<AIImageViewModel> model, QString imageId,
                                  QString reason, QString note) {
  QCoro::Task<bool> reported = reportImage(model, std::move(imageId), std::move(reason), std::move(note));
  co_await std::move(reported);
  // After the wait the sheet may be gone. If it is still there, Submit becomes usable again
  // whatever the result, and reason_ and the note are untouched.
  if (!sheet) co_return;
  sheet->submitting_ = false;
  sheet->sync();
}

void AIReportSheet::sync() {
  // An optional without a value equals no code, so before the first choice every row is
  // unselected.
  for (std::size_t index = 0; index < rows_.size(); ++index) rows_[index]->setSelected(reason_ == reasonCodes()[index]);
  // Fields left out of the braces fall back to their defaults, so the title, kind, height and
  // action are given again each time.
  submit_->setInputs({.title = text("desktop.aiimage.report.submit"),
                      .kind = AIDialogButton::Kind::primary,
                      .disabled = !reason_.has_value(),
                      .loading = submitting_,
                      .height = 32,
                      .action = [this] { submit(); }});
}

}  // namespace kelvane
