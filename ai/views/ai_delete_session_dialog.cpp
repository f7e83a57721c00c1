#include "ai_delete_session_dialog.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVBoxLayout>

#include "ai_controls.h"
#include "ai_conversation_list.h"
#include "ai_dialog_shell.h"
#include "ai_escape_catcher.h"
#include "ai_wrapped_text.h"
#include "color_value.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"

namespace kelvane {

namespace {

QColor byScheme(const char* dark, const char* light) {
  return ui::cachedHexColor(ui::currentScheme() == ui::ColorScheme::dark ? dark : light);
}

// The 40 x 40 tile with the trash symbol.
class TrashTile : public QWidget {
 public:
  explicit TrashTile(QWidget* parent) : QWidget(parent) {
    setFixedSize(40, 40);
    setAttribute(Qt::WA_TranslucentBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = ui::currentScheme() == ui::ColorScheme::dark;
    QColor fill = ui::cachedHexColor(dark ? "#F97066" : "#FEE4E2");
    if (dark) fill.setAlphaF(0.14f);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(tile, fill);
    ui::paintSymbol(p, QStringLiteral("trash"), QRectF(11, 11, 18, 18), byScheme("#F97066", "#D92D20"));
  }
};

}  // namespace

AIDeleteSessionDialog::AIDeleteSessionDialog(AIImageViewModel& model, AISessionInfo session, QWidget* parent)
    : QWidget(parent), model_(model), session_(std::move(session)) {
  setObjectName(QStringLiteral("aiDeleteSessionDialog"));
  setAttribute(Qt::WA_TranslucentBackground);
  // The sheet takes the focus when it opens, so that its keys are its own.
  setFocusPolicy(Qt::StrongFocus);

  auto* content = new QWidget;
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(20, 18, 20, 8);
  row->setSpacing(14);
  row->addWidget(new TrashTile(content), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(4);
  // The title is the service's text: drawn as plain text, whatever it holds.
  title_ = new AIWrappedText(
      l10n::localizedString(QStringLiteral("desktop.aiimage.conv.deleteTitle"), {session_.title}),
      ui::uiFont(16, QFont::DemiBold), [] { return byScheme("#EAF0F7", "#1B2532"); }, 0, content);
  body_ = new AIWrappedText(
      l10n::localizedString(QStringLiteral("desktop.aiimage.conv.deleteBody")), ui::uiFont(13),
      [] { return byScheme("#A6B2C4", "#5B6B82"); }, 3, content);
  texts->addWidget(title_);
  texts->addWidget(body_);

  row->addLayout(texts, 1);

  cancel_ = new AIDialogButton({.title = l10n::localizedString(QStringLiteral("desktop.common.cancel")),
                                .kind = AIDialogButton::Kind::secondary,
                                .height = 32,
                                .action = [this] { cancel(); }});
  cancel_->setObjectName(QStringLiteral("aiDeleteCancel"));
  delete_ = new AIDialogButton({.title = l10n::localizedString(QStringLiteral("desktop.common.delete")),
                                .kind = AIDialogButton::Kind::danger,
                                .height = 32,
                                .action = [this] { startDeleting(); }});
  delete_->setObjectName(QStringLiteral("aiDeleteConfirm"));
  auto* footer = new AIDialogFooter({.buttons = {cancel_, delete_}});
  shell_ = new AIDialogShell({.width = kWidth, .content = content, .footer = footer}, this);
  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(0, 0, 0, 0);
  frame->addWidget(shell_);

  // The dialog's width is fixed, so the texts' column is too: both keep the full height of their
  // wrapped lines at that width (the frame's own layout margins, the row's, the tile and the gap).
  const QMargins frameMargins = shell_->layout()->contentsMargins();
  const int textWidth = kWidth - frameMargins.left() - frameMargins.right() - 20 - 20 - 40 - 14;
  for (AIWrappedText* text : {title_, body_}) text->setMinimumHeight(text->heightForWidth(textWidth));

  // Escape through the catcher beside Cancel; Return presses Cancel, the default button.
  escape_ = new AIEscapeCatcher([this] { cancel(); }, this);
  for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* press = new QShortcut(QKeySequence(key), this);
    press->setContext(Qt::WidgetWithChildrenShortcut);
    connect(press, &QShortcut::activated, this, [this] { cancel(); });
  }
}

QSize AIDeleteSessionDialog::sizeHint() const { return shell_->sizeHint(); }

void AIDeleteSessionDialog::cancel() {
  model_.publish([](AIImageViewModel::Published& state) { state.modal.reset(); });
}

void AIDeleteSessionDialog::startDeleting() {
  if (deleting_) return;
  deleting_ = true;
  AIDialogButton::Inputs inputs = delete_->inputs();
  inputs.loading = true;
  delete_->setInputs(inputs);
  // Not kept: the deletion runs to its end, closing this sheet at its start.
  QCoro::Task<> task = confirmDeleteSession(QPointer(&model_), session_.sessionId);
  Q_UNUSED(task);
}

}  // namespace kelvane
