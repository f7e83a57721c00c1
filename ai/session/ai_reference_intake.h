// Reference images of the composer's draft: the roads by which they arrive (dropped or pasted
// data and files, picked files, a template's sample, a delivered image reused), the limit on their
// number, their preparation on the compression pool (read, decoded upright and scaled to the
// service's edge, re-encoded within its byte limit, thumbnailed) and their upload, after which a
// turn can send them. Also their removal and the messages of failed ones. Drop, paste and the
// picker arrive as QMimeData and URL lists from their Qt adapters. GUI thread only; each
// reference's work is its own task, which holds the view model weakly and finds its reference by
// id after every wait.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QMimeData>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

#include "ai_image_view_model.h"

namespace kelvane {

// Dropped or picked files longer than this are refused unread.
inline constexpr qint64 kReferenceFileLimit = qint64{256} << 20;
inline constexpr int kReferenceThumbnailSide = 160;

// An image waiting for the intake: its file name (empty for data), how to read its bytes (none
// when they cannot be read), and the file it comes from.
struct AIRefSourceItem {
  QString name;
  std::function<std::optional<QByteArray>()> load;
  std::optional<QUrl> url;
};

// A drop onto the page: files first, then image data. False while the composer is locked.
bool acceptDrop(AIImageViewModel& model, const QMimeData& data, qint64 fileLimit = kReferenceFileLimit);
// A paste into the input: image files, else PNG, JPEG or TIFF data. False when it holds neither, so
// that the input pastes the text; a locked composer consumes an image paste and adds nothing.
bool pasteReferences(AIImageViewModel& model, const QMimeData& data, qint64 fileLimit = kReferenceFileLimit);

// Files: those whose content (else name) is an image are taken, in order; none gives "notImage".
void addReferences(AIImageViewModel& model, const std::vector<QUrl>& urls, qint64 fileLimit = kReferenceFileLimit);
void addReferences(AIImageViewModel& model, const std::vector<QByteArray>& datas);
// The limit (the service's maxRefs) with "refsFull" or "refsTrimmed", then one preparing reference
// per item taken, each prepared and uploaded; the first references of an empty draft ask for the
// portrait confirmation unless it is remembered.
void addReferenceSources(AIImageViewModel& model, std::vector<AIRefSourceItem> items, AIComposerRef::Source source);

// The picker: refused with "refsFull" at the template-aware limit; else `openPanel` is asked to
// show (multiple selection unless a vector template is selected) and answers through
// referencePanelDidEnd: chosen files are added, a cancel clears the replace target.
void pickReferenceImages(AIImageViewModel& model, const std::function<void(bool multiple)>& openPanel);
void referencePanelDidEnd(AIImageViewModel& model, const std::optional<std::vector<QUrl>>& chosen,
                          qint64 fileLimit = kReferenceFileLimit);

// The selected template's sample as a reference. Only an https address is fetched (through the
// cache); any other is taken as no sample. A failed fetch gives "readFailed" for 6 seconds.
QCoro::Task<> useTemplateSample(QPointer<AIImageViewModel> model);

// A delivered image as a ready reference, without preparation or upload.
void editAsReference(AIImageViewModel& model, const AIImageInfo& image);

void removeRef(AIImageViewModel& model, const QUuid& id);
// Removes the reference and shows the message as a warning.
void failReference(AIImageViewModel& model, const QUuid& id, const QString& message);
// Uploads a prepared reference again after the cross-border consent was given.
QCoro::Task<> resumeReferenceUpload(QPointer<AIImageViewModel> model, QUuid id, QString name,
                                    AIPreparedReference prepared);

// The whole file, or none when it cannot be read or is longer than the limit (then nothing of it
// is read).
std::optional<QByteArray> readReferenceFile(const QString& path, qint64 limit);
// "tooLarge"/"tooLargeUnnamed" with the limit in whole MiB (at least 1), else "readFailed".
QString referenceErrorMessage(const AIReferenceError& error, const QString& name);
// The first image of the bytes, upright, its longer side at most `side`; null when unreadable.
QImage thumbnailImage(const QByteArray& bytes, int side);

}  // namespace kelvane
