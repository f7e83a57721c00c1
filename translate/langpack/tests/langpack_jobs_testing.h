// Real packs for the tests of job execution: model files gzipped by gzip(1), a
// catalog over them signed with the rig's key, and a pointer whose file base is
// the fake storage's packs/ folder, all served by the rig's loopback server.
// The manager runs its own job runner.
#pragma once

#include "langpack_manager_testing.h"

namespace kelvane::test {

struct ModelFile {
  QString role;
  QByteArray raw;
};

struct BuildSpec {
  QString build;
  std::vector<ModelFile> files;
};

inline QByteArray gzipped(const QByteArray& raw) {
  return runTool(QStringLiteral("gzip"), {QStringLiteral("-n"), QStringLiteral("-c")}, raw).out;
}

inline QString digestOf(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

class PackShelf {
 public:
  explicit PackShelf(ManagerRig& rig) : rig_(rig) {}

  // Language code -> its directions' builds, in catalog order; each language
  // has a to- and a from-English direction.
  std::map<QString, std::map<QString, std::vector<BuildSpec>>> languages;
  QStringList revoked;
  // Pack bytes served in place of the right ones, by pack path below packs/.
  std::map<QString, QByteArray> servedInstead;

  static QString packPath(const QString& direction, const QString& build, const QString& role) {
    return direction + QLatin1Char('/') + buildFolderToken(build) + QLatin1Char('/') + role + QStringLiteral(".gz");
  }

  // Two directions of `code` with one build each: a model of its own per
  // direction and a vocabulary both share.
  void addLanguage(const QString& code, const QString& build = QStringLiteral("1.0.0+b1"),
                   const QByteArray& seed = {}) {
    const QByteArray vocab = "vocab of " + code.toUtf8() + seed;
    for (const QString& direction : {code + QStringLiteral("-en"), QStringLiteral("en-") + code})
      languages[code][direction] = {
          BuildSpec{build,
                    {{QStringLiteral("model"), "model " + direction.toUtf8() + seed + QByteArray(3000, 'm')},
                     {QStringLiteral("vocab"), vocab}}}};
  }

  QByteArray catalog(qint64 serial) const {
    QJsonArray list;
    QJsonObject directions;
    for (const auto& [code, builds] : languages) {
      QStringList ids;
      for (const auto& [direction, specs] : builds) ids << direction;
      // The to-English direction first, as catalogs list them.
      std::ranges::sort(ids, [&](const QString& a, const QString& b) { return a.endsWith("-en") > b.endsWith("-en"); });
      list.append(QJsonObject{{QStringLiteral("code"), code},
                              {QStringLiteral("name_en"), code},
                              {QStringLiteral("directions"), QJsonArray::fromStringList(ids)}});
      for (const auto& [direction, specs] : builds) {
        QJsonArray array;
        for (const BuildSpec& spec : specs) {
          QJsonArray files;
          for (const ModelFile& file : spec.files) {
            const QByteArray pack = gzipped(file.raw);
            files.append(QJsonObject{{QStringLiteral("role"), file.role},
                                     {QStringLiteral("size"), qint64(file.raw.size())},
                                     {QStringLiteral("sha256"), digestOf(file.raw)},
                                     {QStringLiteral("pack"),
                                      QJsonObject{{QStringLiteral("compression"), QStringLiteral("gzip")},
                                                  {QStringLiteral("path"), packPath(direction, spec.build, file.role)},
                                                  {QStringLiteral("size"), qint64(pack.size())},
                                                  {QStringLiteral("sha256"), digestOf(pack)}}}});
          }
          array.append(QJsonObject{{QStringLiteral("build"), spec.build},
                                   {QStringLiteral("format"), QStringLiteral("bergamot-intgemm8-alphas")},
                                   {QStringLiteral("min_abi"), 1},
                                   {QStringLiteral("files"), files}});
        }
        directions[direction] = array;
      }
    }
    list.append(QJsonObject{{QStringLiteral("code"), QStringLiteral("en")},
                            {QStringLiteral("name_en"), QStringLiteral("English")},
                            {QStringLiteral("directions"), QJsonArray()}});
    QJsonObject document{{QStringLiteral("schema"), 1},
                         {QStringLiteral("serial"), serial},
                         {QStringLiteral("languages"), list},
                         {QStringLiteral("directions"), directions}};
    if (!revoked.isEmpty()) document[QStringLiteral("revoked_builds")] = QJsonArray::fromStringList(revoked);
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
  }

  // Serves the catalog of this serial, its pointer and every pack.
  void publish(qint64 serial) {
    const QByteArray bytes = catalog(serial);
    QJsonObject pointer = signedPointer(rig_.key, bytes, serial);
    pointer[QStringLiteral("file_bases")] =
        QJsonArray{QString::fromStdString(rig_.storage().baseUrl()) + QStringLiteral("packs/")};
    rig_.storage().setFile(QStringLiteral("catalogs/%1.json").arg(serial).toStdString(), bytes.toStdString());
    rig_.storage().setFile("latest.json", toJson(pointer).toStdString());
    for (const auto& [code, builds] : languages)
      for (const auto& [direction, specs] : builds)
        for (const BuildSpec& spec : specs)
          for (const ModelFile& file : spec.files) {
            const QString path = packPath(direction, spec.build, file.role);
            const auto instead = servedInstead.find(path);
            rig_.storage().setFile(
                ("packs/" + path).toStdString(),
                (instead == servedInstead.end() ? gzipped(file.raw) : instead->second).toStdString());
          }
  }

  // Requests for one pack so far.
  int requests(const QString& direction, const QString& build, const QString& role) const {
    return rig_.storage().count(("packs/" + packPath(direction, build, role)).toStdString());
  }

 private:
  ManagerRig& rig_;
};

// The rig with the manager's own job runner.
inline LangPackManager& makeWithRunner(ManagerRig& rig, LangPackManager::RenameFunction rename = {}) {
  LangPackManager::Environment env = rig.environment();
  env.runJob = nullptr;
  env.renameForTesting = std::move(rename);
  return rig.make(std::move(env));
}

// Waits until no job runs, and no cancelled one still installs.
inline void settle(LangPackManager& manager) {
  ASSERT_TRUE(ManagerRig::waitFor([&] { return !manager.activeJob() && manager.runsInFlight() == 0; }));
}

// Every installed file below models/ with its digest, as sha256sum lists them.
inline QString installedListing(const QString& root) {
  const ToolRun run = runTool(
      QStringLiteral("sh"),
      {QStringLiteral("-c"), QStringLiteral("cd \"$0\" && find models -type f | sort | xargs -r sha256sum"), root});
  return QString::fromUtf8(run.out);
}

}  // namespace kelvane::test
