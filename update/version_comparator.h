// Ordering of version texts, as update feeds write them: "1.10" is above "1.9", "1.0" above
// "1.0b1", "1.0.1" above "1.0". The running program's build number is compared as its marketing
// version when both are dotted numbers.
#pragma once

#include <QString>

namespace kelvane {

// <0, 0 or >0 as a is below, equal to or above b. Texts are cut into runs of digits, of letters
// and of other characters; runs of digits compare as numbers, letters as text; where one text runs
// out, the other is above unless its next run is letters (a pre-release: "1.0b1" < "1.0").
int compareVersionTexts(const QString& a, const QString& b);

class UpdateVersionComparator {
 public:
  UpdateVersionComparator(QString hostBundleVersion, QString hostMarketingVersion);
  // The program's own: build and marketing version are both the version the build was given.
  static UpdateVersionComparator live();

  int compare(const QString& a, const QString& b) const;
  // The host's bundle version becomes its marketing version when both are dotted numbers of at
  // least two parts; every other text stays as it is.
  QString mapHostVersion(const QString& version) const;

 private:
  QString hostBundleVersion_;
  QString hostMarketingVersion_;
};

}  // namespace kelvane
