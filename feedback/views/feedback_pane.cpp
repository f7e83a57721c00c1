/*
 * Builds the feedback form and its success screen once, then keeps the widgets in step with a
 * FeedbackFormModel that holds the real state. Input travels one way: chips, text fields, picked
 * or dropped images and the send button call the model, and its changed signal brings control back
 * to sync, which writes type, texts, errors, thumbnails and phase into the widgets. Because that
 * write also fires the fields' own change signals, a shared syncing_ flag tells the handlers to
 * ignore them. While the pane is shown it also filters application events, so that a click outside
 * the focused text field takes the focus away.
 */
#include "feedback_pane.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "buttons.h"
#include "color_value.h"
#include "diagnostics.h"
#include "file_dialogs.h"
#include "hover.h"
#include "key_bridges.h"
#include "symbols.h"
#include "text.h"
#include "user_folders.h"

namespace kelvane {

using namespace feedback_views;

namespace {

// First character count at which the counter takes the warning colour: 1899 is still muted, 1900
// is not.
constexpr int kCounterWarningFrom = 1900;
// The contact field has no limit of its own in the widget; contactChanged cuts the text to this
// length.
constexpr qsizetype kContactMaxCharacters = 100;

// The default for services_.chooseImages. pickImages treats an empty list as nothing chosen.
QStringList chooseImagesInDialog(QWidget* parent) {
  const QString filter = localized("desktop.feedback.imagesFilter") +
                         QStringLiteral(" (*.jpg *.jpeg *.JPG *.JPEG *.png *.PNG *.webp *.WEBP *.heic *.HEIC)");
  return ui::chooseFiles(parent, {.title = localized("desktop.feedback.imagesAdd"),
                                  .acceptText = localized("desktop.feedback.imagesPick"),
                                  .mode = QFileDialog::ExistingFiles,
                                  .nameFilter = filter,
                                  .folder = user_folders::pictures()});
}

// The dashed tile that opens the dialog.
class AddTile : public QAbstractButton {
 public:
  AddTile(ui::ThemeWatcher* theme, QWidget* parent) : QAbstractButton(parent), theme_(theme) {
    setFixedSize(84, 84);
    setAccessibleName(localized("desktop.feedback.imagesAdd"));
    setObjectName(QStringLiteral("feedbackAddImage"));
    ui::hoverable(this, ui::KVHoverKind::clickable, 12, true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The inset of 0.75 is half the 1.5 pen width, so the stroke stays inside the widget instead
    // of being cut off at its edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
    p.fillPath(shape, colour(theme_, kSurface));
    QPen dash(colour(theme_, kDashed), 1.5, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    // Qt measures dash patterns in pen widths, so dividing by 1.5 yields dashes of 5 and gaps of 4
    // in logical pixels. A change of the pen width has to be made here too.
    dash.setDashPattern({5 / 1.5, 4 / 1.5});
    dash.setMiterLimit(10);
    p.setPen(dash);
    p.drawPath(shape);
    const QColor muted = colour(theme_, kMuted);
    ui::paintSymbol(p, QStringLiteral("plus"), QRectF(32, 22, 20, 20), muted);
    p.setPen(muted);
    p.setFont(ui::uiFont(12));
    p.drawText(QRectF(0, 45, width(), 18), Qt::AlignCenter, localized("desktop.feedback.imagesAdd"));
  }

 private:
  ui::ThemeWatcher* theme_;
};

// The round remove button on a thumbnail.
class RemoveDot : public QAbstractButton {
 public:
  explicit RemoveDot(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(20, 20);
    setAccessibleName(localized("desktop.feedback.imagesRemove"));
    // The dot takes no focus, so clicking it does not pull focus to a button that hides again when
    // the pointer leaves. From the keyboard, the thumbnail itself handles removal.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 140));
    p.drawEllipse(rect());
    ui::paintSymbol(p, QStringLiteral("xmark"), QRectF(5.5, 5.5, 9, 9), Qt::white);
  }
};

}  // namespace

// ---- FeedbackShotThumb

FeedbackShotThumb::FeedbackShotThumb(const KVFeedbackImage& image, QImage thumbnail, int index, int total,
                                     std::function<void()> onRemove, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), id_(image.id), thumbnail_(std::move(thumbnail)), onRemove_(std::move(onRemove)), theme_(theme) {
  setFixedSize(84, 84);
  setFocusPolicy(Qt::StrongFocus);
  setToolTip(image.fileName);
  // The index is zero-based and is spoken one-based: index 0 of 3 ends in "1/3". Both numbers are
  // fixed at construction, which is why syncThumbs builds new thumbnails when the list changes.
  setAccessibleName(image.fileName + QStringLiteral("，") + QString::number(index + 1) + QLatin1Char('/') +
                    QString::number(total));
  remove_ = new RemoveDot(this);
  // Five pixels in from the top right corner: 84 - 5 - 20 puts the left edge at 59.
  remove_->move(width() - 5 - 20, 5);
  remove_->hide();
  connect(remove_, &QAbstractButton::clicked, this, [this] {
    if (onRemove_) onRemove_();
  });
}

// The remove button shows just while the pointer is over the thumbnail. It is a child widget, so
// moving onto it does not send the thumbnail a leave event and the button stays up to be clicked.
void FeedbackShotThumb::setHovering(bool hovering) {
  hovering_ = hovering;
  remove_->setVisible(hovering);
}

void FeedbackShotThumb::enterEvent(QEnterEvent*) { setHovering(true); }
void FeedbackShotThumb::leaveEvent(QEvent*) { setHovering(false); }

void FeedbackShotThumb::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && onRemove_) {
    // The removal deletes this widget: leave the event first.
    QTimer::singleShot(0, this, [onRemove = onRemove_] { onRemove(); });
    return;
  }
  // Other keys go to the base class, which leaves them unaccepted so that parent widgets can
  // handle them.
  QWidget::keyPressEvent(event);
}

void FeedbackShotThumb::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath shape;
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  shape.addRoundedRect(box, 12, 12);
  // The clip to the rounded shape is confined to this save and restore pair; otherwise it would
  // also cut the outer half of the border drawn afterwards.
  p.save();
  p.setClipPath(shape);
  if (!thumbnail_.isNull()) {
    // Scaled to fill, cropped at the centre.
    const QSizeF scaled = QSizeF(thumbnail_.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    p.drawImage(QRectF(box.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled), thumbnail_);
  } else {
    p.fillPath(shape, colour(theme_, kNeutralTile));
    ui::paintSymbol(p, QStringLiteral("photo"), QRectF(30, 30, 24, 24), colour(theme_, kMuted));
  }
  p.restore();
  // The border doubles as the focus mark, which shows which thumbnail Delete or Backspace would
  // remove.
  p.setPen(QPen(hasFocus() ? ui::cachedHexColor(kBrandBlue) : colour(theme_, kHairline), 1));
  p.drawPath(shape);
}

// ---- the screenshots card: takes drops of file addresses

class FeedbackPane::ShotsCard : public panes::PaneCard {
 public:
  ShotsCard(FeedbackPane* pane, ui::ThemeWatcher* theme, QWidget* parent) : PaneCard(theme, parent), pane_(pane) {
    setAcceptDrops(true);
  }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    // Any kind of address lets the drag in; the choice of local files is made later, in
    // addDroppedFiles.
    if (!event->mimeData()->hasUrls()) return event->ignore();
    event->acceptProposedAction();
    pane_->setDropTargeted(true);
  }
  void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
  void dragLeaveEvent(QDragLeaveEvent*) override { pane_->setDropTargeted(false); }
  void dropEvent(QDropEvent* event) override {
    // A drop arrives in place of a leave event, so the highlight has to be switched off here as
    // well.
    pane_->setDropTargeted(false);
    event->acceptProposedAction();
    pane_->addDroppedFiles(event->mimeData()->urls());
  }
  void paintEvent(QPaintEvent* event) override {
    PaneCard::paintEvent(event);
    // The highlight goes over the finished card. It follows the pane's flag, and setDropTargeted
    // requests the repaint whenever that flag is set.
    if (!pane_->dropTargeted()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ui::cachedHexColor(kBrandBlue), 1.5));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 14, 14);
  }

 private:
  FeedbackPane* pane_;
};

// ---- FeedbackPane

FeedbackPane::FeedbackPane(FeedbackFormModel& model, bool embedded, FeedbackPaneServices services,
                           ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), model_(model), embedded_(embedded), services_(std::move(services)), theme_(theme) {
  setObjectName(QStringLiteral("feedbackPane"));
  // Callers may leave either service unset. Both are filled in before build, so pickImages and the
  // log link can call them without a check.
  if (!services_.chooseImages) services_.chooseImages = chooseImagesInDialog;
  if (!services_.revealLog) services_.revealLog = diagnostics::revealTodayLog;
  build();
  connect(&model_, &FeedbackFormModel::changed, this, &FeedbackPane::sync);
  connect(&themeOf(theme_), &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
  // The first sync must come after build, since it writes to nearly every widget created there. It
  // also picks up whatever the model already holds, such as a draft text or a finished submission.
  sync();
}

FeedbackPane::~FeedbackPane() {
  // A pane destroyed while still shown has its application-wide filter installed, and hideEvent
  // can no longer be relied on to remove it from this class.
  if (monitoring_) qApp->removeEventFilter(this);
  // The fields lose their focus while they are destroyed, after this object.
  for (QObject* source : std::initializer_list<QObject*>{editorBox_, contactBox_, editor_, contact_})
    source->disconnect(this);
}

// Starts a card with its title and hint and returns both. The caller adds its own controls to the
// card's column and then places the card in the form.
std::pair<panes::PaneCard*, panes::PaneText*> FeedbackPane::section(const char* label, const QString& hint,
                                                                    QWidget* parent) {
  auto* card = new panes::PaneCard(theme_, parent);
  card->column()->addWidget(new panes::PaneText(localized(label), 14, QFont::DemiBold, kInk, false, theme_, card));
  auto* hintText = new panes::PaneText(hint, 13, QFont::Normal, kSecondaryInk, true, theme_, card);
  card->column()->addWidget(hintText);
  return {card, hintText};
}

void FeedbackPane::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  outer->addWidget(scroll);
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(24, embedded_ ? 8 : 24, 24, 24);
  stack->setSpacing(0);
  scroll->setWidget(content);
  content->setAutoFillBackground(false);  // setWidget turned it on

  form_ = new QWidget(content);
  auto* column = new QVBoxLayout(form_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  stack->addWidget(form_);
  // The form and the success screen sit in the same column, and sync shows exactly one of them.
  success_ = buildSuccess(content);
  stack->addWidget(success_);
  stack->addStretch(1);

  if (!embedded_) {
    title_ = new panes::PaneText(localized("desktop.feedback.title"), 20, QFont::Bold, kInk, false, theme_, form_);
    column->addWidget(title_);
    auto* subtitle = new panes::PaneText(localized("desktop.feedback.subtitle"), 13, QFont::Normal, kSecondaryInk, true,
                                         theme_, form_);
    subtitle->setTopBottom(0, 4);
    column->addWidget(subtitle);
  }

  // Type.
  auto [typeCard, typeHint] = section("desktop.feedback.typeLabel", localized("desktop.feedback.typeHint"), form_);
  auto* chipRow = new QWidget(typeCard);
  auto* chipFlow = new FlowLayoutHStack(8, chipRow);
  const panes::ChoiceChip::Look look{13, 12, 32, 6, kBrandTile, kNeutralTile, false, true};
  // The chips are created in the order of kFeedbackTypes, and sync pairs chips_[i] with
  // kFeedbackTypes[i]. Adding, skipping or reordering chips here would mark the wrong one as
  // selected.
  for (KVFeedbackType type : kFeedbackTypes) {
    auto* chip = new panes::ChoiceChip(feedbackTypeTitle(type), false, look, theme_, chipRow);
    chip->setObjectName(QStringLiteral("feedbackType_") + feedbackTypeRawValue(type));
    connect(chip, &QAbstractButton::clicked, this, [this, type] { model_.setType(type); });
    chipFlow->addWidget(chip);
    chips_.push_back(chip);
  }
  typeCard->column()->addSpacing(4);
  typeCard->column()->addWidget(chipRow);
  column->addWidget(typeCard);

  // Content.
  auto [contentCard, contentHint] =
      section("desktop.feedback.contentLabel", localized("desktop.feedback.contentHint"), form_);
  editor_ = new QPlainTextEdit;
  editor_->setObjectName(QStringLiteral("feedbackContent"));
  editor_->setFrameShape(QFrame::NoFrame);
  editor_->setFont(ui::uiFont(14));
  editor_->setPlaceholderText(localized("desktop.feedback.contentPlaceholder"));
  // Tab moves on to the next control instead of putting a tab character into the text.
  editor_->setTabChangesFocus(true);
  editor_->viewport()->setAutoFillBackground(false);
  editor_->document()->setDocumentMargin(0);
  editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
  editorBox_ = new FieldBox(editor_, QMargins(8, 6, 8, 6), 10, theme_, contentCard);
  editorBox_->setFixedHeight(120 + 6);
  // Focus is part of what sync shows: the too-short message and the red field edge are held back
  // while the editor has the focus and appear when it is left.
  connect(editorBox_, &FieldBox::focusChanged, this, &FeedbackPane::sync);
  connect(editor_, &QPlainTextEdit::textChanged, this, &FeedbackPane::contentChanged);
  auto* messageRow = new QHBoxLayout;
  messageRow->setSpacing(8);
  // The colours of the message and the counter are passed as functions because they depend on the
  // current text and focus. sync calls update on both so that they are drawn with the current
  // answer.
  message_ = new panes::PaneText(
      {}, 12, QFont::Normal, [this] { return contentMessageColour(); }, false, contentCard);
  counter_ = new panes::PaneText(
      {}, 12, QFont::Normal, [this] { return counterColour(); }, false, contentCard, true);
  messageRow->addWidget(message_);
  messageRow->addStretch(1);
  messageRow->addWidget(counter_);
  contentCard->column()->addSpacing(4);
  contentCard->column()->addWidget(editorBox_);
  contentCard->column()->addLayout(messageRow);
  column->addWidget(contentCard);

  // Screenshots.
  auto* shots = new ShotsCard(this, theme_, form_);
  shotsCard_ = shots;
  shots->column()->addWidget(
      new panes::PaneText(localized("desktop.feedback.imagesLabel"), 14, QFont::DemiBold, kInk, false, theme_, shots));
  imagesHint_ = new panes::PaneText({}, 13, QFont::Normal, kSecondaryInk, true, theme_, shots);
  shots->column()->addWidget(imagesHint_);
  shotsRow_ = new QWidget(shots);
  shotsFlow_ = new FlowLayoutHStack(8, shotsRow_);
  addTile_ = new AddTile(theme_, shotsRow_);
  connect(addTile_, &QAbstractButton::clicked, this, &FeedbackPane::pickImages);
  // The tile is the last item in the flow; syncThumbs takes it out and adds it again to keep it
  // behind the thumbnails.
  shotsFlow_->addWidget(addTile_);
  imageError_ = new panes::PaneText({}, 12, QFont::Normal, kDanger, true, theme_, shots);
  shots->column()->addSpacing(4);
  shots->column()->addWidget(shotsRow_);
  shots->column()->addWidget(imageError_);
  column->addWidget(shots);

  // Contact.
  auto [contactCard, contactHint] =
      section("desktop.feedback.contactLabel", localized("desktop.feedback.contactHint"), form_);
  contact_ = new QLineEdit;
  contact_->setObjectName(QStringLiteral("feedbackContact"));
  contact_->setFrame(false);
  contact_->setFont(ui::uiFont(14));
  contact_->setPlaceholderText(localized("desktop.feedback.contactPlaceholder"));
  contact_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
  contactBox_ = new FieldBox(contact_, QMargins(12, 0, 12, 0), 10, theme_, contactCard);
  contactBox_->setFixedHeight(40 + 6);
  connect(contactBox_, &FieldBox::focusChanged, this, &FeedbackPane::sync);
  connect(contact_, &QLineEdit::textChanged, this, &FeedbackPane::contactChanged);
  contactCard->column()->addSpacing(4);
  contactCard->column()->addWidget(contactBox_);
  column->addWidget(contactCard);

  // Footer.
  auto* footer = new QWidget(form_);
  auto* footerColumn = new QVBoxLayout(footer);
  footerColumn->setContentsMargins(0, 4, 0, 0);
  footerColumn->setSpacing(12);
  logNote_ = new QWidget(footer);
  auto* logRow = new QHBoxLayout(logNote_);
  logRow->setContentsMargins(0, 0, 0, 0);
  logRow->setSpacing(8);
  auto* docMark = new SymbolMark(QStringLiteral("doc.text"), 14, kMuted, theme_, logNote_);
  logRow->addWidget(docMark, 0, Qt::AlignTop);
  auto* logText = new SentenceText(
      linkedSentence(localized("desktop.feedback.logAttach"), localized("desktop.feedback.logView")), 13, kSecondaryInk,
      kLink, [this] { services_.revealLog(); }, theme_, logNote_);
  logText->setObjectName(QStringLiteral("feedbackLogView"));
  logRow->addWidget(logText, 1);
  footerColumn->addWidget(logNote_);
  auto* envRow = new QHBoxLayout;
  envRow->setSpacing(6);
  envRow->addWidget(new SymbolMark(QStringLiteral("info.circle"), 12, kMuted, theme_, footer));
  envRow->addWidget(
      new panes::PaneText(localized("desktop.feedback.envNote"), 12, QFont::Normal, kMuted, true, theme_, footer), 1);
  footerColumn->addLayout(envRow);
  auto* submitRow = new QHBoxLayout;
  submitRow->setSpacing(12);
  failure_ = new panes::PaneText(
      {}, 13, QFont::Normal,
      [this] {
        // The colour is worked out from the model's current error: rate limiting has its own
        // colour, and any other failure uses the danger colour.
        const auto error = model_.submitError();
        return colour(theme_, error && error->kind == KVFeedbackError::Kind::rateLimited ? kRateLimited : kDanger);
      },
      true, footer);
  submitRow->addWidget(failure_, 1);
  submit_ = new ui::KVPrimaryButton(
      {.title = localized("desktop.feedback.submit"), .action = [this] { model_.submit(); }}, footer);
  submit_->setObjectName(QStringLiteral("feedbackSubmit"));
  submitRow->addWidget(submit_);
  footerColumn->addLayout(submitRow);
  column->addWidget(footer);

  // Ctrl+Return anywhere in the window sends (the form itself refuses when not ready).
  returnKey_ = new ui::KVReturnKeySender(this, true, false, [this] {
    if (model_.phase() != FeedbackFormModel::Phase::submitting) model_.submit();
  });
}

QWidget* FeedbackPane::buildSuccess(QWidget* parent) {
  auto* column = new QWidget(parent);
  column->setObjectName(QStringLiteral("feedbackSuccess"));
  column->setMinimumHeight(440);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Together with the stretch at the end, this centres the block vertically within the minimum
  // height of 440 or more.
  layout->addStretch(1);
  auto* mark =
      new SymbolMark(QStringLiteral("checkmark.circle.fill"), 44, ColorPair{"#1FAE76", "#34D6A0"}, theme_, column);
  layout->addWidget(mark, 0, Qt::AlignHCenter);
  layout->addSpacing(12);
  auto* title = plainLabel(localized("desktop.feedback.successTitle"), 18, QFont::Bold, kInk, false, theme_, column);
  layout->addWidget(title, 0, Qt::AlignHCenter);
  layout->addSpacing(4);
  auto* body =
      plainLabel(localized("desktop.feedback.successBody"), 13, QFont::Normal, kSecondaryInk, true, theme_, column);
  body->setAlignment(Qt::AlignHCenter);
  body->setFixedWidth(360);
  layout->addWidget(body, 0, Qt::AlignHCenter);
  layout->addSpacing(24);
  // The button just resets the model. The form returns when sync next finds a phase other than
  // success.
  again_ = new ui::KVSecondaryButton(
      {.title = localized("desktop.feedback.again"), .action = [this] { model_.reset(); }}, column);
  layout->addWidget(again_, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  return column;
}

// ---- derived texts

QString FeedbackPane::contentMessage() const {
  // The too-short message comes first and waits until the editor has lost the focus, so nobody is
  // corrected in the middle of typing. The limit message appears on reaching the maximum, with or
  // without focus.
  if (model_.contentTooShort() && !editorBox_->focused()) return localized("desktop.feedback.contentTooShort");
  if (characterCount(model_.content()) >= kFeedbackMaxCharacters) return localized("desktop.feedback.contentMax");
  return {};
}

QColor FeedbackPane::contentMessageColour() const {
  // Repeats the first condition of contentMessage, so the two must change together or a message
  // would appear in the other one's colour.
  return colour(theme_, model_.contentTooShort() && !editorBox_->focused() ? kDanger : kWarning);
}

QString FeedbackPane::counterText() const { return counter_->text(); }

QColor FeedbackPane::counterColour() const {
  return colour(theme_, characterCount(model_.content()) < kCounterWarningFrom ? kMuted : kWarning);
}

QString FeedbackPane::imagesHint() const { return imagesHint_->text(); }

// Reads the thumbnails from the layout in display order. The cast drops the add tile, which shares
// the flow. The result is a separate list, so syncThumbs can remove items from the layout while
// walking through it.
std::vector<FeedbackShotThumb*> FeedbackPane::thumbs() const {
  std::vector<FeedbackShotThumb*> out;
  for (int i = 0; i < shotsFlow_->count(); ++i)
    if (auto* thumb = qobject_cast<FeedbackShotThumb*>(shotsFlow_->itemAt(i)->widget())) out.push_back(thumb);
  return out;
}

// isHidden reports whether this label itself was hidden. isVisible would also be false whenever
// the pane or its window is not on screen, and the text would then seem to be missing.
QString FeedbackPane::imageErrorText() const { return imageError_->isHidden() ? QString() : imageError_->text(); }

bool FeedbackPane::showsLogNote() const { return !logNote_->isHidden(); }

QString FeedbackPane::failureText() const { return failure_->text(); }

bool FeedbackPane::fieldFocused() const { return editorBox_->focused() || contactBox_->focused(); }

// ---- following the model

void FeedbackPane::sync() {
  // While this is set, contentChanged and contactChanged return at once. Otherwise setPlainText
  // and setText below would come back as if the user had typed, sending text to the model and
  // clearing its submit error.
  syncing_ = true;
  const bool succeeded = model_.phase() == FeedbackFormModel::Phase::success;
  form_->setVisible(!succeeded);
  success_->setVisible(succeeded);
  const bool submitting = model_.phase() == FeedbackFormModel::Phase::submitting;
  // Disabling the container disables every control inside it, so the feedback cannot be edited
  // through the form while it is being sent.
  form_->setEnabled(!submitting);

  for (std::size_t i = 0; i < chips_.size(); ++i) chips_[i]->setSelected(model_.type() == kFeedbackTypes[i]);
  // The text is replaced only if it differs. Setting it on every sync would move the caret to the
  // start and drop the undo history at each keystroke.
  if (editor_->toPlainText() != model_.content()) editor_->setPlainText(model_.content());
  editorBox_->setDanger(model_.contentTooShort() && !editorBox_->focused());
  message_->setText(contentMessage());
  counter_->setText(localized("desktop.feedback.contentCount", characterCount(model_.content())));
  counter_->update();
  message_->update();

  imagesHint_->setText(localized(model_.type() == KVFeedbackType::quality ? "desktop.feedback.imagesHintQuality"
                                                                          : "desktop.feedback.imagesHint"));
  syncThumbs();
  const auto imageError = model_.imageError();
  imageError_->setText(imageError ? imageError->message() : QString());
  // The label is hidden when there is no error, so it leaves no empty line in the card.
  imageError_->setVisible(imageError.has_value());

  if (contact_->text() != model_.contact()) contact_->setText(model_.contact());
  logNote_->setVisible(model_.type() == KVFeedbackType::clientBug);

  const auto error = model_.submitError();
  failure_->setText(!error                                              ? QString()
                    : error->kind == KVFeedbackError::Kind::rateLimited ? localized("desktop.feedback.failRateLimited")
                                                                        : localized("desktop.feedback.failGeneric"));
  failure_->update();
  // During a submission the button is shown as loading, not as disabled, and so carries no hint
  // about missing input. Clicks are still blocked, because the button lies inside the disabled
  // form.
  const bool disabled = !model_.canSubmit() && !submitting;
  submit_->setInputs({.title = localized(submitting ? "desktop.feedback.submitting" : "desktop.feedback.submit"),
                      .disabled = disabled,
                      .loading = submitting,
                      .action = [this] { model_.submit(); }});
  submit_->setToolTip(disabled ? localized("desktop.feedback.submitHintDisabled") : QString());
  syncing_ = false;
}

void FeedbackPane::syncThumbs() {
  std::vector<QUuid> ids;
  for (const KVFeedbackImage& image : model_.images()) ids.push_back(image.id);
  // The tile disappears once the list is full: it shows with one place left and hides at
  // kFeedbackMaxImages. This stands before the early return, so it is set on every call.
  addTile_->setVisible(model_.images().size() <= kFeedbackMaxImages - 1);
  // sync also runs for each text or focus change. Stopping here when the images and their order
  // are the same keeps the existing thumbnails, with their focus and hover state.
  if (ids == shownIDs_) return;
  shownIDs_ = ids;
  // All thumbnails are replaced, not just the changed one, since each carries its position and the
  // total. After the first of three is removed, "2/3" and "3/3" have to become "1/2" and "2/2".
  for (FeedbackShotThumb* thumb : thumbs()) {
    shotsFlow_->removeWidget(thumb);
    thumb->hide();
    // Deletion is deferred because this can run inside the click handler of the very thumbnail
    // being removed. Hiding it first takes it off the screen until the event loop deletes it.
    thumb->deleteLater();
  }
  shotsFlow_->removeWidget(addTile_);
  const int total = static_cast<int>(ids.size());
  for (int i = 0; i < total; ++i) {
    const KVFeedbackImage& image = model_.images()[static_cast<std::size_t>(i)];
    // The callback keeps the image's id and not its index, as an index would point to another
    // image once the list has shifted.
    const QUuid id = image.id;
    auto* thumb = new FeedbackShotThumb(
        image, model_.thumbnails().value(id), i, total, [this, id] { model_.removeImage(id); }, theme_, shotsRow_);
    shotsFlow_->addWidget(thumb);
    thumb->show();
  }
  shotsFlow_->addWidget(addTile_);
  shotsRow_->updateGeometry();
}

void FeedbackPane::contentChanged() {
  if (syncing_) return;
  QString content = editor_->toPlainText();
  if (characterCount(content) > kFeedbackMaxCharacters) {
    // The check and the cut both go by the character helpers, not by QString::size, so that they
    // agree on what counts as one character.
    content = leadingCharacters(content, kFeedbackMaxCharacters);
    // With the editor's signals blocked, putting the shortened text back does not call this method
    // again. setPlainText moves the caret to the start, hence the move to the end.
    const QSignalBlocker blocker(editor_);
    editor_->setPlainText(content);
    editor_->moveCursor(QTextCursor::End);
  }
  // The model takes the text first, so no change it announces puts an older text back into the
  // editor (and its caret back to the start).
  model_.setContent(content);
  // Marked on the first non-empty text. Emptying the editor later does not take the mark back
  // here.
  if (!content.isEmpty() && !model_.contentTouched()) model_.setContentTouched(true);
  // Editing hides the failure of the last send.
  if (model_.submitError()) model_.clearSubmitError();
}

void FeedbackPane::contactChanged() {
  if (syncing_) return;
  QString contact = contact_->text();
  if (characterCount(contact) > kContactMaxCharacters) {
    // A pasted text of 130 characters keeps its first 100. The field is corrected before the model
    // is told, so the next sync finds both equal and leaves the field alone.
    contact = leadingCharacters(contact, kContactMaxCharacters);
    const QSignalBlocker blocker(contact_);
    contact_->setText(contact);
  }
  model_.setContact(contact);
}

// ---- screenshots

void FeedbackPane::pickImages() {
  const QStringList files = services_.chooseImages(this);
  // A cancelled dialog changes nothing, and an image error already on display stays.
  if (files.isEmpty()) return;
  // Cleared once before the loop and not per file, so an error raised by one file is not wiped
  // here when the next is added.
  model_.clearImageError();
  for (const QString& file : files) model_.addImageFile(file);
}

void FeedbackPane::addDroppedFiles(const QList<QUrl>& urls) {
  QStringList files;
  for (const QUrl& url : urls)
    if (url.isLocalFile()) files << url.toLocalFile();
  // A drop without local files, such as a web link, ends here and leaves the previous image error
  // in place.
  if (files.isEmpty()) return;
  model_.clearImageError();
  for (const QString& file : files) model_.addImageFile(file);
}

void FeedbackPane::setDropTargeted(bool targeted) {
  dropTargeted_ = targeted;
  shotsCard_->update();
}

// ---- focus

void FeedbackPane::clearFocus() {
  // Waits for the event loop, so the press that led here is delivered first. The focus is looked
  // up when the timer fires, and if it has moved outside the pane by then it is left alone.
  QTimer::singleShot(0, this, [this] {
    if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus)) focus->clearFocus();
  });
}

void FeedbackPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A filter on the application object sees the events of all its widgets, so it is installed just
  // while the pane is shown. The flag keeps installing and removing in pairs.
  if (!monitoring_) {
    qApp->installEventFilter(this);
    monitoring_ = true;
  }
}

void FeedbackPane::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (monitoring_) {
    qApp->removeEventFilter(this);
    monitoring_ = false;
  }
}

bool FeedbackPane::eventFilter(QObject* watched, QEvent* event) {
  // Window objects receive mouse presses too and are not widgets. The type check drops them and
  // makes the cast below valid.
  if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
    const auto* press = static_cast<QMouseEvent*>(event);
    if ((press->button() == Qt::LeftButton || press->button() == Qt::RightButton) && fieldFocused()) {
      QWidget* target = static_cast<QWidget*>(watched);
      QWidget* focus = QApplication::focusWidget();
      // The press often lands on a child of the focused widget: a click in the text hits the
      // editor's viewport, while the editor holds the focus. Such clicks count as inside and keep
      // it.
      const bool inside = focus && (target == focus || focus->isAncestorOf(target));
      if (!inside) clearFocus();
    }
  }
  // The press is passed on, not consumed, so one click both leaves the field and reaches the
  // control under the pointer.
  return QWidget::eventFilter(watched, event);
}

}  // namespace kelvane

// The meta-object code in this object file: the application library and this one use each other.
#include "moc_feedback_pane.cpp"
