/*
 * Holds the credit tables as data built into the program, and matches shared-library names against
 * them. Both tables are built at the first call and handed out by reference, so they stay valid
 * until the program ends.
 */
#include "about_credits.h"

#include "l10n.h"

namespace kelvane {

// "libQt6Core.so.6" is cut to "libQt6Core", which starts with "libQt6" and so matches "libQt6*".
// Without a star the whole base must be equal: "libc" covers "libc.so.6" but not "libcurl.so.4".
bool LibraryCredit::covers(const QString& soname) const {
  // The cut is at ".so" and not at the first dot, so "libgio-2.0.so.0" keeps its "2.0". A name
  // without ".so" is compared whole.
  const qsizetype so = soname.indexOf(QLatin1String(".so"));
  const QString base = so < 0 ? soname : soname.left(so);
  for (const QString& file : files) {
    if (file.endsWith(QLatin1Char('*')) ? base.startsWith(file.chopped(1)) : base == file) return true;
  }
  return false;
}

// The "desktop." prefix alone tells a key from a licence expression, so a key under another prefix
// would be shown as it stands. SQLite's entry is the one that uses a key.
QString LibraryCredit::shownLicence() const {
  return licence.startsWith(QLatin1String("desktop.")) ? l10n::localizedString(licence) : licence;
}

// A new entry needs a pattern for each of its files. Names that carry a suffix need a starred
// pattern beside the plain one, as "libxcb" and "libxcb-*" do: the plain one does not match
// "libxcb-shape.so.0".
const std::vector<LibraryCredit>& libraryCredits() {
  // Licences as the "Files: *" part of /usr/share/doc/<package>/copyright gives them; FFmpeg's
  // Debian build takes in GPL parts, which makes its libraries GPL-2.0-or-later as a whole.
  static const std::vector<LibraryCredit> credits{
      {"Qt 6", "LGPL-3.0-only", {"libQt6*"}},
      {"QCoro", "MIT", {"libQCoro6*"}},
      {"FFmpeg", "GPL-2.0-or-later", {"libavcodec", "libavformat", "libavutil", "libswscale", "libswresample"}},
      {"OpenCV", "Apache-2.0", {"libopencv_*"}},
      {"Tesseract", "Apache-2.0", {"libtesseract"}},
      {"Leptonica", "BSD-2-Clause", {"liblept", "libleptonica"}},
      {"ZXing-C++", "Apache-2.0", {"libZXing"}},
      {"CLD2", "Apache-2.0", {"libcld2"}},
      {"libwebp", "BSD-3-Clause", {"libwebp", "libwebpmux", "libwebpdemux", "libsharpyuv"}},
      {"libheif", "LGPL-3.0-or-later", {"libheif"}},
      {"libjpeg-turbo", "IJG AND BSD-3-Clause AND Zlib", {"libjpeg", "libturbojpeg"}},
      {"libpng", "Libpng", {"libpng16"}},
      {"GIFLIB", "MIT", {"libgif"}},
      {"LibTIFF", "libtiff", {"libtiff"}},
      {"zlib", "Zlib", {"libz"}},
      {"libdeflate", "MIT", {"libdeflate"}},
      {"Exiv2", "GPL-2.0-or-later", {"libexiv2"}},
      {"Little CMS (lcms2)", "MIT", {"liblcms2"}},
      {"SQLite", "desktop.settings.licencePublicDomain", {"libsqlite3"}},
      {"ICU", "MIT", {"libicu*"}},
      {"libarchive", "BSD-2-Clause", {"libarchive"}},
      {"OpenSSL", "Apache-2.0", {"libcrypto", "libssl"}},
      {"LZ4", "BSD-2-Clause", {"liblz4"}},
      {"libcurl", "curl", {"libcurl", "libcurl-*"}},
      {"libglvnd (libGLX, libOpenGL)", "MIT", {"libGLX", "libOpenGL", "libGL", "libEGL"}},
      {"libxcb", "MIT", {"libxcb", "libxcb-*"}},
      {"xkbcommon", "MIT", {"libxkbcommon", "libxkbcommon-*"}},
      {"libsystemd", "LGPL-2.1-or-later", {"libsystemd"}},
      {"libsecret", "LGPL-2.1-or-later", {"libsecret-1"}},
      {"GLib (GLib, GObject, GIO)", "LGPL-2.1-or-later", {"libglib-2.0", "libgobject-2.0", "libgio-2.0"}},
      {"PulseAudio (libpulse)", "LGPL-2.1-or-later", {"libpulse", "libpulse-simple", "libpulsecommon-*"}},
      {"GNU C Library",
       "LGPL-2.1-or-later",
       {"libc", "libm", "libpthread", "libdl", "librt", "libresolv", "ld-linux-x86-64"}},
      {"GCC runtime (libstdc++, libgomp)",
       "GPL-3.0-or-later WITH GCC-exception-3.1",
       {"libstdc++", "libgcc_s", "libgomp", "libasan", "libubsan"}},
  };
  return credits;
}

// Network and package have separate licence fields because the two come under different terms, and
// the pane names both.
const MatteWeightsCredit& matteWeightsCredit() {
  // scripts/matte-weights fetches this package at this version; the ISNet network is the DIS
  // project's, under MIT, the package under the AGPL.
  static const MatteWeightsCredit credit{"ISNet", "github.com/xuebinqin/DIS", "MIT",
                                         "@imgly/background-removal-data@1.4.5", "AGPL-3.0"};
  return credit;
}

}  // namespace kelvane
