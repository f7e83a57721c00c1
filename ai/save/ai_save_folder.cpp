/*
 * Finds the folder a save starts in, lets the user pick another, and ties the dialogues to the
 * page and the desktop. A chosen path is cleaned and stored, and the next dialogue reads it back,
 * checking it afresh because the folder may have been removed or become read-only since. Choosing
 * is asynchronous, with the answer arriving through a callback.
 */
#include "ai_save_folder.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "file_dialogs.h"
#include "l10n.h"
#include "preferences.h"
#include "save_result_card.h"
#include "user_folders.h"

namespace kelvane {

QString aiSaveDefaultDirectory() {
  const QString downloads = user_folders::downloads();
  return downloads.isEmpty() ? QDir::homePath() : QDir::cleanPath(downloads);
}

QString aiSaveStartDirectory() {
  const std::optional<QString> stored = Preferences::standard().string(QString::fromLatin1(kSaveDirKey));
  if (stored && !stored->isEmpty()) {
    const QFileInfo info(*stored);
    // A relative path would depend on the working directory, so it is refused like a missing or
    // read-only folder.
    if (info.isAbsolute() && info.isDir() && info.isWritable()) return QDir::cleanPath(*stored);
  }
  return aiSaveDefaultDirectory();
}

QString aiFolderDisplayName(const QString& path) {
  // Cleaned first because fileName() is empty after a trailing slash: "/home/u/Pictures/" would
  // otherwise be shown whole instead of as "Pictures".
  const QString clean = QDir::cleanPath(path);
  const QString name = QFileInfo(clean).fileName();
  return name.isEmpty() ? clean : name;
}

AIFolderChooser qtFolderChooser() {
  return [](QWidget* over, const QString& start, std::function<void(std::optional<QString>)> done) {
    auto* dialog = new QFileDialog(over);
    ui::setUpFileDialog(*dialog, {.title = l10n::localizedString(QStringLiteral("desktop.aiimage.save.choose")),
                                  .acceptText = l10n::localizedString(QStringLiteral("desktop.aiimage.save.choose")),
                                  .mode = QFileDialog::Directory,
                                  .folder = start});
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(over ? Qt::WindowModal : Qt::ApplicationModal);
    // finished comes for accepting and cancelling alike, so one handler answers both.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
      const QStringList chosen = dialog->selectedFiles();
      if (result == QDialog::Accepted && !chosen.isEmpty())
        done(chosen.first());
      else
        done(std::nullopt);
    });
    dialog->open();
  };
}

AISaveServices& AISaveServices::shared() {
  static AISaveServices services{
      .chooseFolder = qtFolderChooser(),
      .showResult =
          [](const QString& folderName, const QString& fileName, const QString& path,
             const ScreenshotSaveOutcome& outcome) {
            ScreenshotSaveResultController::shared().show(folderName, fileName, path, outcome);
          },
  };
  return services;
}

void chooseSaveFolder(const AIFolderChooser& chooser, QWidget* over, const QString& start, QPointer<QObject> owner,
                      std::function<void(const QString& path)> apply) {
  if (!chooser) return;
  chooser(over, start, [owner, apply = std::move(apply)](std::optional<QString> chosen) {
    if (!chosen || chosen->isEmpty()) return;
    // Cleaned like the start folder, so that setDirectory() in the dialogue model sees the same
    // folder as equal and skips the signal.
    const QString path = QDir::cleanPath(*chosen);
    Preferences::standard().setString(QString::fromLatin1(kSaveDirKey), path);
    if (owner && apply) apply(path);
  });
}

QDateTime aiSaveNow(const AIImageViewModel* page) {
  if (!page) return QDateTime::currentDateTimeUtc();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(page->clock().now().time_since_epoch());
  return QDateTime::fromMSecsSinceEpoch(ms.count(), QTimeZone::utc());
}

void closeSaveSheet(AIImageViewModel& page, const std::optional<AIModal>& presented) {
  // The user may have closed the sheet or opened another during the save; the modal then differs
  // and is left as it is.
  if (page.published().modal != presented) return;
  page.publish([](AIImageViewModel::Published& state) { state.modal.reset(); });
}

}  // namespace kelvane
