/*
 * Turns a symbol name into tinted pixels in stages: the table gives an icon file, the file a
 * parsed SVG renderer, the renderer a white mask at one pixel size, and paintSymbol colours its
 * own copy of that mask. Masks hold coverage without the brush's colour, so one cached mask serves
 * every brush and a colour change needs no new SVG rendering. The renderers, the masks and the set
 * of reported names are shared statics used without a lock, so calls that draw must stay on one
 * thread.
 */
#include "symbols.h"

#include <QCache>
#include <QFile>
#include <QHash>
#include <QPaintDevice>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>

#include <cmath>
#include <map>
#include <memory>

#include "log.h"

// Stands outside the namespace because the macro declares the resource initialiser in the scope
// where it is used; inside kelvane::ui it would refer to a function of that namespace and fail to
// link.
static void initUiResources() { Q_INIT_RESOURCE(ui); }

namespace kelvane::ui {

namespace {

// Symbol name -> file of the bundled icon set. The one place a new symbol name is added.
const QHash<QString, QString>& table() {
  // Built on the first call and shared from then on. Names may share a file, as person.circle and
  // person.crop.circle do: they use one renderer but get separate masks, since masks are keyed by
  // name. If a name is listed twice, the later entry silently replaces the earlier one.
  static const QHash<QString, QString> names = {
      // The navigation icons are our own drawings (resources/nav/).
      {"NavAIImage", "nav-ai-image"},
      {"NavAutoCompress", "nav-auto-compress"},
      {"NavCompress", "nav-compress"},
      {"NavCutout", "nav-cutout"},
      {"arrow.clockwise", "arrow-clockwise"},
      {"arrow.down.to.line", "arrow-bar-down"},
      {"arrow.left.and.right", "arrow-left-right"},
      {"arrow.uturn.backward", "arrow-return-left"},
      {"arrow.uturn.backward.circle", "arrow-left-circle"},
      {"bolt.fill", "lightning-fill"},
      {"checkmark", "check-lg"},
      {"checkmark.circle.fill", "check-circle-fill"},
      {"checkmark.seal.fill", "patch-check-fill"},
      {"chevron.left", "chevron-left"},
      {"chevron.right", "chevron-right"},
      {"clock.arrow.circlepath", "clock-history"},
      {"command", "command"},
      {"cursorarrow.click.2", "cursor-fill"},
      {"exclamationmark.bubble", "chat-left-dots"},
      {"shippingbox", "box-seam"},
      {"rectangle.on.rectangle", "window-stack"},
      {"paintpalette", "palette"},
      {"arrow.up.left.and.arrow.down.right", "arrows-angle-expand"},
      {"person.crop.square", "person-square"},
      {"doc.richtext", "file-richtext"},
      {"point.topleft.down.curvedto.point.bottomright.up", "bezier2"},
      {"exclamationmark.circle.fill", "exclamation-circle-fill"},
      {"exclamationmark.circle", "exclamation-circle"},
      {"lock", "lock"},
      {"externaldrive.badge.exclamationmark", "database-exclamation"},
      {"externaldrive", "drive"},
      {"exclamationmark.triangle", "exclamation-triangle"},
      {"xmark.octagon", "x-circle"},
      {"exclamationmark.triangle.fill", "exclamation-triangle-fill"},
      {"folder.badge.gearshape", "folder-check"},
      {"folder.badge.plus", "folder-plus"},
      {"folder", "folder"},
      {"folder.fill", "folder-fill"},
      {"gearshape", "gear"},
      {"info.circle", "info-circle"},
      {"info.circle.fill", "info-circle-fill"},
      {"lock.shield", "shield-lock"},
      {"lock.shield.fill", "shield-lock-fill"},
      {"minus", "dash-lg"},
      {"pause.fill", "pause-fill"},
      {"person.circle", "person-circle"},
      {"person.crop.circle", "person-circle"},
      {"photo.fill", "image-fill"},
      {"play.circle", "play-circle"},
      {"play.fill", "play-fill"},
      {"plus", "plus-lg"},
      {"puzzlepiece.extension.fill", "puzzle-fill"},
      {"slider.horizontal.3", "sliders"},
      {"square.and.arrow.down.on.square", "box-arrow-in-down"},
      {"square.stack.3d.up.fill", "stack"},
      {"translate", "translate"},
      {"trash", "trash"},
      {"xmark", "x-lg"},
      // The workspace page's cards and dock.
      {"photo", "image"},
      {"rectangle.split.2x1", "layout-split"},
      {"shield.fill", "shield-fill"},
      {"square.and.arrow.down", "download"},
      // The hot-key settings.
      {"keyboard", "keyboard"},
      {"xmark.circle.fill", "x-circle-fill"},
      {"ellipsis", "three-dots"},
      // The annotation toolbar.
      {"rectangle", "square"},
      // The cloud image composer's tools and ratios.
      {"photo.on.rectangle", "images"},
      {"aspectratio", "bounding-box"},
      {"rectangle.portrait", "rectangle-portrait"},
      {"square.stack", "stack"},
      {"square", "square"},
      {"circle", "circle"},
      {"arrow.up.right", "arrow-up-right"},
      {"pencil", "pencil"},
      {"highlighter", "lightbulb"},
      {"textformat", "type"},
      {"1.circle", "1-circle"},
      {"checkerboard.rectangle", "grid-3x3"},
      {"drop", "droplet"},
      {"wand.and.stars", "magic"},
      {"qrcode", "qr-code"},
      {"rectangle.expand.vertical", "arrows-expand"},
      {"arrow.uturn.forward", "arrow-return-right"},
      {"pin", "pin-angle"},
      // The image viewer's chrome.
      {"pin.fill", "pin-angle-fill"},
      {"plus.magnifyingglass", "zoom-in"},
      {"minus.magnifyingglass", "zoom-out"},
      // The conversation list's search field (the zoom-in magnifier without its plus).
      {"magnifyingglass", "search"},
      {"photo.on.rectangle.angled", "images"},
      {"doc.on.doc", "files"},
      {"eyedropper", "eyedropper"},
      // The main window's header.
      {"sidebar.left", "layout-sidebar"},
      {"sun.max.fill", "sun-fill"},
      {"moon.fill", "moon-fill"},
      {"bell", "bell"},
      // The capture overlay's mode bar and display label.
      {"camera.viewfinder", "camera"},
      {"record.circle", "record-circle"},
      {"viewfinder", "fullscreen"},
      {"macwindow", "window"},
      {"rectangle.inset.filled", "window-fullscreen"},
      {"display", "display"},
      // The settings window's about page and its update section.
      {"sparkles", "stars"},
      {"arrow.triangle.2.circlepath", "arrow-repeat"},
      {"wifi.slash", "wifi-off"},
      {"arrow.down.circle.fill", "arrow-down-circle-fill"},
      {"doc.text.magnifyingglass", "file-earmark-text"},
      {"square.and.arrow.up", "box-arrow-up"},
      // The update toast, banner and modal.
      {"checkmark.shield.fill", "shield-fill-check"},
      {"arrow.up.circle.fill", "arrow-up-circle-fill"},
      {"arrow.right", "arrow-right"},
      {"wifi.exclamationmark", "wifi-1"},
      {"lock.fill", "lock-fill"},
      // The cut-out editor panel.
      {"arrow.up.and.down.and.arrow.left.and.right", "arrows-move"},
      {"paintbrush.pointed.fill", "brush-fill"},
      {"eraser", "eraser"},
      {"rectangle.dashed", "bounding-box"},
      {"lasso", "bezier2"},
      {"pencil.tip", "pen"},
      {"crop", "crop"},
      {"eye", "eye"},
      {"eye.slash", "eye-slash"},
      {"chevron.up", "chevron-up"},
      {"chevron.down", "chevron-down"},
      {"scissors", "scissors"},
      {"arrow.counterclockwise", "arrow-counterclockwise"},
      {"circle.lefthalf.filled", "circle-half"},
      {"xmark.circle", "x-circle"},
      {"wand.and.rays", "magic"},
      // The image viewer's more panel and dock.
      {"text.viewfinder", "card-text"},
      {"globe", "globe"},
      {"globe.asia.australia", "globe-asia-australia"},
      {"exclamationmark.shield", "shield-exclamation"},
      {"cloud", "cloud"},
      {"icloud.slash", "cloud-slash"},
      {"shield", "shield"},
      {"sparkle", "star"},
      {"arrow.right.circle", "arrow-right-circle"},
      {"pencil.tip.crop.circle", "pencil-square"},
      {"square.stack.3d.down.right", "stack"},
      {"arrow.down.circle", "arrow-down-circle"},
      // The feedback centre and the message popover.
      {"bubble.left.and.bubble.right", "chat-left-text"},
      {"headphones", "headphones"},
      {"doc.text", "file-earmark-text"},
      {"checkmark.seal", "patch-check"},
      {"paperplane.fill", "send-fill"},
      {"laptopcomputer", "laptop"},
      {"bolt.horizontal.circle", "lightning-charge"},
      {"megaphone", "megaphone"},
      {"bell.slash", "bell-slash"},
      // The annotation toolbar and its QR result panel.
      {"scribble.variable", "brush"},
      {"rectangle.center.inset.filled", "pip-fill"},
      {"list.number", "list-ol"},
      {"circle.rectangle.filled.pattern.diagonalline", "water"},
      {"qrcode.viewfinder", "qr-code-scan"},
      {"link", "link-45deg"},
      {"wifi", "wifi"},
      {"envelope", "envelope"},
      {"phone", "telephone"},
      {"message", "chat-left-text"},
      {"map", "map"},
      {"text.alignleft", "text-left"},
      // The image viewer's animation bar (our own drawings, resources/nav/).
      {"backward.frame", "frame-backward"},
      {"forward.frame", "frame-forward"},
      // The viewer's video controls (our own drawings, resources/nav/).
      {"speaker.wave.2.fill", "speaker-wave"},
      {"speaker.slash.fill", "speaker-slash"},
      // The recording HUD's stop button.
      {"stop.fill", "stop-fill"},
      // The scrolling capture's live preview card.
      {"arrow.down", "arrow-down"},
      // The account menu's sign-out entry (our own drawing, resources/nav/).
      {"rectangle.portrait.and.arrow.right", "sign-out"},
      // The sign-in QR card's scanned and expired overlays (our own drawings, resources/nav/).
      {"checkmark.circle", "check-circle"},
      {"clock", "clock"},
      // The account tab's device tiles and the avatar's change badge.
      {"desktopcomputer", "display"},
      {"pc", "pc-display"},
      {"iphone", "phone"},
      {"camera.fill", "camera-fill"},
  };
  return names;
}

// Loaded once per file; a file that does not load stays null.
QSvgRenderer* renderer(const QString& file) {
  // Owns the renderers until the process ends. Nothing is erased from it, so the raw pointers
  // handed out stay valid.
  static std::map<QString, std::unique_ptr<QSvgRenderer>> renderers;
  // A stored null counts as found too, so a file that failed once is not opened and parsed again
  // at every repaint.
  if (auto it = renderers.find(file); it != renderers.end()) return it->second.get();
  // Paths starting with ":/" resolve only once the resource is registered, so this must come
  // before the renderer opens its file.
  initUiResources();
  auto r = std::make_unique<QSvgRenderer>(QStringLiteral(":/kelvane/ui/symbols/%1.svg").arg(file));
  if (!r->isValid()) r.reset();
  return renderers.emplace(file, std::move(r)).first->second.get();
}

// paintSymbol can run at every repaint, so the set keeps a bad name from filling the log. It is
// keyed by name alone: the first reason reported for a name is the only one logged.
void reportMissing(const QString& name, const char* why) {
  static QSet<QString> reported;
  if (reported.contains(name)) return;
  reported.insert(name);
  appLog(KVLogLevel::warn, QStringLiteral("symbol \"%1\" %2; nothing drawn").arg(name, QLatin1String(why)),
         QStringLiteral("ui"));
}

}  // namespace

bool hasSymbol(const QString& name) { return table().contains(name); }

// The order is that of the hash and therefore unspecified; sort the result where a stable order
// matters.
QStringList symbolNames() { return table().keys(); }

// Renders on a cache miss. The result is also null for a size of zero or less and for an icon file
// that does not load, and neither case puts anything in the mask cache.
QImage symbolMask(const QString& name, int pixels) {
  if (pixels <= 0) return {};
  const auto it = table().constFind(name);
  if (it == table().constEnd()) return {};
  // Every mask is inserted at the default cost of 1, so 256 counts images and not bytes, whatever
  // their size. Past that the least recently used mask is dropped and rendered again when next
  // asked for.
  static QCache<QPair<QString, int>, QImage> masks(256);
  const QPair<QString, int> key(name, pixels);
  // The returned copy shares pixels with the cached image but keeps them alive by itself, so a
  // later eviction does not affect it.
  if (const QImage* hit = masks.object(key)) return *hit;
  QSvgRenderer* r = renderer(*it);
  if (!r) return {};
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has uninitialised pixels, which would otherwise show wherever the symbol draws
  // nothing.
  image.fill(Qt::transparent);
  {
    // The block ends this painter before the image is copied into the cache and returned.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Fits the view box into the square without distortion and centres it. A 16 by 8 box at 32
    // pixels becomes 32 by 16 and is drawn at (0, 8).
    const QSizeF box = r->viewBoxF().size().scaled(pixels, pixels, Qt::KeepAspectRatio);
    r->render(&p, QRectF((pixels - box.width()) / 2, (pixels - box.height()) / 2, box.width(), box.height()));
    // SourceIn keeps the alpha already drawn and replaces the colour, so a black pixel at half
    // coverage becomes white at half coverage, whatever colours the SVG uses.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), Qt::white);
  }
  // The cache takes ownership of this copy. It shares pixels with the returned image until one of
  // them is written to.
  masks.insert(key, new QImage(image));
  return image;
}

void paintSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QBrush& brush) {
  if (!hasSymbol(name)) {
    reportMissing(name, "is not in the symbol table");
    return;
  }
  // An empty rectangle is a normal state during layout, so it draws nothing and logs nothing.
  const double side = std::min(rect.width(), rect.height());
  if (side <= 0) return;
  // Only the device's pixel ratio counts here. A scale set on the painter adds no mask pixels; it
  // stretches the finished image.
  const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // Rounded up so the mask has at least one pixel per device pixel: a side of 15 at ratio 1.25
  // needs 18.75 and gets 19.
  const int pixels = static_cast<int>(std::ceil(side * ratio));
  QImage tinted = symbolMask(name, pixels);
  // The name is in the table and the size is at least one pixel by now, so neither of those can be
  // the cause of a null mask.
  if (tinted.isNull()) {
    reportMissing(name, "could not be loaded");
    return;
  }
  {
    // Tint through the mask: keep the symbol's coverage, take the brush's colour.
    QPainter p(&tinted);
    // Painting on the copy detaches it from the cached mask, which stays white. A translucent
    // brush multiplies its alpha with the coverage.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // Lets the brush work in logical units: in the example of 15 units on 19 pixels, filling 15 by
    // 15 covers the whole image, and an object-mode gradient spans exactly the symbol's square.
    p.scale(static_cast<double>(pixels) / side, static_cast<double>(pixels) / side);
    p.fillRect(QRectF(0, 0, side, side), brush);
  }
  // Uses the real quotient, not the device's ratio, so the image measures exactly `side` units: 19
  // pixels at 19/15 give 15, while 1.25 would give 15.2. It has to follow the tinting, because a
  // painter opened on an image with this ratio would apply the scale a second time.
  tinted.setDevicePixelRatio(static_cast<double>(pixels) / side);
  // In a 40 by 20 rectangle at the origin the side is 20, so the symbol's top-left corner lands at
  // (10, 0).
  const QRectF square(rect.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
  painter.drawImage(square.topLeft(), tinted);
}

}  // namespace kelvane::ui
