// KVSegmented: the one segmented control of the program, a short row of mutually exclusive options
// of any equality-comparable value type. The segment whose value equals the bound selection is
// drawn raised on a white (dark: deep blue-grey) fill; clicking a segment writes its value, also
// when it is already selected. Each segment may carry a symbol before its label and a small chip
// after it; assistive technologies see one button per segment with its selected state.
#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "binding.h"
#include "hover.h"

namespace kelvane::ui {

class KVSegmentedBase;

// One segment: its content and hover feedback. The control behind it draws the selected fill.
class KVSegmentButton : public QAbstractButton {
  Q_OBJECT
 public:
  struct Content {
    QString label{};
    std::optional<QString> chip{};
    std::optional<QString> icon{};
    std::optional<QString> accessibilityLabel{};
  };

  KVSegmentButton(Content content, bool compact, KVSegmentedBase* control);

  const Content& content() const { return content_; }
  bool selected() const { return selected_; }
  void setSelected(bool selected);
  // The spoken label: the accessibility label when given, else the visible one.
  QString spokenLabel() const { return content_.accessibilityLabel.value_or(content_.label); }
  HoverTracker* hoverTracker() const { return tracker_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  double fontSize() const { return compact_ ? 13 : 14; }
  double spacing() const { return compact_ ? 5 : 4; }
  QFont labelFont() const;

  Content content_;
  bool compact_;
  bool selected_ = false;
  HoverTracker* tracker_ = nullptr;
};

// The value-free part of the control: layout, painting, accessibility and clicks by index.
class KVSegmentedBase : public QWidget {
  Q_OBJECT
 public:
  explicit KVSegmentedBase(QWidget* parent = nullptr);

  int count() const { return static_cast<int>(buttons_.size()); }
  KVSegmentButton* segment(int index) const { return buttons_.at(static_cast<std::size_t>(index)); }
  // The selected segment by the bound value; -1 when the value matches no option.
  virtual int selectedIndex() const = 0;
  // Reads the bound value again (after it changed elsewhere); the selection moves without animation.
  void refresh();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  // Replaces the segments.
  void rebuild(const std::vector<KVSegmentButton::Content>& contents, bool compact);
  // Writes the value of segment `index` to the binding.
  virtual void write(int index) = 0;
  void paintEvent(QPaintEvent* event) override;

 private:
  friend class KVSegmentButton;
  void clicked(int index);
  void syncSelection(bool animate);

  std::vector<KVSegmentButton*> buttons_;
  std::vector<double> fillLevels_;  // how much of the selected fill each segment shows
  std::vector<double> fillFrom_;
  QVariantAnimation fillAnimation_;
};

template <class T>
class KVSegmented : public KVSegmentedBase {
 public:
  struct Option {
    T value;
    QString label;  // already localised
  };
  using TextFor = std::function<std::optional<QString>(const T&)>;
  struct Inputs {
    std::vector<Option> options{};
    KVBinding<T> selection{};
    bool compact = false;
    TextFor chipFor{};
    TextFor iconFor{};  // a symbol name (symbols.h)
    TextFor accessibilityLabelFor{};
  };

  explicit KVSegmented(Inputs inputs, QWidget* parent = nullptr) : KVSegmentedBase(parent) {
    setInputs(std::move(inputs));
  }

  const Inputs& inputs() const { return inputs_; }
  void setInputs(Inputs inputs) {
    inputs_ = std::move(inputs);
    std::vector<KVSegmentButton::Content> contents;
    contents.reserve(inputs_.options.size());
    const auto call = [](const TextFor& f, const T& v) { return f ? f(v) : std::nullopt; };
    for (const Option& o : inputs_.options)
      contents.push_back({o.label, call(inputs_.chipFor, o.value), call(inputs_.iconFor, o.value),
                          call(inputs_.accessibilityLabelFor, o.value)});
    rebuild(contents, inputs_.compact);
  }

  int selectedIndex() const override {
    if (!inputs_.selection.get) return -1;
    const T current = inputs_.selection.get();
    for (std::size_t i = 0; i < inputs_.options.size(); ++i)
      if (inputs_.options[i].value == current) return static_cast<int>(i);
    return -1;
  }

 protected:
  void write(int index) override {
    if (inputs_.selection.set) inputs_.selection.set(inputs_.options.at(static_cast<std::size_t>(index)).value);
  }

 private:
  Inputs inputs_;
};

}  // namespace kelvane::ui
