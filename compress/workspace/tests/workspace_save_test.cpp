#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "l10n.h"
#include "workspace_test_support.h"

namespace kelvane {
namespace {

using test::corpusFile;
using test::readFile;
using test::writeFile;

using WorkspaceSave = test::WorkspaceTest;

// Runs an independent tool on a file; true on exit status 0.
bool toolAccepts(const QString& program, const QStringList& arguments) {
  QProcess p;
  p.start(program, arguments);
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QStringList filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

TEST(WorkspaceSaveNames, NameFromTheSourceAndTheOutputFormat) {
  using F = KVConcreteFormat;
  struct Case {
    const char* source;
    F format;
    bool heic;
    const char* name;
  } cases[] = {
      {"/a/photo.jpeg", F::jpeg, false, "photo.jpg"}, {"/a/b.jpg", F::webp, false, "b.webp"},
      {"/a/x.png", F::png, false, "x.png"},           {"/a/anim.gif", F::gif, false, "anim.gif"},
      {"/a/s.avif", F::avif, false, "s.avif"},        {"/a/scan.tif", F::tiff, false, "scan.tiff"},
      {"/a/pic.bmp", F::png, false, "pic.png"},       {"/a/IMG_1.HEIC", F::jpeg, true, "IMG_1.heic"},
      {"/a/IMG_2.heif", F::jpeg, true, "IMG_2.heif"}, {"/a/noext", F::jpeg, true, "noext.heic"},
      {"/a/v1.2.png", F::png, false, "v1.2.png"},
  };
  for (const auto& c : cases) {
    KVTaskResult r;
    r.outputFormat = c.format;
    r.outputIsHeicPassthrough = c.heic;
    EXPECT_EQ(savedFileName(r, QUrl::fromLocalFile(c.source)), c.name) << c.source;
  }
}

TEST_F(WorkspaceSave, ResultsBecomeNewFilesUnderFreeNames) {
  KELVANE_REQUIRE_CORPUS("screenshot/alien-map-taj.jpg", "pngsuite/basn2c08.png", "pngsuite/basn6a08.png",
                         "screenshot/2zinnias-i.png");
  KELVANE_REQUIRE_TOOLS("identify", "dwebp", "heif-info", "heif-convert", "heif-enc");
  copyCorpus("pngsuite/basn2c08.png", "a.png", "one");
  copyCorpus("pngsuite/basn6a08.png", "a.png", "two");
  copyCorpus("screenshot/alien-map-taj.jpg", "b.jpg", "one");
  makeHeic("one/IMG_1.HEIC");
  const QString out = at("out");
  writeFile(out + "/b.webp", "someone else's file");
  makeModel();
  model->setQualityMode(KVQualityMode::highFidelity());
  model->add({QUrl::fromLocalFile(at("one/a.png")), QUrl::fromLocalFile(at("two/a.png")),
              QUrl::fromLocalFile(at("one/IMG_1.HEIC"))});
  ASSERT_TRUE(waitIdle());
  for (const KVFileTask* t : model->tasks()) ASSERT_EQ(t->status(), KVTaskStatus::done) << t->displayPath.toStdString();
  ASSERT_TRUE(taskNamed("IMG_1.HEIC")->result()->outputIsHeicPassthrough);
  std::vector<QByteArray> bytes;
  for (const KVFileTask* t : model->tasks()) bytes.push_back(*t->compressedData);

  EXPECT_EQ(model->save(QUrl::fromLocalFile(out)).written, 3);
  EXPECT_EQ(filesIn(out), (QStringList{"IMG_1.heic", "a-1.png", "a.png", "b.webp"}));
  for (std::size_t i = 0; i < model->tasks().size(); ++i) {
    const KVFileTask* t = model->tasks()[i];
    EXPECT_EQ(t->status(), KVTaskStatus::done);
    ASSERT_TRUE(t->result()->writtenURL.has_value());
    EXPECT_EQ(readFile(t->result()->writtenURL->toLocalFile()), bytes[i]);
    EXPECT_FALSE(t->compressedData.has_value());
  }
  EXPECT_EQ(model->tasks()[0]->result()->writtenURL, QUrl::fromLocalFile(out + "/a.png"));
  EXPECT_EQ(model->tasks()[1]->result()->writtenURL, QUrl::fromLocalFile(out + "/a-1.png"));
  EXPECT_FALSE(model->hasUnsavedResults());

  // A conversion to WebP; the name is taken by another file, which stays as it is. The saved
  // results are not compressed again under the new format.
  model->setOutputFormat(KVOutputFormat::webp);
  model->add({QUrl::fromLocalFile(at("one/b.jpg"))});
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(model->tasks()[0]->appliedOptions->outputFormat, KVOutputFormat::keep);
  EXPECT_EQ(model->save(QUrl::fromLocalFile(out)).written, 1);
  EXPECT_EQ(filesIn(out), (QStringList{"IMG_1.heic", "a-1.png", "a.png", "b-1.webp", "b.webp"}));
  EXPECT_EQ(readFile(out + "/b.webp"), "someone else's file");
  // The sources are untouched.
  EXPECT_EQ(readFile(at("one/b.jpg")), corpusFile("screenshot/alien-map-taj.jpg"));

  // Independent decoders read every saved file.
  EXPECT_TRUE(toolAccepts("identify", {out + "/a.png"}));
  EXPECT_TRUE(toolAccepts("identify", {out + "/a-1.png"}));
  EXPECT_TRUE(toolAccepts("dwebp", {out + "/b-1.webp", "-o", at("decoded.png")}));
  EXPECT_TRUE(toolAccepts("heif-info", {out + "/IMG_1.heic"}));
  EXPECT_TRUE(toolAccepts("heif-convert", {out + "/IMG_1.heic", at("decoded-heic.png")}));
  EXPECT_TRUE(toolAccepts("identify", {at("decoded-heic.png")}));

  // A second save finds nothing left and writes nothing.
  EXPECT_EQ(model->save(QUrl::fromLocalFile(out)).written, 0);
  EXPECT_EQ(filesIn(out).size(), 5);
  // Saved results are not compressed again by a settings change.
  model->setQualityMode(KVQualityMode::extreme());
  clock.advance(std::chrono::milliseconds(350));
  EXPECT_FALSE(model->isRunning());
}

// A folder that refuses the results leaves every task as it was, ready for another folder, and
// says so once; a disk that fails one write names how many stayed unsaved. Only bytes the guard
// refuses fail their task.
TEST_F(WorkspaceSave, AFailedWriteLeavesTheResultsForAnotherFolder) {
  KELVANE_REQUIRE_CORPUS("pngsuite/basn2c08.png");
  makeModel();
  model->add({copyCorpus("pngsuite/basn2c08.png", "good.png"), copyCorpus("pngsuite/basn2c08.png", "bad.png"),
              copyCorpus("pngsuite/basn2c08.png", "later.png")});
  ASSERT_TRUE(waitIdle());
  std::vector<KVTaskResult> results;
  for (const KVFileTask* t : model->tasks()) results.push_back(*t->result());

  // A folder that cannot be made (its parent is a file).
  writeFile(at("file"), "x");
  const KVSaveOutcome refused = model->save(QUrl::fromLocalFile(at("file/out")));
  EXPECT_EQ(refused.written, 0);
  EXPECT_EQ(refused.unsaved, 3);
  EXPECT_EQ(refused.failure, l10n::localizedString("desktop.workspace.saveFolderUnwritable", {"out"}));
  for (std::size_t i = 0; i < model->tasks().size(); ++i) {
    const KVFileTask* t = model->tasks()[i];
    EXPECT_EQ(t->status(), KVTaskStatus::done);
    EXPECT_FALSE(t->error().has_value());
    EXPECT_EQ(t->result(), results[i]);
    EXPECT_TRUE(t->compressedData.has_value());
  }
  EXPECT_TRUE(model->hasUnsavedResults());

  // A disk that fails the second write: the others are saved, that one waits for another save.
  int writes = 0;
  const auto liveWrite = writeSteps.writeAll;
  KVWriteSteps failing = writeSteps;
  failing.writeAll = [&writes, liveWrite](int fd, const char* data, std::size_t size) {
    return ++writes == 2 ? ENOSPC : liveWrite(fd, data, size);
  };
  writeSteps = failing;
  model.reset();
  makeModel();
  model->add({copyCorpus("pngsuite/basn2c08.png", "good.png"), copyCorpus("pngsuite/basn2c08.png", "bad.png"),
              copyCorpus("pngsuite/basn2c08.png", "later.png")});
  ASSERT_TRUE(waitIdle());
  const KVSaveOutcome partly = model->save(QUrl::fromLocalFile(at("out")));
  EXPECT_EQ(partly.written, 2);
  EXPECT_EQ(partly.failure, l10n::localizedString("desktop.workspace.saveSomeFailed", {"1", "out"}));
  const KVFileTask* bad = taskNamed("bad.png");
  EXPECT_EQ(bad->status(), KVTaskStatus::done);
  EXPECT_FALSE(bad->result()->writtenURL.has_value());
  EXPECT_EQ(model->save(QUrl::fromLocalFile(at("out"))).written, 1);
  EXPECT_EQ(filesIn(at("out")), (QStringList{"bad.png", "good.png", "later.png"}));

  // Bytes the writer's guard refuses fail their task; a retry compresses it again.
  model->clearAll();
  model->add({copyCorpus("pngsuite/basn2c08.png", "broken.png")});
  ASSERT_TRUE(waitIdle());
  KVFileTask* broken = taskNamed("broken.png");
  broken->compressedData = QByteArray("these bytes are no image");
  const KVSaveOutcome guarded = model->save(QUrl::fromLocalFile(at("out")));
  EXPECT_EQ(guarded.written, 0);
  EXPECT_FALSE(guarded.failure.has_value());
  EXPECT_EQ(broken->status(), KVTaskStatus::failed);
  EXPECT_EQ(broken->error()->localizedMessage(), l10n::localizedString("desktop.safe.errUndecodable"));
}

}  // namespace
}  // namespace kelvane
