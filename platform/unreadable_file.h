// Why a file that is to be opened cannot be, and the one sentence shown for each cause. Every
// window that opens files the user chose (the workspace's cards, the records and capsules of
// file-manager requests and watched folders, the viewer) says the same thing for the same file.
#pragma once

#include <QString>

#include <optional>

namespace kelvane {

enum class KVUnreadableCause { missing, noPermission, empty, tooLarge, damaged };

// What the file system alone tells: the file is gone, this user may not read it, or it holds no
// bytes; anything but a regular file counts as damaged. None when its bytes can be read (what
// they hold is for a decoder to judge). Never blocks on a FIFO.
std::optional<KVUnreadableCause> unreadableCause(const QString& path);

// For a picture that did not decode: the file system's cause, else too large when its header
// names more pixels than the decoding cap, else damaged.
KVUnreadableCause undecodableImageCause(const QString& path);

// The localised sentence for the cause.
QString unreadableMessage(KVUnreadableCause cause);

}  // namespace kelvane
