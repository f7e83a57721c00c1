/*
 * Joins the composer's rules to a handful of widgets. Input goes one way: typing, pasting,
 * dropping, keys and buttons call flow functions on the model or publish a new draft text into it.
 * Display goes the other way: changed() of the model runs refresh(), which brings the widgets in
 * line with the published state. The model is held by reference and must outlive the window.
 */
#include "ai_composer_debug_window.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QVBoxLayout>

#include "ai_composer_state.h"
#include "ai_reference_intake.h"
#include "ai_reference_picker.h"
#include "ai_send_flow.h"
#include "l10n.h"

namespace kelvane {

namespace {

QString statusText(AIComposerRef::Status status) {
  switch (status) {
    case AIComposerRef::Status::preparing: return QStringLiteral("preparing");
    case AIComposerRef::Status::uploading: return QStringLiteral("uploading");
    case AIComposerRef::Status::ready: return QStringLiteral("ready");
  }
  return {};
}

}  // namespace

AIComposerDebugWindow::AIComposerDebugWindow(AIImageViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setWindowTitle(QStringLiteral("Composer (debug)"));
  setAcceptDrops(true);
  resize(720, 360);
  auto* column = new QVBoxLayout(this);
  thumbnails_ = new QHBoxLayout();
  column->addLayout(thumbnails_);
  // Starts with empty inputs, as the send button does; the refresh() that ends the constructor
  // fills both.
  menu_ = new AISlashMenuView(AISlashMenuView::Inputs{}, this);
  column->addWidget(menu_);
  input_ = new AIInputTextView(this);
  input_->setMinimumHeight(120);
  column->addWidget(input_, 1);
  auto* row = new QHBoxLayout();
  add_ = new QPushButton(l10n::localizedString(QStringLiteral("desktop.aiimage.composer.pickPrompt")), this);
  row->addWidget(add_);
  toast_ = new QLabel(this);
  toast_->setTextFormat(Qt::PlainText);
  toast_->setWordWrap(true);
  row->addWidget(toast_, 1);
  estimate_ = new QLabel(this);
  estimate_->setTextFormat(Qt::PlainText);
  row->addWidget(estimate_);
  send_ = new AISendButton(AISendButton::Inputs{}, this);
  row->addWidget(send_);
  column->addLayout(row);

  input_->onPaste = [this](const QMimeData* mime) { return mime && pasteReferences(model_, *mime); };
  input_->onKey = [this](AIInputKey key) { return handleSlashKey(model_, key, [] {}); };
  input_->onSubmit = [this] { sendFromComposer(model_); };
  connect(add_, &QPushButton::clicked, this, [this] { openReferencePicker(model_, this); });
  connect(input_, &QTextEdit::textChanged, this, [this] {
    const QString typed = input_->toPlainText();
    // Text set by refresh() lands here as well; it equals the model's, so the round trip ends
    // instead of publishing again.
    if (typed == model_.published().composer.text) return;
    model_.publish([&](AIImageViewModel::Published& state) { state.composer.text = typed; });
  });
  connect(&model_, &AIImageViewModel::changed, this, &AIComposerDebugWindow::refresh);
  refresh();
}

void AIComposerDebugWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (!event->mimeData()->hasUrls() && !event->mimeData()->hasImage()) return;
  dragEntered_ = true;
  event->acceptProposedAction();
}

void AIComposerDebugWindow::dragLeaveEvent(QDragLeaveEvent*) { dragEntered_ = false; }

void AIComposerDebugWindow::dropEvent(QDropEvent* event) {
  // Qt delivers a drop in place of a leave event, so the flag has to be cleared here too.
  dragEntered_ = false;
  if (acceptDrop(model_, *event->mimeData())) event->acceptProposedAction();
}

void AIComposerDebugWindow::refresh() {
  const QString& text = model_.published().composer.text;
  // Setting equal text would put the cursor back at the start and clear the undo history on each
  // change of the model, even while the user types.
  if (input_->toPlainText() != text) input_->setPlainText(text);
  AISlashMenuView::Inputs menu;
  menu.listed = slashTemplates(model_);
  menu.selection = slashSelection(model_);
  menu.onPick = [this](const AITemplate& chosen) { pickSlashTemplate(model_, chosen, [] {}); };
  menu.onHover = [this](qint64 row) {
    model_.publish([&](AIImageViewModel::Published& state) { state.slashIndex = row; });
  };
  menu_->setInputs(std::move(menu));
  menu_->setVisible(slashMenuShown(model_));
  const auto& refs = model_.published().composer.refs;
  // Labels belong to references by position, so the surplus is taken from the back: with 3 labels
  // and 1 reference, two are deleted and the first is reused.
  while (references_.size() > refs.size()) {
    delete references_.back();
    references_.pop_back();
  }
  while (references_.size() < refs.size()) {
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    label->setFixedSize(120, 120);
    label->setAlignment(Qt::AlignCenter);
    label->setFrameShape(QFrame::Box);
    thumbnails_->addWidget(label);
    references_.push_back(label);
  }
  for (std::size_t i = 0; i < refs.size(); ++i) {
    QLabel* label = references_[i];
    // The status goes into the object name too, so it can still be read while the label shows a
    // picture.
    label->setObjectName(statusText(refs[i].status));
    // Pixmap and text replace each other in a QLabel, so a reused label sheds what it showed
    // before. The bound of 110 leaves room for the frame inside the 120 square.
    if (!refs[i].thumbnail.isNull() && refs[i].status == AIComposerRef::Status::ready)
      label->setPixmap(QPixmap::fromImage(refs[i].thumbnail.scaled(110, 110, Qt::KeepAspectRatio)));
    else
      label->setText(statusText(refs[i].status));
  }
  const auto& toasts = model_.published().toasts;
  toast_->setText(toasts.empty() ? QString() : toasts.back().text);
  AISendButton::Inputs inputs;
  inputs.model = composerSendButton(model_);
  estimate_->setText(inputs.model.estimateNote.value_or(QString()));
  inputs.action = [this] { performSendButtonAction(model_, referencePanelOpener(model_, this)); };
  send_->setInputs(std::move(inputs));
}

}  // namespace kelvane
