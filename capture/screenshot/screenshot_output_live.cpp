// The screenshot output's desktop side: the engine, the user's preferences, toasts and result cards.
#include "save_result_card.h"
#include "screenshot_output.h"
#include "toast.h"

namespace kelvane {

namespace {
// The save-failed toast stays this long.
constexpr double kFailureToastSeconds = 3;
}  // namespace

ScreenshotOutputServices ScreenshotOutputServices::live() {
  ScreenshotOutputServices s;
  s.compress = &engineCompress;
  s.now = [] { return QDateTime::currentDateTime(); };
  s.preferences = &Preferences::standard;
  s.fileSteps = durable_file::Steps::live();
  s.toast = [](const QString& text) { KVScreenshotToast::show(text, nullptr, kFailureToastSeconds); };
  s.showResult = [](const QString& directoryName, const QString& fileName, const QString& path,
                    const ScreenshotSaveOutcome& outcome) {
    ScreenshotSaveResultController::shared().show(directoryName, fileName, path, outcome);
  };
  return s;
}

}  // namespace kelvane
