// What the page does with one delivered image of a turn: its bytes (through the disk cache, the
// record fetched again once when its signed address expired), copying it to the clipboard,
// reporting it to the service and opening the save sheet. GUI thread only; every flow holds the
// view model through a QPointer.
#pragma once

#include <QByteArray>
#include <QClipboard>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <optional>

#include "ai_image_cache.h"
#include "ai_image_view_model.h"

namespace kelvane {

// Who made an image record: the service (its address must be one the network may fetch; a local
// file address in it counts as none) or this program (a local file it made itself may be read).
enum class AIImageRecordOrigin { service, application };

// The MIME type the bytes are by their first bytes: "image/png", "image/jpeg", "image/webp" or
// "image/gif"; none for anything else (an HTML page served under an image's address, say).
std::optional<QString> sniffImageType(const QByteArray& bytes);

// The image's bytes. An unexpired address is loaded through the cache (with the record's expiry
// and the open conversation); an expired one is served from the cache when its file is there;
// otherwise the record is fetched again once and its fresh address loaded. A fresh record without
// an address is api 410 "image_expired". Bytes that are not an image are an error, and their
// cache file is removed.
QCoro::Task<std::expected<AIImageBytes, AIClientError>> imageData(
    QPointer<AIImageViewModel> model, AIImageInfo image, AIImageRecordOrigin origin = AIImageRecordOrigin::service);

// Puts the bytes on the clipboard under their own type, with the decoded picture beside them so
// that every pasting program finds an image it can read. The clipboard is cleared first; false,
// with nothing put on it, for bytes that are not an image or that the capped decoder refuses.
bool copyImageToPasteboard(const QByteArray& bytes, QClipboard& clipboard);

// The copy button: the bytes, then the clipboard (none: the application's), with a success or an
// error toast.
QCoro::Task<> copyImage(QPointer<AIImageViewModel> model, AIImageInfo image, QClipboard* clipboard = nullptr,
                        AIImageRecordOrigin origin = AIImageRecordOrigin::service);

// Reports the image with the report sheet's reason code and the note, trimmed of white space and
// line breaks at both ends (nothing left: no note). Taken: the sheet closes and a success toast
// shows; refused: an error toast and the sheet stays. True when the service took the report.
QCoro::Task<bool> reportImage(QPointer<AIImageViewModel> model, QString imageId, QString reason, QString note);

// Closes the lightbox and opens the save sheet for the image in the open conversation.
void presentSave(AIImageViewModel& model, const AIImageInfo& image);

}  // namespace kelvane
