// One number of an annotation style: up to three preset chips, a small number field and a stepper.
// The number belongs to the host; the control reads and writes it through a binding and the host
// calls refresh() whenever it changes the number by other means.
#pragma once

#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

#include <vector>

#include "binding.h"
#include "size_rules.h"
#include "theme.h"

namespace kelvane::toolbar {

class SizeChip;

class SizeControl : public QWidget {
  Q_OBJECT
 public:
  // `presets` holds one to three values (more are ignored); `glyphs` draws them as letters "A",
  // otherwise as dots.
  SizeControl(std::vector<double> presets, bool glyphs, SizeRange range, ui::KVBinding<double> value,
              ui::ColorScheme scheme, QWidget* parent = nullptr);

  // Shows the bound value again (field text and chip selection).
  void refresh();

  double value() const { return value_.get(); }
  // The index of the chip whose preset equals the value exactly, or -1.
  int selectedChip() const;
  QLineEdit* field() const { return field_; }
  QWidget* chip(int index) const;
  QToolButton* stepUpButton() const { return up_; }
  QToolButton* stepDownButton() const { return down_; }

  void selectPreset(int index);
  // Return or losing focus: a parsed text is written, rounded and clamped; the field always shows
  // the value afterwards.
  void commitText();
  void step(int direction);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void write(double value);

  std::vector<double> presets_;
  SizeRange range_;
  ui::KVBinding<double> value_;
  ui::ColorScheme scheme_;
  std::vector<SizeChip*> chips_;
  QLineEdit* field_ = nullptr;
  QToolButton* up_ = nullptr;
  QToolButton* down_ = nullptr;
};

}  // namespace kelvane::toolbar
