// Shows AtmosphereBackground at 1180 x 780 for a while in four states and prints the process's
// CPU time in each as a share of one core: visible and drifting, hidden, visible with reduced
// motion, and drifting under a page of translucent widgets laid out like the main window (a
// sidebar with its own background, a header and a grid of cards), with the paints those widgets
// received. Run under scripts/x11-session.
//   kelvane-atmosphere-bench [seconds per state, default 30]
#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "atmosphere.h"
#include "theme.h"

using namespace kelvane::ui;

namespace {

double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

// The share of one core this process used while `seconds` of wall time passed.
double measure(double seconds) {
  QElapsedTimer wall;
  const double cpuStart = cpuSeconds();
  wall.start();
  while (wall.elapsed() < seconds * 1000) QTest::qWait(100);
  return (cpuSeconds() - cpuStart) / (wall.elapsed() / 1000.0) * 100.0;
}

// A translucent card, as the workspace draws them.
class Card : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(120, 140, 170, 90));
    p.setBrush(QColor(255, 255, 255, 140));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
  }
};

// Counts the paint events the widgets above the backgrounds receive.
class PaintCount : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !qobject_cast<AtmosphereView*>(watched)) ++paints;
    return false;
  }
};

QLabel* label(const QString& text, QWidget* parent, int pixels) {
  auto* l = new QLabel(text, parent);
  QFont font = l->font();
  font.setPixelSize(pixels);
  l->setFont(font);
  return l;
}

// The main window's layout: a 200 px sidebar over its own background, then a header and a grid
// of cards, all over the main background.
void buildPage(QWidget& window, ThemeWatcher* theme) {
  auto* background = new AtmosphereBackground(&window, theme);
  auto* row = new QWidget(&window);
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  auto* sidebar = new QWidget(row);
  sidebar->setFixedWidth(200);
  auto* sideBackground = new SidebarAtmosphere(sidebar, theme);
  sideBackground->setGeometry(0, 0, 200, 780);
  auto* side = new QVBoxLayout(sidebar);
  for (const char* name : {"Workbench", "Watched folders", "Cloud images", "Background removal", "Settings"})
    side->addWidget(label(QString::fromLatin1(name), sidebar, 14));
  side->addStretch();
  rowLayout->addWidget(sidebar);
  auto* page = new QWidget(row);
  auto* column = new QVBoxLayout(page);
  auto* header = new QHBoxLayout;
  header->addWidget(label(QStringLiteral("Workspace"), page, 20));
  header->addStretch();
  for (const char* name : {"Theme", "Messages", "Settings", "Sign in"})
    header->addWidget(label(QString::fromLatin1(name), page, 13));
  column->addLayout(header);
  auto* grid = new QGridLayout;
  for (int i = 0; i < 12; ++i) {
    auto* card = new Card(page);
    auto* inside = new QVBoxLayout(card);
    inside->addWidget(label(QStringLiteral("photo-%1.jpg").arg(i + 1), card, 14));
    inside->addWidget(label(QStringLiteral("2.4 MB → 640 KB"), card, 12));
    grid->addWidget(card, i / 4, i % 4);
  }
  column->addLayout(grid, 1);
  rowLayout->addWidget(page, 1);
  background->setGeometry(0, 0, 1180, 780);
  row->setGeometry(0, 0, 1180, 780);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  std::printf("frame interval %d ms (about %d frames a second), %.0f s per state\n", AtmosphereView::kFrameIntervalMs,
              1000 / AtmosphereView::kFrameIntervalMs, seconds);

  ThemeWatcher moving(QDBusConnection(QStringLiteral("no-bus")));
  moving.pinScheme(ColorScheme::light);
  AtmosphereBackground background(nullptr, &moving);
  background.resize(1180, 780);
  background.show();
  QTest::qWait(1000);  // the clouds are rendered once, outside the measurement
  std::printf("visible, drifting: %.2f %% of one core\n", measure(seconds));
  background.hide();
  QTest::qWait(200);
  std::printf("hidden:            %.2f %% of one core\n", measure(seconds));

  qputenv("KELVANE_REDUCE_MOTION", "1");
  ThemeWatcher still(QDBusConnection(QStringLiteral("no-bus")));
  AtmosphereBackground stillBackground(nullptr, &still);
  stillBackground.resize(1180, 780);
  stillBackground.show();
  QTest::qWait(1000);
  std::printf("reduced motion:    %.2f %% of one core\n", measure(seconds));
  stillBackground.hide();

  QWidget window;
  window.setFixedSize(1180, 780);
  buildPage(window, &moving);
  window.show();
  QTest::qWait(1000);
  PaintCount count;
  app.installEventFilter(&count);
  const double share = measure(seconds);
  app.removeEventFilter(&count);
  std::printf("under a page:      %.2f %% of one core, %.1f paints a second above the backgrounds\n", share,
              count.paints / seconds);
  return 0;
}
