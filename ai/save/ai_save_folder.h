// The folder both save dialogues of the cloud image page write into: the one the user chose last
// (stored under "ai.kelvane.aiimage.saveDir.v1"), else the Downloads folder, else the home folder;
// the chooser that picks another one; and the services a dialogue reaches the desktop through
// (the chooser, the floating save-result card, the writer's steps and the engine), which tests
// replace.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "ai_image_view_model.h"
#include "ai_save_payload.h"
#include "safe_writer.h"
#include "save_outcome.h"

namespace kelvane {

inline constexpr const char* kSaveDirKey = "ai.kelvane.aiimage.saveDir.v1";

// The user's Downloads folder; the home folder when the desktop names none.
QString aiSaveDefaultDirectory();
// The stored folder when it exists, is a folder and may be written into; otherwise the default.
QString aiSaveStartDirectory();
// What the dialogues show for a folder: its last path component ("/" for the root).
QString aiFolderDisplayName(const QString& path);

// Asks the user for a folder, starting in `start`, window-modal over `over` (free-standing without
// one), and calls `done` once with the chosen path, or with none when the user cancelled.
using AIFolderChooser =
    std::function<void(QWidget* over, const QString& start, std::function<void(std::optional<QString>)> done)>;
// Qt's own folder dialog (directories only, a "new folder" button, the accept button
// "desktop.aiimage.save.choose"): the desktop's or a portal's dialog would not show that label.
AIFolderChooser qtFolderChooser();

// Shows the floating card of a written file: its folder's display name, its file name, its path
// and what became of its size.
using AISaveResultSink = std::function<void(const QString& folderName, const QString& fileName, const QString& path,
                                            const ScreenshotSaveOutcome& outcome)>;

struct AISaveServices {
  AIFolderChooser chooseFolder;
  AISaveResultSink showResult;
  // The writer's file-system steps.
  KVWriteSteps writeSteps = KVWriteSteps::live();
  // The engine calls of the bitmap payloads.
  AISaveEngine engine{};

  // What every dialogue made from now on uses: the program's chooser and card, the live steps.
  // Tests change its members.
  static AISaveServices& shared();
};

// Runs the chooser; a chosen folder is stored as the next default in every case and handed to
// `apply` while `owner` still exists.
void chooseSaveFolder(const AIFolderChooser& chooser, QWidget* over, const QString& start, QPointer<QObject> owner,
                      std::function<void(const QString& path)> apply);

// The page clock's present moment; the system's without a page.
QDateTime aiSaveNow(const AIImageViewModel* page);
// Closes the page's sheet while it is still `presented` (the one a dialogue was opened in); a sheet
// opened since stays.
void closeSaveSheet(AIImageViewModel& page, const std::optional<AIModal>& presented);

}  // namespace kelvane
