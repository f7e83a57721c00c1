/*
 * Checks how a recording's pixel sizes are worked out and how its settings behave as plain values.
 * A table feeds target, image size, scale and resolution to computeRecordSizes and compares the
 * crop and the three sizes that come back. A second test pins resolution names, target equality
 * and defaults.
 */
#include <gtest/gtest.h>

#include "record_settings.h"

namespace kelvane {
namespace {

// The fields from kind to resolution are inputs, the rest expected results in pixels. Rectangles
// inside kind are in points, so a scale of 2 doubles them.
struct SizeCase {
  const char* name;
  KVRecordTarget::Kind kind;
  int imageW, imageH;
  double scale;
  KVRecordResolution resolution;
  QRect crop;  // empty: none
  // Content is the size before the height cap, out the size after it; the longer GIF edge stays
  // within 1600.
  int contentW, contentH, outW, outH, gifW, gifH;
};

TEST(RecordSizes, FollowTheTargetTheHeightCapAndTheGifEdge) {
  // Capping keeps the proportions: 1800 rows at p1080 scale by 0.6, so 2880 becomes 1728. Sizes
  // come out even and at least 2: 301.5 pt at 2x crop to 603 px but leave 602 of content. A window
  // is measured by its own rectangle, not by the 5120x2880 image.
  const std::vector<SizeCase> cases = {
      {"full 2880x1800 at p1080",
       KVRecordTarget::Full{},
       2880,
       1800,
       2,
       KVRecordResolution::p1080,
       {},
       2880,
       1800,
       1728,
       1080,
       1600,
       1000},
      {"region 301.5x200 pt at 2x", KVRecordTarget::Region{QRectF(10, 20, 301.5, 200)}, 2880, 1800, 2,
       KVRecordResolution::p1080, QRect(20, 40, 603, 400), 602, 400, 602, 400, 602, 400},
      {"window 1920x1200 pt at p720",
       KVRecordTarget::Window{7, QRectF(0, 0, 1920, 1200)},
       5120,
       2880,
       2,
       KVRecordResolution::p720,
       {},
       3840,
       2400,
       1152,
       720,
       1152,
       720},
      {"original 5120x2880",
       KVRecordTarget::Full{},
       5120,
       2880,
       2,
       KVRecordResolution::original,
       {},
       5120,
       2880,
       5120,
       2880,
       1600,
       900},
      {"1080 rows at p1080",
       KVRecordTarget::Full{},
       1920,
       1080,
       1,
       KVRecordResolution::p1080,
       {},
       1920,
       1080,
       1920,
       1080,
       1600,
       900},
      {"1081 rows at p1080",
       KVRecordTarget::Full{},
       1922,
       1081,
       1,
       KVRecordResolution::p1080,
       {},
       1922,
       1080,
       1922,
       1080,
       1600,
       898},
      {"a sliver keeps two pixels", KVRecordTarget::Region{QRectF(5, 5, 0.4, 1)}, 100, 100, 1, KVRecordResolution::p480,
       QRect(5, 5, 1, 1), 2, 2, 2, 2, 2, 2},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const KVRecordSizes s = computeRecordSizes(c.kind, c.imageW, c.imageH, c.scale, c.resolution);
    // A missing crop counts as the empty rectangle the table holds.
    EXPECT_EQ(s.cropPx.value_or(QRect()), c.crop);
    EXPECT_EQ(QSize(s.contentW, s.contentH), QSize(c.contentW, c.contentH));
    EXPECT_EQ(QSize(s.outW, s.outH), QSize(c.outW, c.outH));
    EXPECT_EQ(QSize(s.gifW, s.gifH), QSize(c.gifW, c.gifH));
  }
  // 1081 rows are scaled by 1080/1081, nothing less.
  const KVRecordSizes tall = computeRecordSizes(KVRecordTarget::Full{}, 1922, 1081, 1, KVRecordResolution::p1080);
  EXPECT_EQ(tall.contentH, 1080);  // even first: 1081 is odd
  // Rounding to even already met the 1080 cap, so no scaling is left.
  EXPECT_DOUBLE_EQ(tall.renderScale, 1.0);
  const KVRecordSizes window =
      computeRecordSizes(KVRecordTarget::Window{1, QRectF(0, 0, 200, 1081)}, 10, 10, 1, KVRecordResolution::p1080);
  EXPECT_EQ(window.captureH, 1080);
}

TEST(RecordSettings, RawValuesKindsAndDefaults) {
  EXPECT_EQ(recordResolutionFromRaw("p720"), KVRecordResolution::p720);
  // Matching is exact: wrong case, a trailing space or an extra letter gives no value.
  for (const char* raw : {"", "P720", "1080p", "p1080 ", "originals"})
    EXPECT_EQ(recordResolutionFromRaw(raw), std::nullopt) << raw;
  QStringList names;
  // Collected in sequence, so the list's order is pinned along with the names.
  for (KVRecordResolution r : kAllRecordResolutions) names << rawValue(r);
  EXPECT_EQ(names, QStringList({"original", "p1080", "p720", "p480"}));

  using Kind = KVRecordTarget::Kind;
  // Equality covers the rectangle too: the same window one point taller is a different target.
  EXPECT_NE(Kind(KVRecordTarget::Window{3, QRectF(0, 0, 10, 10)}),
            Kind(KVRecordTarget::Window{3, QRectF(0, 0, 10, 11)}));
  EXPECT_EQ(Kind(KVRecordTarget::Window{3, QRectF(1, 2, 3, 4)}), Kind(KVRecordTarget::Window{3, QRectF(1, 2, 3, 4)}));
  EXPECT_EQ(Kind(KVRecordTarget::Region{QRectF(1, 2, 3, 4)}), Kind(KVRecordTarget::Region{QRectF(1, 2, 3, 4)}));
  EXPECT_NE(Kind(KVRecordTarget::Region{QRectF(1, 2, 3, 4)}), Kind(KVRecordTarget::Full{}));
  EXPECT_EQ(Kind(KVRecordTarget::Full{}), Kind(KVRecordTarget::Full{}));

  const KVRecordSettings defaults;
  EXPECT_TRUE(defaults.systemAudio);
  EXPECT_FALSE(defaults.micDeviceID);
  EXPECT_EQ(defaults.resolution, KVRecordResolution::p1080);
  EXPECT_EQ(defaults.fps, 30);
}

}  // namespace
}  // namespace kelvane
