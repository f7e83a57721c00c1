/*
 * Runs a small composer window from one set of fields: the draft, the chosen template, the pasted
 * images, the slash menu's state and whether a turn is in flight. Typing, slash keys, pastes,
 * chips and menu picks change those fields and then call refresh(), which derives the verdict from
 * sendInputs() and pushes new inputs into the child views. Sending empties the draft at once and
 * starts a coroutine whose callback records the outcome and refreshes again. The constructor has
 * to create the child views before its closing refresh(), because that call uses them.
 */
#include "ai_composer_harness.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "ai_kit_paint.h"
#include "l10n.h"
#include "theme.h"

namespace kelvane {

namespace {

// The card the input sits in.
class HarnessCard : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::ColorScheme s = ui::currentScheme();
    p.setPen(QPen(aikit::hairline(s), 1));
    p.setBrush(aikit::hexIn(s, "#FFFFFF", "#131A24"));
    // Half a pixel of inset centres the one-wide pen on the edge pixels, so the outline is not cut
    // off at the widget's border.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
  }
};

// Sends one turn and reports whether the service accepted it. Arguments by value: the caller does
// not keep the task.
QCoro::Task<> createTurn(AIImageClient client, AICreateTurnRequest request,
                         std::function<void(std::optional<AIClientError>)> done) {
  AIResult<AICreateTurnResponse> reply = co_await client.createTurn(std::move(request));
  done(reply ? std::nullopt : std::optional<AIClientError>(reply.error()));
}

// The image a paste carries: image data, the bytes of a PNG, JPEG or TIFF, or the first local image
// file named. A null image when the paste names an image that does not decode; none without one.
std::optional<QImage> pastedImage(const QMimeData* data) {
  // The first format present decides: PNG bytes that do not decode give a null image, and neither
  // JPEG nor the later sources are tried.
  for (const char* type : {"image/png", "image/jpeg", "image/tiff"}) {
    if (!data->hasFormat(QString::fromLatin1(type))) continue;
    const QByteArray bytes = data->data(QString::fromLatin1(type));
    return QImage::fromData(bytes);
  }
  if (data->hasImage()) return qvariant_cast<QImage>(data->imageData());
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    // Folders and missing paths are passed over, so a later entry can still supply the image.
    if (!QFileInfo(path).isFile()) continue;
    return QImage(path);
  }
  return std::nullopt;
}

}  // namespace

AIComposerHarness::AIComposerHarness(Setup setup, QWidget* parent) : QWidget(parent), setup_(std::move(setup)) {
  setWindowTitle(QStringLiteral("Kelvane composer"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(10);
  column->addStretch(1);

  chips_ = new QHBoxLayout;
  chips_->setSpacing(6);
  for (std::size_t i = 0; i < std::min<std::size_t>(2, setup_.templates.size()); ++i) {
    const AITemplate t = setup_.templates[i];
    // The lambda keeps its own copy of t, a local of this loop pass. Clicking the chip of the
    // selected template clears the selection; another chip replaces it.
    chips_->addWidget(new AIQuickChip({t, false,
                                       [this, t] {
                                         selected_ = selected_ && selected_->id == t.id ? std::nullopt
                                                                                        : std::optional<AITemplate>(t);
                                         refresh();
                                       }},
                                      this));
  }
  chips_->addStretch(1);
  column->addLayout(chips_);

  card_ = new HarnessCard(this);
  auto* inside = new QVBoxLayout(card_);
  inside->setContentsMargins(0, 4, 12, 10);
  thumbnails_ = new QHBoxLayout;
  thumbnails_->setContentsMargins(16, 6, 0, 0);
  thumbnails_->setSpacing(6);
  // This stretch has to stay the last item: paste() inserts at count() - 1, which puts new
  // thumbnails to its left.
  thumbnails_->addStretch(1);
  inside->addLayout(thumbnails_);
  AIComposerTextView::Inputs inputs;
  // Starts without callbacks, which the closing refresh() supplies. It must exist before the next
  // line, since input() reaches the text view through text_.
  text_ = new AIComposerTextView(inputs, card_);
  input()->setFixedHeight(48);
  inside->addWidget(input());
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(12, 0, 0, 0);
  bar->setSpacing(8);
  templateChip_ = new AITemplateChip({}, card_);
  bar->addWidget(templateChip_);
  bar->addStretch(1);
  notes_ = new AINoteGroup({}, card_);
  bar->addWidget(notes_);
  send_ = new AISendButton({}, card_);
  bar->addWidget(send_);
  inside->addLayout(bar);
  column->addWidget(card_);

  toast_ = new QLabel(this);
  toast_->setTextFormat(Qt::PlainText);
  column->addWidget(toast_);

  // A child of the window but in no layout, so it can lie over the card; placeMenu() positions it
  // by hand.
  menu_ = new AISlashMenuView({}, this);
  menu_->hide();
  resize(620, 560);
  refresh();
}

// Built from the fields on each call, so a verdict taken from it holds for that moment only. A
// template's own length limit, when it has one, replaces the limit from the setup.
AISendInputs AIComposerHarness::sendInputs() const {
  AISendInputs in;
  in.turnRunning = sending_;
  in.mode = selected_ ? AIComposerMode::templateMode : AIComposerMode::chat;
  in.text = draft_;
  in.maxTextLen = selected_ && selected_->maxTextLen ? *selected_->maxTextLen : setup_.maxTextLen;
  in.templateRequiresImage = selected_ && selected_->requiresImage;
  in.refCount = static_cast<qint64>(references_.size());
  in.estimate = setup_.price;
  in.available = setup_.available;
  return in;
}

std::vector<AITemplate> AIComposerHarness::listedTemplates() const {
  const std::optional<QString> query = slashQuery(draft_);
  return query ? filterTemplates(setup_.templates, *query) : std::vector<AITemplate>{};
}

bool AIComposerHarness::slashMenuShown() const {
  return !slashDismissed_ && slashQuery(draft_).has_value() && !setup_.templates.empty();
}

// Clamps on reading, because the list can shrink under a stored index: index 5 with three rows
// gives 2, and an empty list gives 0.
qint64 AIComposerHarness::slashSelection() const {
  const qint64 n = static_cast<qint64>(listedTemplates().size());
  return std::clamp<qint64>(slashIndex_, 0, std::max<qint64>(n - 1, 0));
}

int AIComposerHarness::inputHeight() const { return input()->height(); }

// The stretch in the row has no widget and is not counted. isVisible() also needs the window
// itself to be shown, so a hidden harness reports 0.
int AIComposerHarness::thumbnailsShown() const {
  int shown = 0;
  for (int i = 0; i < thumbnails_->count(); ++i)
    if (QWidget* w = thumbnails_->itemAt(i)->widget(); w && w->isVisible()) ++shown;
  return shown;
}

// The two queries are compared before draft_ changes. Going from "/a" to "/ab" resets the
// highlight but leaves a menu closed by Escape closed, as the text is still a query.
void AIComposerHarness::setDraft(const QString& text) {
  // A new query, or none, starts the highlight on the first row; leaving the query reopens the menu.
  if (slashQuery(text) != slashQuery(draft_)) {
    slashIndex_ = 0;
    if (!slashQuery(text)) slashDismissed_ = false;
  }
  draft_ = text;
  refresh();
}

// Returns true whenever the menu is shown, even if the filter leaves no rows; commit and the
// arrows then change nothing.
bool AIComposerHarness::handleSlashKey(AIInputKey key) {
  if (!slashMenuShown()) return false;
  const std::vector<AITemplate> listed = listedTemplates();
  const qint64 n = static_cast<qint64>(listed.size());
  switch (key) {
    case AIInputKey::escape: slashDismissed_ = true; break;
    case AIInputKey::commit:
      if (n > 0) pick(listed[static_cast<std::size_t>(slashSelection())]);
      break;
    case AIInputKey::up:
      // Adding n before subtracting keeps the operand from going negative: with three rows, up
      // from row 0 gives (0 + 3 - 1) % 3 = 2, the last row.
      if (n > 0) slashIndex_ = (slashSelection() + n - 1) % n;
      break;
    case AIInputKey::down:
      if (n > 0) slashIndex_ = (slashSelection() + 1) % n;
      break;
  }
  refresh();
  return true;
}

// Empties the draft, the slash query included, which also makes setDraft() reset the highlight and
// the dismissed flag. The template is set after that, so a second refresh() is needed to show it.
void AIComposerHarness::pick(const AITemplate& t) {
  setDraft(QString());
  selected_ = t;
  refresh();
}

void AIComposerHarness::submit() {
  // Return calls this directly, without the button's own check, so the verdict has to be tested
  // here too.
  const AISendInputs in = sendInputs();
  if (!in.verdict().as<AISendVerdict::Ready>()) return;
  AICreateTurnRequest request;
  request.clientTurnId = newClientTurnId();
  request.mode = selected_ ? AITurnMode::templateTurn : AITurnMode::chat;
  request.text = draft_;
  request.locale = QStringLiteral("zh-CN");
  if (selected_) request.templateInput = AITemplateInput{selected_->id, defaultVariableValues(*selected_)};
  const QString text = draft_;
  // Raised after the request has copied the draft and before setDraft(), whose refresh then
  // already sees a running turn. Until the reply arrives, a further submit() stops at the verdict.
  sending_ = true;
  setDraft(QString());
  // The reply may come after the window is destroyed; the guarded pointer is then null and the
  // callback returns without touching it.
  QPointer<AIComposerHarness> self(this);
  createTurn(setup_.client, std::move(request), [self, text](std::optional<AIClientError> error) {
    if (!self) return;
    self->sending_ = false;
    if (error)
      self->lastError_ = error;
    else
      self->sent_.push_back(text);
    self->refresh();
  });
}

bool AIComposerHarness::paste(const QMimeData* mime) {
  const std::optional<QImage> image = pastedImage(mime);
  if (!image) return false;
  // An image that does not decode counts as handled: the toast tells the user and no reference is
  // added.
  if (image->isNull()) {
    toast_->setText(l10n::localizedString(QStringLiteral("desktop.aiimage.toast.notImage")));
    return true;
  }
  references_.push_back(*image);
  auto* thumbnail = new QLabel(card_);
  thumbnail->setFixedSize(56, 56);
  // Scaling by expansion covers the whole square: a 200 by 100 image becomes 112 by 56, and the
  // fixed label size hides the excess width.
  thumbnail->setPixmap(
      QPixmap::fromImage(image->scaled(56, 56, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)));
  thumbnails_->insertWidget(thumbnails_->count() - 1, thumbnail);
  thumbnail->show();
  refresh();
  return true;
}

void AIComposerHarness::refresh() {
  const AISendInputs in = sendInputs();
  const AISendVerdict verdict = in.verdict();
  const AISendButtonModel model = sendButtonModel(verdict, in.mode, in.estimate, in.available, std::nullopt);
  send_->setInputs(
      {model, false, [this] {
         // Works the action out again at the click instead of relying on the model captured when
         // the inputs were set.
         if (sendButtonModel(sendInputs().verdict(), sendInputs().mode, setup_.price, setup_.available, std::nullopt)
                 .action == AISendButtonModel::Action::send)
           submit();
       }});
  notes_->setInputs({model.note, model, in.mode, false, model.estimateNote});
  templateChip_->setVisible(selected_.has_value());
  if (selected_)
    templateChip_->setInputs({*selected_, false, false, [this] {
                                selected_.reset();
                                refresh();
                              }});
  const ui::ColorScheme s = ui::currentScheme();
  AIComposerTextView::Inputs inputs;
  inputs.text = {[this] { return draft_; }, [this](const QString& t) { setDraft(t); }};
  inputs.placeholder = composerPlaceholder(std::nullopt, selected_, in.mode, !references_.empty());
  inputs.textColor = aikit::primaryText(s);
  inputs.placeholderColor = aikit::tertiaryText(s);
  inputs.caretColor = aikit::linkBlue(s);
  inputs.onSubmit = [this] { submit(); };
  inputs.onKey = [this](AIInputKey key) { return handleSlashKey(key); };
  inputs.onPaste = [this](const QMimeData* mime) { return paste(mime); };
  inputs.onHeightChange = [this](double height) {
    // Reported heights are clamped and then truncated: 30 gives 48, 61.8 gives 61 and 300 gives
    // 220. The card's height can change with it, so the menu is placed again.
    input()->setFixedHeight(static_cast<int>(std::clamp(height, 48.0, 220.0)));
    placeMenu();
    emit changed();
  };
  text_->update(inputs);
  menu_->setInputs({listedTemplates(), slashSelection(), [this](const AITemplate& t) { pick(t); },
                    [this](qint64 index) {
                      slashIndex_ = index;
                      refresh();
                    }});
  // Visibility comes first, because placeMenu() returns early for a hidden menu.
  menu_->setVisible(slashMenuShown());
  placeMenu();
  emit changed();
}

void AIComposerHarness::placeMenu() {
  if (!menu_->isVisible()) return;
  menu_->adjustSize();
  const QPoint cardTop = card_->mapTo(this, QPoint(0, 0));
  // The menu overlaps the card by 8 pixels: with the card at 300 and a menu 200 high, it starts at
  // 108 and ends at 308. The lower bound of 0 keeps its top inside the window.
  menu_->move(cardTop.x(), std::max(0, cardTop.y() - menu_->height() + 8));
  menu_->raise();
}

}  // namespace kelvane
