// A GIF recording of a constantly changing 1600 x 1000 area asks to be stopped at its 313th frame:
// the frame store then holds 2,000,000,000 bytes, in an unlinked file of the temporary folder.
#include <QFile>

#include <gtest/gtest.h>

#include "desktop_testing.h"
#include "record_fakes.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

const bool kApplication = test::addApplicationEnvironment<QCoreApplication>("record_gif_limit_slow_test",
                                                                            [] { test::programHome().apply(); });

TEST(GifLimit, TheByteCapStopsAtThe313thFullSizeFrame) {
  test::FakeRig rig;
  KVRecordSettings settings;
  settings.format = KVRecordFormat::gif;
  settings.fps = 30;
  KVScreenRecorder recorder(test::fullTarget(1600, 1000), KVRecordFormat::gif, settings, rig.environment());
  rig.watch(recorder);
  ASSERT_TRUE(recorder.start({}));
  ASSERT_EQ(QSize(recorder.sizes().gifW, recorder.sizes().gifH), QSize(1600, 1000));
  QImage picture(1600, 1000, QImage::Format_RGB32);
  for (int i = 0; i < 320; ++i) {
    picture.fill(qRgb(i % 256, (i / 256) * 90, 40));
    rig.frames->deliver(picture, rig.clock.now());
    recorder.drain();
    rig.clock.advance(33ms);
    if (i == 311) {
      EXPECT_EQ(rig.autoStops, 0);
    }
  }
  EXPECT_EQ(rig.autoStops, 1);
  EXPECT_EQ(rig.ticks.size(), 313u);
  EXPECT_LT(rig.ticks.back(), 30.0);

  // The store is a file nobody else can reach, not anonymous memory.
  QFile maps(QStringLiteral("/proc/self/maps"));
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  const QString mapped = QString::fromUtf8(maps.readAll());
  EXPECT_TRUE(mapped.contains(rig.folder.path() + QStringLiteral("/#")) ||
              mapped.contains(rig.folder.path() + QStringLiteral("/Kelvane-gif-")))
      << "no file mapping of the store";
  // Encoding 313 large frames is the benchmark's matter: the recorder is dropped unstopped.
}

}  // namespace
}  // namespace kelvane
