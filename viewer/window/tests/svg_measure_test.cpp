// The window measures an SVG as the viewer draws it: a picture its <image> names on a named pipe
// is never opened, so measuring neither hangs nor fails. The measure runs on a thread of its own
// with a generous deadline, so a hang fails the test instead of blocking it.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "window_layout.h"

namespace kelvane {
namespace {

TEST(ViewerWindowLayout, SvgIsMeasuredWithoutOpeningWhatItLinksTo) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString pipe = dir.filePath("pipe");
  ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
  QFile svg(dir.filePath("linked.svg"));
  ASSERT_TRUE(svg.open(QIODevice::WriteOnly));
  svg.write(
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='40' "
      "height='20'><image width='40' height='20' xlink:href='" +
      pipe.toUtf8() + "'/></svg>");
  svg.close();
  auto result = std::make_shared<std::promise<std::optional<QSizeF>>>();
  std::future<std::optional<QSizeF>> measured = result->get_future();
  std::thread([result, url = QUrl::fromLocalFile(svg.fileName())] {
    result->set_value(measureViewerFile(url));
  }).detach();
  if (measured.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "measuring hangs";
    const int writer = ::open(pipe.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    return;
  }
  EXPECT_EQ(measured.get(), std::optional<QSizeF>(QSizeF(40, 20)));
}

}  // namespace
}  // namespace kelvane
