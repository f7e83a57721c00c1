/*
 * Applies a FileDialogSpec to a QFileDialog and runs it modally, handing back the selected paths.
 */
#include "file_dialogs.h"

#include <QDir>
#include <QFileInfo>

namespace kelvane::ui {

void setUpFileDialog(QFileDialog& dialog, const FileDialogSpec& spec) {
  // Set first, since Qt wants this option in place before other properties change.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setWindowTitle(spec.title);
  dialog.setFileMode(spec.mode);
  if (spec.mode == QFileDialog::Directory) dialog.setOption(QFileDialog::ShowDirsOnly);
  if (!spec.nameFilter.isEmpty()) dialog.setNameFilter(spec.nameFilter);
  if (!spec.acceptText.isEmpty()) dialog.setLabelText(QFileDialog::Accept, spec.acceptText);
  // A path to a file or to something missing also falls back to home.
  if (!spec.folder.isEmpty()) dialog.setDirectory(QFileInfo(spec.folder).isDir() ? spec.folder : QDir::homePath());
}

QStringList chooseFiles(QWidget* parent, const FileDialogSpec& spec) {
  QFileDialog dialog(parent);
  setUpFileDialog(dialog, spec);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles();
}

}  // namespace kelvane::ui
