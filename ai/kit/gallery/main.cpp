// kelvane-ai-gallery: every widget of the cloud image kit in one window, for looking at them by
// hand (not installed).
//   kelvane-ai-gallery [--dark] [IMAGE-URL ...]
// Image addresses are fetched through a disk cache in a temporary folder.
#include <QApplication>
#include <QTemporaryDir>

#include "ai_image_cache.h"
#include "ai_image_loader.h"
#include "ai_kit_gallery.h"
#include "leak_check.h"
#include "theme.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  kelvane::checkLeaksWhenTheApplicationEnds();
  QStringList urls = app.arguments().mid(1);
  const bool dark = urls.removeAll(QStringLiteral("--dark")) > 0;
  kelvane::ui::ThemeWatcher::shared().pinScheme(dark ? kelvane::ui::ColorScheme::dark
                                                     : kelvane::ui::ColorScheme::light);
  QTemporaryDir folder;
  kelvane::AIImageCache cache(folder.path(), kelvane::AIImageCache::kSharedByteLimit, 50,
                              kelvane::AIImageFetcher::live());
  kelvane::AIAsyncImage::setDefaultSource(kelvane::AIImageSource::over(cache));
  kelvane::AIKitGallery gallery(urls);
  gallery.show();
  return app.exec();
}
