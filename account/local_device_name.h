// The computer's name as the sign-in requests report it.
#pragma once

#include <QString>

namespace kelvane {

// The pretty host name of systemd-hostnamed, else the host name; trimmed and cut to 128 characters
// (grapheme clusters); "Linux" when both are blank.
QString localDeviceName();

// The rule above for a given name (tests).
QString deviceNameFrom(const QString& prettyName, const QString& hostName);

}  // namespace kelvane
