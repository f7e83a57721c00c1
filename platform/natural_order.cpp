#include "natural_order.h"

#include <QLocale>

#include "l10n.h"

namespace kelvane {

KVNaturalOrder::KVNaturalOrder() : collator_(QLocale(l10n::appLanguageCode())) {
  collator_.setNumericMode(true);
  collator_.setCaseSensitivity(Qt::CaseInsensitive);
}

}  // namespace kelvane
