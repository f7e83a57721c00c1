// The layer the information panel stands in, on the X display of scripts/x11-session with xdotool:
// the panel comes in at the top-trailing corner with a fade and a slide, clipped to its rounded
// shape with the rim; a click on the panel keeps it, a click beside it closes it, and it goes out the same way before
// it is gone. Screenshots go to build/screenshots/viewer/.
#include <QApplication>
#include <QTest>

#include "desktop_testing.h"
#include "image_canvas_view.h"
#include "image_viewer_view.h"
#include "info_layer.h"
#include "info_panel.h"
#include "made_documents_window.h"
#include "test_requirements.h"
#include "theme.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("info-layer-x11-test", [] { test::programHome(); });

using test::waitUntil;

std::shared_ptr<const ViewerDocument> document(const QUrl& url) {
  auto doc = std::make_shared<ViewerDocument>();
  doc->url = url;
  doc->image = QImage(800, 600, QImage::Format_RGB32);
  doc->image.fill(QColor(230, 60, 40));
  doc->pixelWidth = doc->uprightWidth = 800;
  doc->pixelHeight = doc->uprightHeight = 600;
  return doc;
}

class InfoLayerX11Test : public test::MadeDocumentsWindowTest {
 protected:
  InfoLayerX11Test() : MadeDocumentsWindowTest(ui::ColorScheme::light) {}

  QList<ViewerInfoLayer*> layers() const { return controller_->rootView()->findChildren<ViewerInfoLayer*>(); }
};

TEST_F(InfoLayerX11Test, ComesInRoundedClosesOnAClickBesideItAndGoesOut) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  openWindow({"red.png"}, document, QSize(900, 640), ViewerServices::live());
  ImageViewerView* root = controller_->rootView();

  state()->setShowInfo(true);
  ASSERT_EQ(layers().size(), 1);
  ViewerInfoLayer* layer = layers().front();
  // Below the top bar, whose buttons stay within reach.
  const int top = ImageViewerView::kTopBarHeight;
  EXPECT_EQ(layer->geometry(), root->rect().adjusted(0, top, 0, 0));
  EXPECT_EQ(layer->panelRect(), QRect(root->width() - 12 - 300, 12, 300, root->height() - top - 24));
  const QRect rest = layer->panelRect().translated(0, top);
  // It starts out of sight and slides in from the trailing edge.
  EXPECT_LT(layer->progress(), 1.0);
  EXPECT_GT(layer->panel()->mapTo(root, QPoint()).x(), rest.x());
  ASSERT_TRUE(waitUntil([&] { return layer->progress() == 1.0; }));
  EXPECT_EQ(layer->panel()->mapTo(root, QPoint()), rest.topLeft());
  EXPECT_EQ(layer->panel()->width(), 300);
  QTest::qWait(100);

  // Rounded: the corner pixel shows what lies beneath, the middle of the top edge the panel's white.
  const QImage shot = root->grab().toImage();
  const QColor corner = shot.pixelColor(rest.right(), rest.top());
  EXPECT_NE(corner, QColor(Qt::white));
  EXPECT_EQ(shot.pixelColor(rest.center().x(), rest.top() + 6), QColor(Qt::white));
  EXPECT_TRUE(test::saveWindowScreenshot(controller_->window(), "viewer", "info-panel-layer-light"));

  // A click on the panel keeps it; one beside it closes it.
  ASSERT_TRUE(test::clickCentre(layer->panel()));
  QTest::qWait(200);
  EXPECT_TRUE(state()->showInfo());
  ASSERT_TRUE(test::movePointerTo(root, QPoint(rest.x() / 2, root->height() / 2)));
  ASSERT_TRUE(test::xdotool({"click", "1"}));
  ASSERT_TRUE(waitUntil([&] { return !state()->showInfo(); }));

  // It goes out with the same fade before it is gone.
  QPointer<ViewerInfoLayer> leaving = layer;
  EXPECT_TRUE(!leaving || leaving->leaving());
  EXPECT_TRUE(waitUntil([&] { return !leaving; }));
  EXPECT_TRUE(layers().isEmpty());
}

}  // namespace
}  // namespace kelvane
