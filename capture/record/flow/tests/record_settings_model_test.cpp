// The settings card's model: defaults, the format's side effects, the option lists, the microphone
// rules and what a start reads.
#include <gtest/gtest.h>

#include <ranges>
#include <vector>

#include "record_settings_model.h"

namespace kelvane {
namespace {

// Checks RecordSettingsModel without a window: the tests drive its setters and read the state back
// through the getters or through makeSettings(), the record a start receives. The format decides
// which options an index means, and a microphone and system audio exclude each other, so many
// checks depend on the calls made before them. The two microphones here sit at indexes 1 and 2,
// since index 0 means none.
const std::vector<KVMicDevice> kMics = {{QStringLiteral("alsa_input.usb"), QStringLiteral("USB Mic")},
                                        {QStringLiteral("fakemic"), QStringLiteral("FakeMic")}};

TEST(RecordSettingsModel, StartsFromTheDefaultsAndReadsThemBack) {
  RecordSettingsModel model(kMics);
  const KVRecordSettings s = model.makeSettings();
  EXPECT_TRUE(s.systemAudio);
  EXPECT_FALSE(s.micDeviceID);
  EXPECT_TRUE(s.gifCompress);
  EXPECT_EQ(s.format, KVRecordFormat::mp4);
  EXPECT_EQ(s.resolution, KVRecordResolution::p1080);
  EXPECT_EQ(s.fps, 30);
  EXPECT_TRUE(s.showsCursor);
  EXPECT_EQ(s.timerSeconds, 0);
  EXPECT_EQ(model.mics(), kMics);
}

TEST(RecordSettingsModel, AFormatChangeResetsResolutionAndFrameRateTheSameFormatNothing) {
  RecordSettingsModel model({});
  model.selectResolution(0);  // original
  model.selectFps(2);         // 60
  int changes = 0;
  QObject::connect(&model, &RecordSettingsModel::changed, [&] { ++changes; });
  // The model is already on MP4, so this call must neither emit changed() nor bring back 1080p and
  // 30, which would wipe the two picks made above.
  model.setFormat(KVRecordFormat::mp4);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(model.resolution(), KVRecordResolution::original);
  EXPECT_EQ(model.fps(), 60);

  model.setFormat(KVRecordFormat::gif);
  EXPECT_EQ(model.resolution(), KVRecordResolution::p720);
  EXPECT_EQ(model.fps(), 30);
  // 45 is on the GIF list only, so going back to MP4 has to bring a frame rate that list offers,
  // here 30.
  model.selectFps(2);  // 45
  model.setFormat(KVRecordFormat::mp4);
  EXPECT_EQ(model.resolution(), KVRecordResolution::p1080);
  EXPECT_EQ(model.fps(), 30);
  // Values hidden by the format still go into the record.
  model.setGifCompress(false);
  EXPECT_FALSE(model.makeSettings().gifCompress);
}

TEST(RecordSettingsModel, OptionListsFollowTheFormatAndPicksOutsideThemChangeNothing) {
  using R = KVRecordResolution;
  // Copies the returned range into a vector, so that EXPECT_EQ can compare it with the expected
  // list.
  const auto list = [](auto span) { return std::vector(span.begin(), span.end()); };
  EXPECT_EQ(list(RecordSettingsModel::resolutionOptions(KVRecordFormat::mp4)),
            (std::vector{R::original, R::p1080, R::p720}));
  EXPECT_EQ(list(RecordSettingsModel::resolutionOptions(KVRecordFormat::gif)),
            (std::vector{R::p1080, R::p720, R::p480}));
  EXPECT_EQ(list(RecordSettingsModel::fpsOptions(KVRecordFormat::mp4)), (std::vector{24, 30, 60}));
  EXPECT_EQ(list(RecordSettingsModel::fpsOptions(KVRecordFormat::gif)), (std::vector{15, 30, 45}));

  RecordSettingsModel model({});
  EXPECT_EQ(model.selectedResolutionIndex(), 1);
  EXPECT_EQ(model.selectedFpsIndex(), 1);
  // Both lists have three items, so -1 and 3 are the nearest indexes outside them.
  for (int index : {-1, 3, 99}) {
    model.selectResolution(index);
    model.selectFps(index);
  }
  EXPECT_EQ(model.resolution(), R::p1080);
  EXPECT_EQ(model.fps(), 30);
  // original is not on the GIF list: the pop-up shows the first item, the model keeps its value.
  model.selectResolution(0);
  model.setFormat(KVRecordFormat::gif);
  // An index is read against the current format's list: 0 was original under MP4, 2 is 480p under
  // GIF.
  model.selectResolution(2);
  EXPECT_EQ(model.resolution(), R::p480);
}

TEST(RecordSettingsModel, MicrophoneIndexRulesAndTheExclusionWithSystemAudio) {
  RecordSettingsModel model(kMics);
  EXPECT_EQ(model.selectedMicIndex(), 0);

  model.selectMic(2);
  EXPECT_EQ(model.micDeviceID(), QStringLiteral("fakemic"));
  EXPECT_EQ(model.selectedMicIndex(), 2);
  EXPECT_FALSE(model.systemAudio()) << "a microphone turns system audio off";

  model.selectMic(0);
  EXPECT_FALSE(model.micDeviceID());
  EXPECT_FALSE(model.systemAudio()) << "no microphone does not turn system audio back on";

  model.selectMic(1);
  model.setSystemAudio(true);
  EXPECT_FALSE(model.micDeviceID()) << "system audio clears the microphone";
  EXPECT_EQ(model.selectedMicIndex(), 0);
  model.setSystemAudio(false);
  EXPECT_FALSE(model.micDeviceID());

  // With two microphones the valid indexes are 0 to 2, so 3 is the first past the end. None is
  // selected before the loop, and none may be afterwards.
  for (int index : {-1, 3, 42}) {
    model.selectMic(index);
    EXPECT_FALSE(model.micDeviceID()) << index;
  }

  RecordSettingsModel none({});
  // Index 1 is already out of range on an empty list. The ignored pick must not trigger the
  // exclusion either, so system audio stays on.
  none.selectMic(1);
  EXPECT_FALSE(none.micDeviceID());
  EXPECT_TRUE(none.systemAudio());
}

TEST(RecordSettingsModel, TimerChipsSetTheirValueAlsoWhenSelected) {
  RecordSettingsModel model({});
  model.setTimerSeconds(3);
  // The second call with the same value must keep 3 and not act as a toggle back to 0.
  model.setTimerSeconds(3);
  EXPECT_EQ(model.makeSettings().timerSeconds, 3);
  model.setTimerSeconds(0);
  EXPECT_EQ(model.makeSettings().timerSeconds, 0);
}

}  // namespace
}  // namespace kelvane
