// The user's standard folders as the desktop names them.
#pragma once

#include <QString>

namespace kelvane::user_folders {

// The user's Downloads folder (the first when the desktop names several), or the home folder's
// "Downloads" when it names none. Read at each call.
QString downloads();

// The user's Pictures folder as the desktop names it (XDG_PICTURES_DIR), or the home folder's
// "Pictures" when it names none. It may not exist. Read at each call.
QString pictures();

}  // namespace kelvane::user_folders
