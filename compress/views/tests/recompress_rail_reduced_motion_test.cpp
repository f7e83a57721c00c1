// With reduced motion the rail is a still bar across its whole width. The setting is pinned through
// the environment before the program's theme watcher exists: the variables are set for this file's
// cases before any set-up runs.
#include <QPainter>

#include "color_value.h"
#include "file_environment.h"
#include "recompress_rail.h"
#include "theme.h"
#include "views_testing.h"

namespace kelvane {
namespace {

const bool kReduceMotion =
    KELVANE_FILE_VARIABLE("KELVANE_REDUCE_MOTION", "1") && KELVANE_FILE_VARIABLE("KELVANE_COLOR_SCHEME", "light");

TEST(RecompressRail, StandsStillAsAFullBarWithReducedMotion) {
  ASSERT_TRUE(kReduceMotion && ui::ThemeWatcher::shared().reduceMotion());
  KVRecompressRail rail;
  rail.resize(300, 2);
  rail.show();
  EXPECT_FALSE(rail.moving());
  QTest::qWait(100);
  EXPECT_EQ(rail.phase(), KVRecompressRail::kStartPhase);
  const QImage image = ui::testing::render(&rail);
  const QColor bar = ui::cachedHexColor("#2767D6");
  for (int x : {3, 60, 150, 240, 296}) EXPECT_EQ(image.pixelColor(x, 1).name(), bar.name()) << x;
}

}  // namespace
}  // namespace kelvane
