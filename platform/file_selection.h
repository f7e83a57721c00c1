// The files the user has picked in the file manager, for the compress-selection hot key: the file
// list a file manager puts on the clipboard when files are copied (text/uri-list, or GNOME's
// x-special/gnome-copied-files). Only local file: URIs count, in their order, percent-decoded and
// otherwise unchanged (a name may end in a blank).
#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <variant>

class QMimeData;

namespace kelvane {

struct KVFileSelection {
  // The clipboard cannot be read by us now: no display, or a Wayland session while none of our
  // windows has the focus.
  struct Unreadable {
    bool operator==(const Unreadable&) const = default;
  };
  // Reading the clipboard failed for another reason.
  struct Failed {
    bool operator==(const Failed&) const = default;
  };
  // The files on the clipboard, possibly none.
  using Result = std::variant<QList<QUrl>, Unreadable, Failed>;
};

// The local files of a text/uri-list: lines end in CRLF or LF, "#" starts a comment line, other
// schemes, remote hosts and relative or malformed entries are skipped.
QList<QUrl> localFilesOfUriList(const QByteArray& uriList);
// The local files of x-special/gnome-copied-files: a first line "copy" or "cut", then one URI a line.
QList<QUrl> localFilesOfGnomeCopiedFiles(const QByteArray& data);
// The files of what a clipboard holds: the URI list when there is one, else GNOME's list.
QList<QUrl> localFilesOfMimeData(const QMimeData& data);

// Reads the clipboard of the running application (GUI thread).
KVFileSelection::Result finderSelectionURLs();

}  // namespace kelvane
