// The sidebar and its pulse dot: widths, rows, selection, the AI gate, the logo's link.
#include <QDesktopServices>
#include <QLabel>
#include <QTest>

#include "desktop_testing.h"
#include "hover.h"
#include "logo.h"
#include "preferences.h"
#include "sidebar_testing.h"

namespace kelvane {
namespace {

// Stands in for the browser in the logo test. QDesktopServices calls the slot by its name, "open",
// through the meta-object, so the name and the single QUrl parameter have to stay as they are.
// Q_OBJECT in a .cpp file is also why sidebar_test.moc is included at the end.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls << url; }
};

// Each test builds its Sidebar as a local over pointers to these members, so the sidebar is gone
// before the members are destroyed.
class SidebarTest : public ::testing::Test {
 protected:
  SidebarTest() {
    test::programHome();
    Preferences::standard().remove(QString::fromLatin1(AppShellState::kSidebarCollapsedKey));
  }
  // Owned here and lent to the widgets as a plain pointer. Pinning the scheme keeps the colours
  // from following the desktop.
  std::unique_ptr<ui::ThemeWatcher> theme_ = test::pinnedTheme(ui::ColorScheme::light);
  AppShellState shell_;
  test::FakeWatchActivity activity_;
  AIImageFeatureGate gate_;
};

// Keeps the order of rows(), so a comparison with a list checks the order of the features as well
// as their presence.
QList<KVFeature> features(const Sidebar& sidebar) {
  QList<KVFeature> list;
  for (SidebarRow* row : sidebar.rows()) list << row->feature();
  return list;
}

TEST_F(SidebarTest, WidthsLogoAndHeaderFollowTheCollapsedFlag) {
  Sidebar sidebar(&shell_, &activity_, &gate_, nullptr, theme_.get());
  sidebar.resize(Sidebar::kExpandedWidth, 600);
  sidebar.show();
  EXPECT_EQ(sidebar.width(), 200);
  EXPECT_NE(sidebar.logoButton()->findChild<ui::LogoLockup*>(), nullptr);
  // Alpha runs from 0 to 255, so above 200 means clearly readable text. The collapsed header is
  // checked through the same colour.
  EXPECT_GT(sidebar.groupHeader()->palette().color(QPalette::WindowText).alpha(), 200);
  // Taken while expanded, to compare with the collapsed header further down.
  const int headerHeight = sidebar.groupHeader()->sizeHint().height();

  shell_.setSidebarCollapsed(true);
  // Both limits must be 80 as soon as the flag changes. The actual width may follow later, so it
  // is polled below.
  EXPECT_EQ(sidebar.minimumWidth(), 80);
  EXPECT_EQ(sidebar.maximumWidth(), 80);
  EXPECT_TRUE(QTest::qWaitFor([&] { return sidebar.width() == 80; }, 3000)) << sidebar.width();
  // Looked up after the collapse, because the button's content is exchanged: LogoLockup when
  // expanded, LogoMark when collapsed.
  const auto* mark = sidebar.logoButton()->findChild<ui::LogoMark*>();
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->logoSize(), 46);
  EXPECT_EQ(sidebar.logoButton()->findChild<ui::LogoLockup*>(), nullptr);
  // The header is invisible but keeps its height.
  EXPECT_EQ(sidebar.groupHeader()->palette().color(QPalette::WindowText).alpha(), 0);
  EXPECT_EQ(sidebar.groupHeader()->sizeHint().height(), headerHeight);
  for (SidebarRow* row : sidebar.rows()) {
    EXPECT_EQ(row->height(), 44);
    EXPECT_EQ(row->toolTip(), shell::title(row->feature()));
  }

  // Rebuilding leaves only the new widgets: one logo, one header and one row per feature.
  shell_.setSidebarCollapsed(false);
  shell_.setSidebarCollapsed(true);
  // Widgets dropped with deleteLater remain children until their DeferredDelete event is
  // delivered. Sending these events here does that without a running event loop; otherwise
  // replaced widgets could still be counted.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The argument is a null pointer that serves to deduce W and is not dereferenced. Searching
  // direct children leaves out labels and buttons nested inside a row or the logo button.
  const auto children = [&]<typename W>(W*) { return sidebar.findChildren<W*>(Qt::FindDirectChildrenOnly).size(); };
  EXPECT_EQ(children(static_cast<SidebarRow*>(nullptr)), sidebar.rows().size());
  EXPECT_EQ(children(static_cast<QLabel*>(nullptr)), 1);
  // findChildren matches subclasses too, so the rows count as buttons and the logo adds one: three
  // rows give four.
  EXPECT_EQ(children(static_cast<QAbstractButton*>(nullptr)), sidebar.rows().size() + 1);
}

TEST_F(SidebarTest, RowsSelectOnClickAndTheSelectedOneHasNoHoverHighlight) {
  Sidebar sidebar(&shell_, &activity_, &gate_, nullptr, theme_.get());
  sidebar.resize(200, 600);
  sidebar.show();
  // Background removal runs everywhere; the AI gate is closed.
  EXPECT_EQ(features(sidebar), (QList<KVFeature>{KVFeature::workbench, KVFeature::autoCompress, KVFeature::cutout}));
  // Index 1 is autoCompress in the list just checked.
  QTest::mouseClick(sidebar.rows()[1], Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(shell_.activeFeature(), KVFeature::autoCompress);
  // Stops the test before the indexing below if the click changed the number of rows. The rows are
  // fetched again because a selection may replace the widgets.
  ASSERT_EQ(sidebar.rows().size(), 3u);
  EXPECT_TRUE(sidebar.rows()[1]->isSelected());
  EXPECT_FALSE(sidebar.rows()[0]->isSelected());

  // Hovering the selected row draws nothing; hovering another row brings up the highlight.
  sidebar.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&sidebar));
  for (SidebarRow* row : sidebar.rows()) {
    // Leaves the previous row first, so that each row is entered anew from the same corner.
    QTest::mouseMove(&sidebar, QPoint(1, 1));
    QTest::mouseMove(row, row->rect().center());
    // Gives the highlight time to appear. Any level above 0 passes, so the test doesn't depend on
    // its final strength. After the click on row 1, rows 0 and 2 must light up and row 1 must stay
    // at 0.
    QTest::qWait(250);
    if (row->isSelected())
      EXPECT_EQ(row->hover()->highlightLevel(), 0.0);
    else
      EXPECT_GT(row->hover()->highlightLevel(), 0.0);
  }
}

TEST_F(SidebarTest, GateAndActivityAddTheirMarks) {
  Sidebar sidebar(&shell_, &activity_, &gate_, nullptr, theme_.get());
  sidebar.resize(200, 600);
  sidebar.show();
  EXPECT_EQ(sidebar.rows()[1]->pulseDot(), nullptr);
  activity_.setActive(true);
  // No events are processed in between, so the row has to react to activeChanged directly.
  ASSERT_NE(sidebar.rows()[1]->pulseDot(), nullptr);
  EXPECT_EQ(sidebar.rows()[1]->pulseDot()->scale(), 1.0);
  EXPECT_EQ(sidebar.rows()[0]->pulseDot(), nullptr);

  // Opening the gate appends aiImage as the fourth row, which is index 3 below.
  gate_.setEnabled(true);
  EXPECT_EQ(features(sidebar),
            (QList<KVFeature>{KVFeature::workbench, KVFeature::autoCompress, KVFeature::cutout, KVFeature::aiImage}));
  EXPECT_EQ(sidebar.rows()[3]->accessibleDescription(), QStringLiteral("新功能"));

  shell_.setSidebarCollapsed(true);
  // The activity is still on, so the dot has to survive the change of layout, now at three
  // quarters of its scale.
  ASSERT_NE(sidebar.rows()[1]->pulseDot(), nullptr);
  EXPECT_EQ(sidebar.rows()[1]->pulseDot()->scale(), 0.75);
  activity_.setActive(false);
  EXPECT_EQ(sidebar.rows()[1]->pulseDot(), nullptr);
  gate_.setEnabled(false);
  EXPECT_EQ(features(sidebar).size(), 3);
}

TEST_F(SidebarTest, LogoOpensTheSiteOnlyWhenTheHostFormsAUrl) {
  UrlRecorder recorder;
  // The registration covers https for the whole process: QDesktopServices passes such an address
  // to the recorder instead of starting a browser.
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
  Sidebar sidebar(&shell_, &activity_, &gate_, nullptr, theme_.get());
  sidebar.show();
  // An empty `opened` means that the click must open nothing. The second host contains a space and
  // a slash, the third is null.
  struct Case {
    QString host;
    QString opened;
  } cases[] = {
      {QStringLiteral("example.org"), QStringLiteral("https://example.org")},
      {QStringLiteral("bad host/x"), {}},
      {QString(), {}},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so that a size of 1 means one address from this one click.
    recorder.urls.clear();
    sidebar.setSiteHost(c.host);
    QTest::mouseClick(sidebar.logoButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    if (c.opened.isEmpty()) {
      EXPECT_TRUE(recorder.urls.isEmpty()) << c.host.toStdString();
    } else {
      ASSERT_EQ(recorder.urls.size(), 1);
      EXPECT_EQ(recorder.urls[0].toString(), c.opened);
      EXPECT_EQ(sidebar.logoButton()->toolTip(), QStringLiteral("访问官网 ") + c.host);
    }
  }
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

TEST_F(SidebarTest, PulseDotAnimatesOrStandsStill) {
  {
    // With no parent the dot is a window of its own, which can be shown and hidden directly.
    WatchPulseDot dot(nullptr, theme_.get());
    EXPECT_EQ(dot.size(), QSize(16, 16));
    EXPECT_FALSE(dot.isAnimating());
    dot.show();
    EXPECT_TRUE(dot.isAnimating());
    // A running animation isn't enough: the halo must really advance, and hiding must put it back
    // to 0.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dot.haloProgress() > 0.2; }, 2000));
    dot.hide();
    EXPECT_FALSE(dot.isAnimating());
    EXPECT_EQ(dot.haloProgress(), 0.0);
  }
  // The variable is set just while the theme is built. The dot created afterwards must stand still
  // all the same, so the theme has to keep what it read.
  qputenv("KELVANE_REDUCE_MOTION", "1");
  auto still = test::pinnedTheme(ui::ColorScheme::light);
  qunsetenv("KELVANE_REDUCE_MOTION");
  WatchPulseDot dot(nullptr, still.get());
  dot.show();
  EXPECT_FALSE(dot.isAnimating());
  QImage image(16, 16, QImage::Format_ARGB32);
  // A new QImage has uninitialised pixels; without this fill the alpha checks below would mean
  // nothing.
  image.fill(Qt::transparent);
  // DrawChildren without DrawWindowBackground keeps the window's background out of the image, so
  // what lies outside the dot stays transparent.
  dot.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  // One solid 8 px dot in the middle, nothing beyond it.
  EXPECT_EQ(image.pixelColor(8, 8), QColor(0x27, 0x67, 0xD6));
  // Centred in 16 px, a dot of 8 px spans 4 to 12, so columns 1 and 13 lie outside it on either
  // side.
  EXPECT_EQ(image.pixelColor(1, 8).alpha(), 0);
  EXPECT_EQ(image.pixelColor(13, 8).alpha(), 0);
}

}  // namespace
}  // namespace kelvane

#include "sidebar_test.moc"
