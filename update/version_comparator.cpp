/*
 * Cuts both version texts into typed runs and walks the two lists in step until a pair differs;
 * when one list is longer, what follows the shared part decides. The class puts one step in front
 * of this: both texts pass through the host mapping before they are compared. The class holds just
 * its two host texts and changes neither after construction, so calls can come in any order.
 */
#include "version_comparator.h"

#include <QStringList>

#include <vector>

#include "update_manifest.h"

namespace kelvane {

namespace {

enum class RunType { number, letters, separator };

struct Run {
  RunType type;
  QString text;
};

RunType typeOf(QChar c) {
  if (c.isDigit()) return RunType::number;
  if (c.isLetter()) return RunType::letters;
  return RunType::separator;
}

std::vector<Run> runsOf(const QString& text) {
  std::vector<Run> runs;
  for (const QChar c : text) {
    const RunType type = typeOf(c);
    // Every separator is a run of its own: "1..2" has two.
    if (!runs.empty() && runs.back().type == type && type != RunType::separator)
      runs.back().text += c;
    else
      runs.push_back({type, QString(c)});
  }
  return runs;
}

// Expects two runs of digits. One digit is kept, so "00" becomes "0"; at equal length, text order
// is numeric order. "010" trims to "10" and beats "9" on length alone.
int compareNumbers(const QString& a, const QString& b) {
  // Leading zeros aside, a longer run of digits is the larger number; no overflow.
  QString x = a, y = b;
  while (x.size() > 1 && x.front() == QLatin1Char('0')) x.remove(0, 1);
  while (y.size() > 1 && y.front() == QLatin1Char('0')) y.remove(0, 1);
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return QString::compare(x, y);
}

// Empty parts are dropped before counting: "1..2" passes with two parts, while "1." has one and
// fails.
bool dottedNumber(const QString& text) {
  const QStringList parts = text.split(QLatin1Char('.'), Qt::SkipEmptyParts);
  if (parts.size() < 2) return false;
  for (const QString& part : parts)
    for (const QChar c : part)
      if (!c.isDigit()) return false;
  return true;
}

}  // namespace

int compareVersionTexts(const QString& a, const QString& b) {
  const std::vector<Run> x = runsOf(a), y = runsOf(b);
  const std::size_t common = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (x[i].type != y[i].type) {
      // A number is above letters and a separator ("1.0.1" > "1.0b"); letters below a separator.
      if (x[i].type == RunType::number) return 1;
      if (y[i].type == RunType::number) return -1;
      return x[i].type == RunType::letters ? -1 : 1;
    }
    // Two separators leave this at 0 whatever their characters, so "1-2" equals "1.2".
    int order = 0;
    if (x[i].type == RunType::number)
      order = compareNumbers(x[i].text, y[i].text);
    else if (x[i].type == RunType::letters)
      order = QString::compare(x[i].text, y[i].text);
    if (order != 0) return order < 0 ? -1 : 1;
  }
  if (x.size() == y.size()) return 0;
  // The longer one is above unless what follows is a pre-release word.
  const bool xLonger = x.size() > y.size();
  const std::vector<Run>& longer = xLonger ? x : y;
  // Separators before the word are skipped, so "1.0-beta" is below "1.0" just as "1.0b1" is. A
  // tail of separators alone counts as higher.
  std::size_t next = common;
  while (next < longer.size() && longer[next].type == RunType::separator) ++next;
  const bool preRelease = next < longer.size() && longer[next].type == RunType::letters;
  const int longerSign = preRelease ? -1 : 1;
  // The sign describes the longer text, so it flips when that is b.
  return xLonger ? longerSign : -longerSign;
}

UpdateVersionComparator::UpdateVersionComparator(QString hostBundleVersion, QString hostMarketingVersion)
    : hostBundleVersion_(std::move(hostBundleVersion)), hostMarketingVersion_(std::move(hostMarketingVersion)) {}

UpdateVersionComparator UpdateVersionComparator::live() {
  return UpdateVersionComparator(appVersionString(), appVersionString());
}

int UpdateVersionComparator::compare(const QString& a, const QString& b) const {
  return compareVersionTexts(mapHostVersion(a), mapHostVersion(b));
}

QString UpdateVersionComparator::mapHostVersion(const QString& version) const {
  // Matches the whole text exactly. A build number such as "45" has one part and is compared
  // unmapped.
  if (version != hostBundleVersion_) return version;
  if (!dottedNumber(version)) return version;
  return dottedNumber(hostMarketingVersion_) ? hostMarketingVersion_ : version;
}

}  // namespace kelvane
