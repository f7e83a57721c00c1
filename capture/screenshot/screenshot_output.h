// A finished screenshot turned into bytes and put where the user asked: on the clipboard as PNG,
// or into a new file (PNG or JPEG, optionally made smaller by the engine first) under a name that
// is claimed when the file is written, so that saves racing into one folder never replace each
// other. Failures are logged and shown as toasts; the result card reports a success.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>

#include "durable_file.h"
#include "engine_bridge.h"
#include "preferences.h"
#include "save_outcome.h"

namespace kelvane {

inline const QString kScreenshotSaveDirKey = QStringLiteral("ai.kelvane.screenshot.saveDir.v1");
inline constexpr int kScreenshotJpegQuality = 92;

// The answer of the save dialog.
struct ScreenshotSaveChoice {
  QString directory;
  bool compress = true;
  bool png = true;  // false: JPEG
  bool operator==(const ScreenshotSaveChoice&) const = default;
};

// What the output calls outside itself; tests pass fakes.
struct ScreenshotOutputServices {
  // The engine; called on the compression pool.
  std::function<KVEngineResult<KVCompressResult>(const QByteArray&, const KVCompressOptions&)> compress;
  // The plain JPEG encoding at quality 92 (screenshotJpegData when empty).
  std::function<std::optional<QByteArray>(const QImage&)> encodeJpeg;
  std::function<QDateTime()> now;
  std::function<Preferences()> preferences;
  durable_file::Steps fileSteps;
  // A short failure message on the main screen.
  std::function<void(const QString& text)> toast;
  // The result card: folder name, file name, file path, outcome.
  std::function<void(const QString&, const QString&, const QString&, const ScreenshotSaveOutcome&)> showResult;

  // The engine, the clock, the user's preferences, the file system, toasts and result cards.
  static ScreenshotOutputServices live();
};

// An encoded screenshot.
struct KVScreenshotArtifact {
  QByteArray data;
  KVConcreteFormat format = KVConcreteFormat::png;
  QImage image;
  std::uint64_t originalBytes = 0;    // the plain PNG encoding's size; 0 when it failed
  std::uint64_t compressedBytes = 0;  // the size of `data`
  bool didCompress = false;           // `data` is the engine's output

  // Encodes `image` as PNG and hands it to the engine for `format` (png or jpeg), keeping the
  // engine's output for JPEG and, for PNG, only when it is smaller; an engine failure falls back
  // to the plain encoding (JPEG at quality 92, else PNG). Empty data only when not even the PNG
  // encoding works. Blocking: run it off the GUI thread.
  static KVScreenshotArtifact make(const QImage& image, KVOutputFormat format,
                                   const ScreenshotOutputServices& services);
};

// Plain encodings; none when the writer fails.
std::optional<QByteArray> screenshotPngData(const QImage& image);
std::optional<QByteArray> screenshotJpegData(const QImage& image, int quality = kScreenshotJpegQuality);

// "Kelvane_<word>_yyyyMMdd_HHmmss" for `now`: the name every capture is saved under, the word
// being the table's text for `wordKey` ("截图", "录制"), kept to one path component.
QString captureFileStem(const QString& wordKey, const QDateTime& now);
// The screenshot's stem with ".png" (or ".jpg").
QString screenshotFileName(bool png, const QDateTime& now);

// The outcome a finished save reports.
ScreenshotSaveOutcome screenshotSaveOutcome(bool compress, const KVScreenshotArtifact& artifact);

// Saves `image` as the user chose: stores the folder first (a failed write still changes the folder
// offered next time), encodes and writes off the GUI thread, then shows the result card, or the
// save-failed toast and a log line. Answers the written path, or none on failure.
QCoro::Task<std::optional<QString>> saveScreenshot(ScreenshotSaveChoice choice, QImage image,
                                                   ScreenshotOutputServices services);

// Puts `image` on the clipboard as PNG bytes (image/png). When encoding fails or the clipboard does
// not take the data, logs it, shows a toast through `toast` and answers false. GUI thread.
bool copyScreenshotToClipboard(const QImage& image, const std::function<void(const QString&)>& toast);

// A capture that could not be flattened: logged and told to the user, instead of closing as if it
// had worked.
void reportScreenshotRenderFailure(const std::function<void(const QString&)>& toast);

}  // namespace kelvane
