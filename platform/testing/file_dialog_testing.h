// The open dialog a picker shows, as a desktop test meets it: the test arms a watch before the
// click that opens the modal dialog (whose event loop runs inside that click), and the watch notes
// what the dialog shows, saves a screenshot and then answers it as the user would.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <functional>

#include "desktop_testing.h"

namespace kelvane::test {

struct FileDialogSeen {
  bool shown = false;
  // Qt's own dialog, not the desktop's.
  bool qtsOwn = false;
  QString folder;
  QString title;
  QString accept;
  // The texts of visible labels and buttons without a Chinese character: Qt's English left over.
  QStringList english;
};

inline bool hasHan(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.script() == QChar::Script_Han; });
}

// Once a modal file dialog is on screen: fills `seen`, saves build/screenshots/<topic>/<name>.png,
// then hands the dialog to `answer`; a dialog the answer left open is cancelled 8 s later.
inline void whenFileDialogShows(FileDialogSeen* seen, const QString& topic, const QString& name,
                                std::function<void(QFileDialog*)> answer) {
  auto* poll = new QTimer(qApp);
  poll->setInterval(50);
  QObject::connect(poll, &QTimer::timeout, poll, [=] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    seen->shown = true;
    seen->qtsOwn = dialog->testOption(QFileDialog::DontUseNativeDialog);
    seen->folder = dialog->directory().absolutePath();
    seen->title = dialog->windowTitle();
    seen->accept = dialog->labelText(QFileDialog::Accept);
    const auto note = [&](const QString& text) {
      const bool letters = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); });
      if (letters && !hasHan(text)) seen->english << text;
    };
    for (const QLabel* label : dialog->findChildren<QLabel*>())
      if (label->isVisible()) note(label->text());
    for (const QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
      if (button->isVisible()) note(button->text());
    // On screen with the folder listed (a folder with files lists at least one row).
    auto* model = dialog->findChild<QFileSystemModel*>();
    waitUntil(
        [&] {
          return dialog->windowHandle() != nullptr && dialog->windowHandle()->isExposed() && model != nullptr &&
                 model->rowCount(model->index(seen->folder)) > 0;
        },
        5000);
    QCoreApplication::processEvents();
    saveWindowScreenshot(dialog, topic, name);
    answer(dialog);
    // Never left open, whatever the answer did: the click that opened it returns.
    QTimer::singleShot(8000, dialog, [dialog] {
      if (dialog->isVisible()) dialog->reject();
    });
  });
  poll->start();
}

}  // namespace kelvane::test
