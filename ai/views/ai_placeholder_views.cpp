/*
 * Shows the view model as plain text in two views. The list joins the titles of the store's
 * sessions into one label, at construction and again on every changed signal, and keeps no titles
 * of its own. The lightbox writes the state it is given once and follows nothing afterwards, so
 * another state needs another view.
 */
#include "ai_placeholder_views.h"

#include <QPainter>
#include <QVBoxLayout>

#include "ai_controls.h"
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
  // The callback outlives this call, so it holds the flag by value. It asks for the current scheme
  // each time it runs, so no colour is fixed here.
  return new AIWrappedText(
      shown, ui::uiFont(13), [onDark] { return onDark ? QColor(Qt::white) : aikit::primaryText(ui::currentScheme()); },
      2, parent);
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
  // The signal only reports later changes; without this first call the sessions already in the
  // store would stay unlisted until one came.
  follow();
}

void AIConversationList::follow() {
  QStringList titles;
  for (const AISessionInfo& session : model_.store().sessions()) titles << session.title;
  lines_->setText(titles.join(QLatin1Char('\n')));
}

AILightbox::AILightbox(AIImageViewModel& model, AILightboxState state, QWidget* parent)
    : QWidget(parent), state_(std::move(state)) {
  Q_UNUSED(model);
  setObjectName(QStringLiteral("aiLightbox"));
  auto* column = new QVBoxLayout(this);
  column->setAlignment(Qt::AlignCenter);
  // The index counts from 0 and is shown from 1: index 0 of turn t1 reads "t1 1".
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

}  // namespace kelvane
