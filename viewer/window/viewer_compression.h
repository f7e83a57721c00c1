// Compressing the picture a viewer window shows and keeping the result: the compression itself
// (HEIC kept as HEIC through the re-encode path, everything else through the engine), falling back
// to the original bytes when compression fails or does not pay, private temporary copies of
// animated results for the comparison, saving into a folder through the guarded writer, saving
// through a save dialog, exporting a frame as PNG, and the result card.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

#include "engine_bridge.h"
#include "save_outcome.h"
#include "viewer_state.h"

class QWidget;

namespace kelvane {

// The work behind a compression; tests replace the engine.
struct ViewerCompressWork {
  std::function<KVEngineResult<KVCompressResult>(const QByteArray&, const KVCompressOptions&)> engine;
  // A HEIC source re-encoded as HEIC, or none.
  std::function<std::optional<QByteArray>(const QByteArray&)> heicReencode;
  // Where temporary copies of animated results go.
  std::function<QString()> tempFolder;

  static ViewerCompressWork live();
};

// Compresses (or converts, for a format other than keep) the file at `url`. Never fails: the
// original bytes stand in for an output that failed, does not decode or does not pay. Blocking;
// run it away from the GUI thread.
KVViewerCompressResult viewerCompressNow(const QUrl& url, KVOutputFormat format,
                                         const ViewerCompressWork& work = ViewerCompressWork::live());

// The same on the compression pool; `done` runs on the GUI thread.
void viewerCompress(const QUrl& url, KVOutputFormat format, std::function<void(KVViewerCompressResult)> done,
                    ViewerCompressWork work = ViewerCompressWork::live());

// The HEIC re-encode: the searched quality, else a fixed one, else none.
std::optional<QByteArray> viewerHEICReencode(const QByteArray& source);

// --- private temporary copies -------------------------------------------------------------------

// The folder of the copies: "kelvane-viewer" in the user's runtime folder, else in the cache
// folder; made private (0700, ours, not a link). Empty when neither can be made private.
QString viewerTempFolder();
// Writes a new "cmp-<UUID>.<ext>" file (created exclusively, 0600) into `folder`; none on failure.
std::optional<QUrl> writeViewerTempFile(const QByteArray& data, const QString& ext, const QString& folder);
// Removes a copy this program made in `folder`; anything else is left alone.
void removeViewerTempFile(const QUrl& url, const QString& folder);
// Removes every copy left in `folder` by an earlier run (called at launch).
void clearViewerTempFolder(const QString& folder = viewerTempFolder());

// --- saving -------------------------------------------------------------------------------------

// How a save tells its outcome; tests record it.
struct ViewerSaveReport {
  std::function<void(const QString& text, double seconds)> toast;
  std::function<void(const QString& directoryName, const QString& fileName, const QString& path,
                     const ScreenshotSaveOutcome& outcome)>
      card;

  static ViewerSaveReport live();
};

// The name a result is saved under: the source's base name and the output's extension.
QString viewerProposedName(const KVViewerCompressResult& result);
// What the result card says of a written result.
ScreenshotSaveOutcome viewerSaveOutcome(const KVViewerCompressResult& result);

// Writes the result as a new file in `folder` (a taken name gets a number); true when written.
bool viewerSave(const KVViewerCompressResult& result, const QUrl& folder,
                const ViewerSaveReport& report = ViewerSaveReport::live());
// Writes the result over the file the user chose, through a temporary file beside it; refuses empty
// or undecodable bytes. True when written.
bool viewerWriteChosen(const KVViewerCompressResult& result, const QUrl& target,
                       const ViewerSaveReport& report = ViewerSaveReport::live());
// Opens a save dialog (not blocking; it asks before replacing a file) and writes the result where
// the user confirms. `parent` is only where the dialog opens; it stays usable when it goes away.
void viewerSaveAs(const KVViewerCompressResult& result, QWidget* parent = nullptr);
// Opens a save dialog proposing `baseName` + ".png" and writes the picture as PNG there.
void viewerSaveImageAsPNG(const QImage& image, const QString& baseName, QWidget* parent = nullptr);
// The PNG write behind it; true when written (failures show the toast and are logged).
bool viewerWritePNG(const QByteArray& png, const QUrl& target,
                    const ViewerSaveReport& report = ViewerSaveReport::live());

// The save dialogs this program has open (tests drive and close them).
QList<QWidget*> viewerSaveDialogs();

}  // namespace kelvane
