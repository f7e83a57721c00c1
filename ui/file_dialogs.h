// Qt's own file dialog, as every picker of the program opens it: the same dialog on every desktop
// (never the desktop's or a portal's, which speak the desktop's language and look), its title and
// accept button from the program's strings, Qt's other texts in the interface language (Qt's
// Chinese translations, installed at launch by platform/qt_translations.h).
#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>

namespace kelvane::ui {

struct FileDialogSpec {
  QString title{};
  QString acceptText{};
  QFileDialog::FileMode mode = QFileDialog::ExistingFile;
  // "Name (*.a *.b)"; every file when empty.
  QString nameFilter{};
  // Where the dialog opens: the working folder when empty, the home folder when it names no folder.
  QString folder{};
};

void setUpFileDialog(QFileDialog& dialog, const FileDialogSpec& spec);

// The files chosen in the dialog, shown modally over `parent`; empty when cancelled.
QStringList chooseFiles(QWidget* parent, const FileDialogSpec& spec);

}  // namespace kelvane::ui
