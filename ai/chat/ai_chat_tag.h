// The small capsule tags of the transcript: an icon and a one-line text on a tinted capsule. The
// card's header tags (mode and frozen points) are warm or blue at 22 high; the user bubble's
// template tags are blue at 24 high with slightly larger type.
#pragma once

#include <QString>
#include <QWidget>

namespace kelvane {

class AIChatTag : public QWidget {
  Q_OBJECT
 public:
  enum class Tone { warm, blue };
  struct Metrics {
    double iconSize = 10;
    double fontSize = 11.5;
    double padding = 8;
    double height = 22;
    double spacing = 4;
  };
  static Metrics headerMetrics() { return {}; }
  static Metrics bubbleMetrics() { return {11, 12, 9, 24, 5}; }

  AIChatTag(Tone tone, QString icon, QString text, Metrics metrics, QWidget* parent = nullptr);
  void setText(const QString& text);
  void setIcon(const QString& icon);
  void setTone(Tone tone);
  const QString& text() const { return text_; }
  const QString& icon() const { return icon_; }
  Tone tone() const { return tone_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont font() const;
  Tone tone_;
  QString icon_;
  QString text_;
  Metrics metrics_;
};

}  // namespace kelvane
