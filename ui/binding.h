// A two-way binding: how a control reads the value it shows and writes the value the user picks.
// The owner of the value tells the control to refresh when the value changes from elsewhere.
#pragma once

#include <functional>

namespace kelvane::ui {

template <class T>
struct KVBinding {
  std::function<T()> get{};
  std::function<void(const T&)> set{};

  // A binding over a variable that outlives the control.
  static KVBinding to(T& storage) {
    return {[&storage] { return storage; }, [&storage](const T& v) { storage = v; }};
  }
};

}  // namespace kelvane::ui
