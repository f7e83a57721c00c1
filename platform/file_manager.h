// Showing files in the desktop's file manager.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace kelvane {

// Opens a folder in the file manager; true when a helper could be started.
using FolderOpener = std::function<bool(const QString& folder)>;

// Starts xdg-open, else gio open, with the folder.
bool openFolderWithDesktop(const QString& folder);

enum class RevealOutcome { shownInFileManager, openedFolder, failed };

// Asks the file manager on the session bus to show `paths` selected
// (org.freedesktop.FileManager1.ShowItems); when no file manager answers, opens the folder of the
// first path instead. Returns at once; `done`, when given, hears the outcome on the calling
// thread's event loop.
void revealInFileManager(const QStringList& paths, std::function<void(RevealOutcome)> done = {},
                         FolderOpener openFolder = openFolderWithDesktop);

}  // namespace kelvane
