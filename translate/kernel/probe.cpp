// Prints what local translation finds on this machine: whether the translation kernel beside this
// program file opens, and, given a direction, a model folder and texts, their translation; it then
// stays until the idle minute has freed the model. The log (category "translate") tells the rest.
//
//   kelvane-translate-probe [<direction> <model folder> <text>...]
//
// Exit status: 0 done, 2 usage, 3 no kernel, 4 the translation failed.
#include <QCoreApplication>
#include <QStringList>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "background_scheduler.h"
#include "kernel_library.h"
#include "leak_check.h"
#include "local_translator.h"
#include "log.h"

namespace {

void print(const QString& line) { std::printf("%s\n", line.toUtf8().constData()); }

}  // namespace

int main(int argc, char** argv) {
  using namespace kelvane;
  QCoreApplication app(argc, argv);
  kelvane::checkLeaksWhenTheApplicationEnds();
  const QStringList args = app.arguments().mid(1);
  if (args.size() == 1 || args.size() == 2) {
    std::fprintf(stderr, "usage: kelvane-translate-probe [<direction> <model folder> <text>...]\n");
    return 2;
  }
  const KVTranslatorLibrary* library = KVTranslatorLibrary::shared();
  if (library == nullptr) {
    print(QStringLiteral("kernel: none: ") + KVTranslatorLibrary::failureText());
    sharedLogger().waitForQueuedLines();
    return 3;
  }
  print(QStringLiteral("kernel: ") + library->buildInfo + QStringLiteral(" at ") + library->path);
  if (args.isEmpty()) {
    sharedLogger().waitForQueuedLines();
    return 0;
  }

  LocalTranslator& translator = LocalTranslator::shared();
  const QString direction = args.at(0);
  const QString folder = args.at(1);
  const QStringList texts = args.mid(2);
  // One job as the translation pipeline runs it: a block per text, then the idle timer re-armed.
  const auto result = translator.queue().sync([&] {
    auto blocks = translator.translateBlocks(direction, folder, std::vector<int32_t>(texts.size(), 1), texts);
    translator.scheduleIdleUnload();
    return blocks;
  });
  if (!result) {
    print(QStringLiteral("failed: ") + result.error().description());
    sharedLogger().waitForQueuedLines();
    return 4;
  }
  for (const QString& translation : result->translations) print(QStringLiteral("translation: ") + translation);
  std::fflush(stdout);

  // The idle timer and this check run on one scheduler thread in the order of their times, and
  // both hand their work to the translator's queue: the check finds what the timer left.
  std::mutex lock;
  std::condition_variable woken;
  bool checked = false;
  QStringList left;
  BackgroundScheduler::shared().schedule(LocalTranslator::kIdleUnload + std::chrono::milliseconds(1), [&] {
    translator.queue().async([&] {
      std::lock_guard guard(lock);
      left = translator.loadedDirections();
      checked = true;
      woken.notify_one();
    });
  });
  std::unique_lock wait(lock);
  woken.wait(wait, [&] { return checked; });
  print(QStringLiteral("loaded after the idle minute: ") + QString::number(left.size()));
  sharedLogger().waitForQueuedLines();
  return 0;
}
