// Short status labels in capsules.
//   KVSavingBadge: how much smaller a file became ("−26%"), or "already optimal" when the saving
//     is below 5 % (or the file grew, or was empty).
//   KVStatusBadge: a text in one of five tones.
#pragma once

#include <QWidget>

#include <cstdint>

namespace kelvane::ui {

class KVSavingBadge : public QWidget {
  Q_OBJECT
 public:
  KVSavingBadge(std::uint64_t inputSize, std::uint64_t outputSize, QWidget* parent = nullptr);

  void setSizes(std::uint64_t inputSize, std::uint64_t outputSize);
  // Below 5 % saved (also growth and an empty input).
  bool alreadyOptimal() const;
  QString text() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont font() const;
  std::uint64_t inputSize_;
  std::uint64_t outputSize_;
};

class KVStatusBadge : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { neutral, success, danger, warning, brand };

  KVStatusBadge(QString text, Kind kind, QWidget* parent = nullptr);

  void setText(QString text);
  void setKind(Kind kind);
  QString text() const { return text_; }
  Kind kind() const { return kind_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  Kind kind_;
};

}  // namespace kelvane::ui
