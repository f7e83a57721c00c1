// Names in the order people read them, as file lists show them: runs of digits compare by value
// ("shot-9" before "shot-10") and case does not decide, under the program's language.
#pragma once

#include <QCollator>
#include <QString>

namespace kelvane {

class KVNaturalOrder {
 public:
  KVNaturalOrder();
  // True when `a` comes before `b`.
  bool operator()(const QString& a, const QString& b) const { return collator_.compare(a, b) < 0; }

 private:
  QCollator collator_;
};

}  // namespace kelvane
