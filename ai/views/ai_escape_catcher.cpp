/*
 * Builds the dialog's Escape key: a hidden zero-size widget whose shortcut runs the stored action.
 */
#include "ai_escape_catcher.h"

#include <QShortcut>

namespace kelvane {

AIEscapeCatcher::AIEscapeCatcher(std::function<void()> action, QWidget* dialog)
    : QWidget(dialog), action_(std::move(action)) {
  setObjectName(QStringLiteral("aiEscapeCatcher"));
  setFixedSize(0, 0);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Nothing to read out: assistive technologies reach Cancel itself.
  setAccessibleName(QString());
  // Parented to the dialog, not the catcher: the context below covers the shortcut's parent and
  // that parent's children.
  shortcut_ = new QShortcut(QKeySequence(Qt::Key_Escape), dialog);
  shortcut_->setContext(Qt::WidgetWithChildrenShortcut);
  connect(shortcut_, &QShortcut::activated, this, [this] {
    if (action_) action_();
  });
}

}  // namespace kelvane
