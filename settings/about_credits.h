// The about pane's credits: every library the program and its back-end modules link, with the
// licence it comes under (as Debian's copyright file for its package states it), and the source
// and licences of the background-removal weights, which set-up fetches and the program does not
// ship.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace kelvane {

struct LibraryCredit {
  QString name;     // as the project names itself
  QString licence;  // an SPDX expression, or a key of the string table where words are needed
  // The shared-library names (up to ".so") it covers; a trailing '*' stands for any rest.
  QStringList files;

  // Whether `soname` ("libQt6Core.so.6", "ld-linux-x86-64.so.2") is one of this library's files.
  bool covers(const QString& soname) const;
  // The licence as shown: looked up in the string table when it is a key.
  QString shownLicence() const;
};

// In the order the pane lists them.
const std::vector<LibraryCredit>& libraryCredits();

// The weights of the matting network, as scripts/matte-weights fetches them.
struct MatteWeightsCredit {
  QString network;         // "ISNet"
  QString networkSource;   // where the network comes from
  QString networkLicence;  // SPDX
  QString package;         // the npm package with the converted weights, "name@version"
  QString packageLicence;  // SPDX
};
const MatteWeightsCredit& matteWeightsCredit();

}  // namespace kelvane
