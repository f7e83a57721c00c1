// The choices of one recording as the settings card edits them: format, GIF compression or sound,
// resolution, frame rate, cursor and timer. Made afresh with the defaults for every recording and
// read once as a KVRecordSettings when the user starts. Two rules hold across the setters: system
// audio and a microphone are never chosen together, and a format change brings the resolution and
// frame rate back onto the new format's lists. GUI thread only.
#pragma once

#include <QObject>

#include <optional>
#include <span>
#include <vector>

#include "record_settings.h"

namespace kelvane {

class RecordSettingsModel : public QObject {
  Q_OBJECT
 public:
  // `mics` is the microphone list of this setup; it is not refreshed while the card is open.
  explicit RecordSettingsModel(std::vector<KVMicDevice> mics, QObject* parent = nullptr);

  // The lists the card offers for `format`.
  static std::span<const KVRecordResolution> resolutionOptions(KVRecordFormat format);
  static std::span<const int> fpsOptions(KVRecordFormat format);
  static constexpr int kTimerOptions[] = {0, 3, 5};

  bool systemAudio() const { return systemAudio_; }
  const std::optional<QString>& micDeviceID() const { return micDeviceID_; }
  bool gifCompress() const { return gifCompress_; }
  KVRecordFormat format() const { return format_; }
  KVRecordResolution resolution() const { return resolution_; }
  int fps() const { return fps_; }
  bool showsCursor() const { return showsCursor_; }
  int timerSeconds() const { return timerSeconds_; }
  const std::vector<KVMicDevice>& mics() const { return mics_; }

  // The same format changes nothing; another one sets 720p (GIF) or 1080p (MP4) and 30 fps.
  void setFormat(KVRecordFormat format);
  // Turning system audio on clears the microphone.
  void setSystemAudio(bool on);
  void setGifCompress(bool on);
  void setShowsCursor(bool on);
  void setTimerSeconds(int seconds);

  // Positions in the current format's lists; 0 when the value is not on the list.
  int selectedResolutionIndex() const;
  int selectedFpsIndex() const;
  // Indexes outside the list change nothing.
  void selectResolution(int index);
  void selectFps(int index);

  // 0 is "no microphone"; i is mics()[i - 1].
  int selectedMicIndex() const;
  // 1 ... mics().size() picks that microphone and turns system audio off; any other index picks
  // none and leaves system audio as it is.
  void selectMic(int index);

  // The values as they stand, hidden ones included.
  KVRecordSettings makeSettings() const;

 signals:
  void changed();

 private:
  template <class T>
  void assign(T& field, T value);

  bool systemAudio_ = true;
  std::optional<QString> micDeviceID_;
  bool gifCompress_ = true;
  KVRecordFormat format_ = KVRecordFormat::mp4;
  KVRecordResolution resolution_ = KVRecordResolution::p1080;
  int fps_ = 30;
  bool showsCursor_ = true;
  int timerSeconds_ = 0;
  std::vector<KVMicDevice> mics_;
};

}  // namespace kelvane
