// node's own JSON parser re-reads every encoded record of the fixtures (each proven equal to what
// the encoder writes by the record tests) and checks their keys against the service's tables.
#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include "ai_fixtures.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

// Runs check_keys.js over `files`; its exit status and output.
std::pair<int, QString> checkKeys(const QStringList& files) {
  QProcess node;
  node.start(QStringLiteral("node"), QStringList{test::fixturePath(QStringLiteral("../check_keys.js"))} + files);
  if (!node.waitForFinished(60000)) return {-1, QStringLiteral("node did not finish")};
  return {node.exitCode(), QString::fromUtf8(node.readAllStandardOutput())};
}

TEST(AIEncodedKeys, EveryEncodedFixtureHasTheKeysOfItsTable) {
  KELVANE_REQUIRE_TOOLS("node");
  const QDir fixtures(test::fixturePath(QString()));
  QStringList files;
  for (const QString& name : fixtures.entryList({QStringLiteral("*.out.json")}, QDir::Files))
    files << fixtures.filePath(name);
  ASSERT_GE(files.size(), 20);
  const auto [status, output] = checkKeys(files);
  EXPECT_EQ(status, 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("%1 files checked, 0 faults").arg(files.size()))) << output.toStdString();

  // The check itself finds an unknown key, a missing one and a null: the service's input fixtures
  // hold all three.
  const auto [badStatus, badOutput] = checkKeys({fixtures.filePath(QStringLiteral("turn_info.json")),
                                                 fixtures.filePath(QStringLiteral("error_body.lenient.json"))});
  EXPECT_EQ(badStatus, 1);
  EXPECT_TRUE(badOutput.contains(QStringLiteral("AITurnInfo has no key \"unknown_key\""))) << badOutput.toStdString();
  EXPECT_TRUE(badOutput.contains(QStringLiteral("AIRefView lacks \"expired\""))) << badOutput.toStdString();
  EXPECT_TRUE(badOutput.contains(QStringLiteral("error_body.lenient.json.message: null"))) << badOutput.toStdString();
}

}  // namespace
}  // namespace kelvane
