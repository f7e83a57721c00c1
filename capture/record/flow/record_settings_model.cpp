/*
 * Keeps the settings card's values consistent behind a small set of setters. They write through
 * assign, which emits changed() after each single field, so a listener has to read the whole model
 * afresh on every signal. The option tables serve both directions: selectResolution and selectFps
 * turn a list position into a value, and the matching index getters turn the stored value back
 * into a position for the card.
 */
#include "record_settings_model.h"

#include <algorithm>
#include <array>

namespace kelvane {

namespace {

constexpr std::array kMp4Resolutions = {KVRecordResolution::original, KVRecordResolution::p1080,
                                        KVRecordResolution::p720};
constexpr std::array kGifResolutions = {KVRecordResolution::p1080, KVRecordResolution::p720, KVRecordResolution::p480};
constexpr std::array kMp4Fps = {24, 30, 60};
constexpr std::array kGifFps = {15, 30, 45};

// A value that is not on the list reads as 0, the first entry, so the result is still a usable
// position in these non-empty tables.
template <class T>
int indexIn(std::span<const T> list, const T& value) {
  const auto it = std::ranges::find(list, value);
  return it == list.end() ? 0 : int(it - list.begin());
}

}  // namespace

RecordSettingsModel::RecordSettingsModel(std::vector<KVMicDevice> mics, QObject* parent)
    : QObject(parent), mics_(std::move(mics)) {}

// The span points at a table with static lifetime, so it stays valid after the call.
std::span<const KVRecordResolution> RecordSettingsModel::resolutionOptions(KVRecordFormat format) {
  if (format == KVRecordFormat::gif) return kGifResolutions;
  return kMp4Resolutions;
}

std::span<const int> RecordSettingsModel::fpsOptions(KVRecordFormat format) {
  if (format == KVRecordFormat::gif) return kGifFps;
  return kMp4Fps;
}

// Emits even when the new value equals the old one; setFormat returns early for that case.
template <class T>
void RecordSettingsModel::assign(T& field, T value) {
  field = std::move(value);
  emit changed();
}

void RecordSettingsModel::setFormat(KVRecordFormat format) {
  if (format == format_) return;
  assign(format_, format);
  // After the line above, listeners see the new format with the old resolution. Going from MP4 at
  // original to GIF, the first changed() finds original off the GIF list and reports index 0,
  // until this line sets 720p.
  assign(resolution_, format == KVRecordFormat::gif ? KVRecordResolution::p720 : KVRecordResolution::p1080);
  assign(fps_, 30);
}

void RecordSettingsModel::setSystemAudio(bool on) {
  assign(systemAudio_, on);
  if (on) assign(micDeviceID_, std::optional<QString>());
}

void RecordSettingsModel::setGifCompress(bool on) { assign(gifCompress_, on); }
void RecordSettingsModel::setShowsCursor(bool on) { assign(showsCursor_, on); }
void RecordSettingsModel::setTimerSeconds(int seconds) { assign(timerSeconds_, seconds); }

int RecordSettingsModel::selectedResolutionIndex() const { return indexIn(resolutionOptions(format_), resolution_); }
int RecordSettingsModel::selectedFpsIndex() const { return indexIn(fpsOptions(format_), fps_); }

void RecordSettingsModel::selectResolution(int index) {
  const auto list = resolutionOptions(format_);
  if (index >= 0 && index < int(list.size())) assign(resolution_, list[std::size_t(index)]);
}

void RecordSettingsModel::selectFps(int index) {
  const auto list = fpsOptions(format_);
  if (index >= 0 && index < int(list.size())) assign(fps_, list[std::size_t(index)]);
}

int RecordSettingsModel::selectedMicIndex() const {
  if (!micDeviceID_) return 0;
  const auto it = std::ranges::find(mics_, *micDeviceID_, &KVMicDevice::id);
  // Shifted by one for the entry without a microphone: the second device, at offset 1, gives 2. An
  // id not found in mics_ reads as none.
  return it == mics_.end() ? 0 : 1 + int(it - mics_.begin());
}

void RecordSettingsModel::selectMic(int index) {
  if (index >= 1 && index <= int(mics_.size()))
    assign(micDeviceID_, std::optional<QString>(mics_[std::size_t(index - 1)].id));
  else
    assign(micDeviceID_, std::optional<QString>());
  if (micDeviceID_) assign(systemAudio_, false);
}

KVRecordSettings RecordSettingsModel::makeSettings() const {
  return KVRecordSettings{.systemAudio = systemAudio_,
                          .micDeviceID = micDeviceID_,
                          .gifCompress = gifCompress_,
                          .format = format_,
                          .resolution = resolution_,
                          .fps = fps_,
                          .showsCursor = showsCursor_,
                          .timerSeconds = timerSeconds_};
}

}  // namespace kelvane
