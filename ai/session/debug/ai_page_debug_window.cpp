/*
 * Shows the page's state in simple labels and passes clicks to flow functions on the model. On
 * changed(), refresh() builds the conversation list, the transcript and the notices from scratch
 * and decides whether the consent card is visible. The delivered picture is handled apart:
 * showDelivered() remembers the image it last took and starts a load only for a different one, and
 * showPicture() fills the label after a wait. The composer window below listens to the same model
 * on its own. The model is held by reference and must outlive the window.
 */
#include "ai_page_debug_window.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QPixmap>
#include <QVBoxLayout>

#include "ai_composer_state.h"
#include "ai_conversation_list.h"
#include "ai_delivered_image.h"
#include "ai_error_catalog.h"
#include "ai_gate_consent.h"
#include "ai_turn_display.h"
#include "capped_image.h"
#include "l10n.h"

namespace kelvane {

namespace {

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

QString phaseWord(AITurnPhase phase) { return aijson::wordOf(phase); }

// A title as rich text with the matched range in bold; the title itself is escaped.
QString markedTitle(const AIConversationMatch& match) {
  const QString& title = match.session.title;
  if (!match.highlight) return title.toHtmlEscaped();
  const auto [at, length] = *match.highlight;
  // The offsets count characters of the raw title, so the cut comes before the escaping. For "R&D
  // cat" with a match at 4 of length 3 the parts are "R&D ", "cat" and nothing; escaping first
  // would turn the ampersand into five characters and shift the match by 4.
  return title.left(at).toHtmlEscaped() + QStringLiteral("<b>") + title.mid(at, length).toHtmlEscaped() +
         QStringLiteral("</b>") + title.mid(at + length).toHtmlEscaped();
}

// The delivered picture in the label, unless the label shows another image by then.
QCoro::Task<> showPicture(QPointer<QLabel> label, QPointer<AIImageViewModel> model, AIImageInfo image) {
  QCoro::Task<std::expected<AIImageBytes, AIClientError>> loading = imageData(model, image);
  const auto loaded = co_await std::move(loading);
  // During the wait the window may have closed or another image taken the label; the imageId
  // property tells whether this answer still belongs there.
  if (!label || !loaded || label->property("imageId").toString() != image.imageId) co_return;
  const QImage picture = decodeImageDataCapped(loaded->data);
  // An undecodable picture leaves the label empty. Proportions are kept: 800 by 400 becomes 160 by
  // 80 in the label of 160 by 120.
  if (!picture.isNull())
    label->setPixmap(QPixmap::fromImage(picture.scaled(label->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

}  // namespace

AIPageDebugWindow::AIPageDebugWindow(AIImageViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setWindowTitle(QStringLiteral("Page (debug)"));
  resize(1100, 640);
  auto* row = new QHBoxLayout(this);
  auto* list = new QVBoxLayout();
  search_ = new QLineEdit(this);
  search_->setPlaceholderText(text("desktop.aiimage.conv.search"));
  list->addWidget(search_);
  sections_ = new QLabel(this);
  // The bold matches need rich text, so titles and group names have to be escaped before they get
  // here.
  sections_->setTextFormat(Qt::RichText);
  sections_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  sections_->setMinimumWidth(236);
  list->addWidget(sections_, 1);
  delete_ = new QPushButton(text("desktop.aiimage.conv.delete"), this);
  list->addWidget(delete_);
  row->addLayout(list);
  auto* chat = new QVBoxLayout();
  transcript_ = new QLabel(this);
  // Plain text keeps Qt from taking angle brackets in the user's words for markup.
  transcript_->setTextFormat(Qt::PlainText);
  transcript_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  transcript_->setWordWrap(true);
  chat->addWidget(transcript_, 1);
  auto* delivered = new QHBoxLayout();
  image_ = new QLabel(this);
  image_->setFixedSize(160, 120);
  image_->setAlignment(Qt::AlignCenter);
  delivered->addWidget(image_);
  copy_ = new QPushButton(text("desktop.aiimage.action.copy"), this);
  delivered->addWidget(copy_);
  save_ = new QPushButton(text("desktop.aiimage.action.save"), this);
  delivered->addWidget(save_);
  notices_ = new QLabel(this);
  notices_->setTextFormat(Qt::PlainText);
  notices_->setWordWrap(true);
  delivered->addWidget(notices_, 1);
  chat->addLayout(delivered);
  consent_ = new QWidget(this);
  auto* card = new QVBoxLayout(consent_);
  auto* ask = new QLabel(text("desktop.aiimage.consent.crossBorder.title"), consent_);
  ask->setTextFormat(Qt::PlainText);
  ask->setWordWrap(true);
  card->addWidget(ask);
  accept_ = new QPushButton(text("desktop.aiimage.consent.crossBorder.accept"), consent_);
  card->addWidget(accept_);
  chat->addWidget(consent_);
  composer_ = new AIComposerDebugWindow(model, this);
  chat->addWidget(composer_);
  row->addLayout(chat, 1);

  // textEdited fires for typing but not for setText(), so a query set by code does not reach the
  // model.
  connect(search_, &QLineEdit::textEdited, this, [this](const QString& typed) { updateSearchQuery(model_, typed); });
  connect(delete_, &QPushButton::clicked, this, [this] {
    if (const auto open = model_.store().currentSessionId()) {
      // The flow runs on after this local task handle is destroyed; the QPointer lets it notice
      // that the model has gone.
      QCoro::Task<> task = confirmDeleteSession(QPointer(&model_), *open);
      Q_UNUSED(task);
    }
  });
  connect(accept_, &QPushButton::clicked, this, [this] {
    // The prompt is read at the click, as it may have changed since the card appeared. The
    // cross-border one has its own call; any other is answered through submitConsent().
    QCoro::Task<> task = consentInputs(model_).prompt().as<AIConsentPrompt::CrossBorder>()
                             ? acceptCrossBorderConsent(QPointer(&model_))
                             : submitConsent(QPointer(&model_), true);
    Q_UNUSED(task);
  });
  connect(copy_, &QPushButton::clicked, this, [this] {
    if (!delivered_) return;
    QCoro::Task<> task = copyImage(QPointer(&model_), *delivered_);
    Q_UNUSED(task);
  });
  connect(save_, &QPushButton::clicked, this, [this] {
    if (delivered_) presentSave(model_, *delivered_);
  });
  connect(&model_, &AIImageViewModel::changed, this, &AIPageDebugWindow::refresh);
  refresh();
}

void AIPageDebugWindow::refresh() {
  QString list;
  for (const auto& [group, matches] : conversationSections(model_, QDateTime::currentDateTime())) {
    list += QStringLiteral("<p><i>") + groupTitle(group).toHtmlEscaped() + QStringLiteral("</i><br>");
    for (const AIConversationMatch& match : matches) list += markedTitle(match) + QStringLiteral("<br>");
    list += QStringLiteral("</p>");
  }
  sections_->setText(list);
  delete_->setEnabled(model_.store().currentSessionId().has_value());
  QStringList lines;
  for (const QString& key : model_.store().turnOrder()) {
    if (const auto echo = userEcho(model_, key))
      lines << l10n::localizedString(QStringLiteral("desktop.aiimage.chat.you"), {echo->text});
    const auto& turns = model_.store().turns();
    const auto state = turns.find(key);
    if (state == turns.end()) continue;
    QString line = phaseWord(state->second.phase);
    if (const auto& code = state->second.errorCode) {
      AIFormatValues values;
      if (state->second.need) values.insert(QStringLiteral("need"), *state->second.need);
      if (state->second.available) values.insert(QStringLiteral("available"), *state->second.available);
      line += QStringLiteral(" · ") + aiErrorTitle(*code) + QStringLiteral(" · ") +
              AIErrorSpec::bodyKey(*code, state->second.errorRef, values);
    }
    lines << line;
  }
  transcript_->setText(lines.join(QLatin1Char('\n')));
  std::optional<AIImageInfo> newest;
  // There is no early exit, so the last turn with finished images wins: with images in the first
  // and second of three turns, the second turn's first image is shown.
  for (const QString& key : model_.store().turnOrder())
    if (const auto images = doneImages(model_, key); !images.empty()) newest = images.front();
  showDelivered(newest);
  QStringList notices;
  if (const auto& modal = model_.published().modal) notices << modal->id();
  for (const AIToast& toast : model_.published().toasts) notices << toast.text;
  notices_->setText(notices.join(QLatin1Char('\n')));
  // A gate hides the card even while a consent is due.
  consent_->setVisible(!gateKind(model_) && !consentInputs(model_).prompt().as<AIConsentPrompt::NotNeeded>());
}

// The picture comes through the page's own loading (the cache, a fresh address when it expired).
void AIPageDebugWindow::showDelivered(const std::optional<AIImageInfo>& image) {
  copy_->setEnabled(image.has_value());
  save_->setEnabled(image.has_value());
  // refresh() comes here on each change of the model; without this test each one would clear the
  // picture and load it again.
  if (image == delivered_) return;
  delivered_ = image;
  image_->clear();
  if (!image) return;
  // Set before the load starts, because showPicture() compares against it and would discard the
  // picture.
  image_->setProperty("imageId", image->imageId);
  QCoro::Task<> task = showPicture(QPointer(image_), QPointer(&model_), *image);
  Q_UNUSED(task);
}

}  // namespace kelvane
