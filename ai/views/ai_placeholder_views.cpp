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
  return new AIWrappedText(
      shown, ui::uiFont(13), [onDark] { return onDark ? QColor(Qt::white) : aikit::primaryText(ui::currentScheme()); },
      2, parent);
}

}  // namespace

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

}  // namespace kelvane
