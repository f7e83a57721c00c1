/*
 * Passes the reference intake a function that opens a file dialog, and passes the dialog's answer
 * back to the intake when it closes. The call returns before the user has chosen, so the model and
 * the parent window are held weakly in between.
 */
#include "ai_reference_picker.h"

#include <QFileDialog>
#include <QPointer>
#include <QUrl>

#include "ai_reference_intake.h"
#include "file_dialogs.h"
#include "l10n.h"
#include "user_folders.h"

namespace kelvane {

namespace {

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

void showDialog(AIImageViewModel& model, QWidget* parent, bool multiple) {
  auto* dialog = new QFileDialog(parent);
  const QString filter = text("desktop.aiimage.composer.pickFilter") +
                         QStringLiteral(" (*.png *.jpg *.jpeg *.webp *.heic *.heif *.gif *.bmp *.tif *.tiff *.avif)");
  ui::setUpFileDialog(*dialog, {.title = text("desktop.aiimage.composer.pickPrompt"),
                                .acceptText = text("desktop.aiimage.composer.pickPrompt"),
                                .mode = multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile,
                                .nameFilter = filter,
                                .folder = user_folders::pictures()});
  dialog->setWindowModality(Qt::WindowModal);
  // Opening does not block, so the dialog must outlive this function; closing it frees it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  const QPointer<AIImageViewModel> self(&model);
  // An empty optional means cancelled, while an accepted dialog sends a list. The dialog is also
  // the connection's context, so the handler ends with it.
  QObject::connect(dialog, &QFileDialog::finished, dialog, [self, dialog](int result) {
    if (!self) return;
    std::optional<std::vector<QUrl>> chosen;
    if (result == QDialog::Accepted) {
      chosen.emplace();
      for (const QString& path : dialog->selectedFiles()) chosen->push_back(QUrl::fromLocalFile(path));
    }
    referencePanelDidEnd(*self, chosen);
  });
  dialog->open();
}

}  // namespace

std::function<void(bool multiple)> referencePanelOpener(AIImageViewModel& model, QWidget* parent) {
  // If the model is gone the call does nothing; if just the window is gone the dialog opens
  // without a parent.
  return [self = QPointer(&model), window = QPointer(parent)](bool multiple) {
    if (self) showDialog(*self, window, multiple);
  };
}

void openReferencePicker(AIImageViewModel& model, QWidget* parent) {
  pickReferenceImages(model, referencePanelOpener(model, parent));
}

}  // namespace kelvane
