#include "ai_placeholder_views.h"

#include <QPainter>
#include <QVBoxLayout>

#include "ai_controls.h"
#include "ai_dialog_shell.h"
#include "ai_kit_paint.h"
#include "ai_screen_helpers.h"
#include "ai_wrapped_text.h"
#include "l10n.h"
#include "text.h"

namespace kelvane {

namespace {

QString text(const char* key, const QStringList& arguments = {}) {
  return arguments.isEmpty() ? l10n::localizedString(QString::fromLatin1(key))
                             : l10n::localizedString(QString::fromLatin1(key), arguments);
}

// The stand-in's own heading: "<view> is not connected yet".
QString heading(const char* view) { return text("desktop.aiimage.placeholder.view", {QString::fromLatin1(view)}); }

// Plain text in the scheme's text colour (white for the lightbox's dark backdrop).
AIWrappedText* plainLabel(const QString& shown, QWidget* parent, bool onDark = false) {
  return new AIWrappedText(
      shown, ui::uiFont(13), [onDark] { return onDark ? QColor(Qt::white) : aikit::primaryText(ui::currentScheme()); },
      2, parent);
}

// A sheet: the dialog frame titled with the view's name, its arguments as plain text and a close
// button that runs `close`.
void buildSheet(QWidget* sheet, const char* view, const QStringList& lines, std::function<void()> close) {
  sheet->setAttribute(Qt::WA_TranslucentBackground);
  sheet->setFocusPolicy(Qt::StrongFocus);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 8, 20, 16);
  column->addWidget(plainLabel(lines.join(QLatin1Char('\n')), content));
  auto* shell =
      new AIDialogShell({.width = 420, .title = heading(view), .onClose = std::move(close), .content = content}, sheet);
  auto* frame = new QVBoxLayout(sheet);
  frame->setContentsMargins(0, 0, 0, 0);
  frame->addWidget(shell);
}

std::function<void()> closer(AIImageViewModel& model) {
  return [model = QPointer(&model)] {
    if (model) model->publish([](AIImageViewModel::Published& state) { state.modal.reset(); });
  };
}

}  // namespace

AIConversationList::AIConversationList(AIImageViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("aiConversationList"));
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->addWidget(plainLabel(heading("AIConversationList"), this));
  lines_ = plainLabel(QString(), this);
  column->addWidget(lines_);
  column->addStretch(1);
  connect(&model_, &AIImageViewModel::changed, this, &AIConversationList::follow);
  follow();
}

void AIConversationList::follow() {
  QStringList titles;
  for (const AISessionInfo& session : model_.store().sessions()) titles << session.title;
  lines_->setText(titles.join(QLatin1Char('\n')));
}

AIChatColumn::AIChatColumn(AIImageViewModel& model, ui::ColorScheme scheme, bool reduceMotion, QWidget* parent)
    : QWidget(parent), model_(model), scheme_(scheme), reduceMotion_(reduceMotion) {
  setObjectName(QStringLiteral("aiChatColumn"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 16, 24, 16);
  column->addWidget(plainLabel(heading("AIChatColumn"), this));
  lines_ = plainLabel(QString(), this);
  column->addWidget(lines_);
  column->addStretch(1);
  connect(&model_, &AIImageViewModel::changed, this, &AIChatColumn::follow);
  follow();
}

void AIChatColumn::follow() {
  lines_->setText(text("desktop.aiimage.placeholder.turns",
                       {QString::number(static_cast<qint64>(model_.store().turnOrder().size()))}));
}

AILightbox::AILightbox(AIImageViewModel& model, AILightboxState state, QWidget* parent)
    : QWidget(parent), state_(std::move(state)) {
  Q_UNUSED(model);
  setObjectName(QStringLiteral("aiLightbox"));
  auto* column = new QVBoxLayout(this);
  column->setAlignment(Qt::AlignCenter);
  auto* label = plainLabel(
      heading("AILightbox") + QLatin1Char('\n') + state_.turnKey + QLatin1Char(' ') + QString::number(state_.index + 1),
      this);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  label->setPalette(palette);
  column->addWidget(label, 0, Qt::AlignHCenter);
}

void AILightbox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), aiLightboxBackdrop());
}

AISaveDialog::AISaveDialog(AIImageViewModel& model, AIImageInfo image, std::optional<QString> sessionId,
                           QWidget* parent)
    : QWidget(parent), image_(std::move(image)), sessionId_(std::move(sessionId)) {
  setObjectName(QStringLiteral("aiSaveDialog"));
  buildSheet(this, "AISaveDialog", {image_.imageId, sessionId_.value_or(QString())}, closer(model));
}

}  // namespace kelvane
