// The actions on a delivered image over the view model, against the fake cloud image service with
// the program's live client: the report with its trimmed note, its toasts and the sheet.
#include "ai_delivered_image.h"

#include <gtest/gtest.h>

#include "ai_page_fixture.h"
#include "fake_ai_api.h"
#include "file_environment.h"
#include "l10n.h"
#include "preferences.h"

namespace kelvane {
namespace {

const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

using test::finish;
using test::jqCanonical;
using test::Page;
using test::text;

// The fake service with one delivered image, "img 7", whose id needs escaping in a path.
struct ImageService {
  test::FakeApiServer server;
  test::FakeAIApi api{server, R"({"images":{"img 7":{"image":{"image_id":"img 7","format":"png"}}}})"};
  ImageService() {
    Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"),
                                      QString::fromStdString(server.baseUrl()));
  }
};

struct Delivered : ImageService, Page {
  Delivered() : Page(AIImageClient::live()) {}
  std::vector<std::pair<AIToast::Kind, QString>> toasts() const {
    std::vector<std::pair<AIToast::Kind, QString>> made;
    for (const AIToast& toast : model->published().toasts) made.emplace_back(toast.kind, toast.text);
    return made;
  }
  std::vector<test::FakeRequest> reports() const {
    std::vector<test::FakeRequest> found;
    for (const auto& request : server.requests())
      if (request.path.ends_with("/report")) found.push_back(request);
    return found;
  }
};

TEST(AIDeliveredImage, AReportSendsTheTrimmedNoteClosesTheSheetAndARefusalKeepsIt) {
  struct Case {
    const char* name;
    const char* imageId;
    const char* target;
    const char* note;
    const char* body;  // as jq prints it
    bool taken;
  };
  const std::vector<Case> cases{
      {"a note of spaces and line breaks is no note", "img 7", "/api/ai/images/img%207/report", " \n\t  \r\n",
       R"({"reason":"violence"})", true},
      {"a note is trimmed at both ends", "img 7", "/api/ai/images/img%207/report", "\n  画面 令人 不适 \n",
       R"({"note":"画面 令人 不适","reason":"violence"})", true},
      {"an image the service does not know", "img 8", "/api/ai/images/img%208/report", "", R"({"reason":"violence"})",
       false},
  };
  for (const Case& c : cases) {
    Delivered page;
    const QString imageId = QString::fromUtf8(c.imageId);
    const AIModal sheet{AIModal::Report{imageId}};
    page.model->publish([&](AIImageViewModel::Published& state) { state.modal = sheet; });
    const bool taken =
        finish(reportImage(QPointer(page.model.get()), imageId, QStringLiteral("violence"), QString::fromUtf8(c.note)));
    EXPECT_EQ(taken, c.taken) << c.name;
    const auto reports = page.reports();
    ASSERT_EQ(reports.size(), 1u) << c.name;
    EXPECT_EQ(reports[0].method, "POST") << c.name;
    EXPECT_EQ(reports[0].target, c.target) << c.name;
    EXPECT_EQ(jqCanonical(reports[0].body), c.body) << c.name;
    if (c.taken) {
      EXPECT_FALSE(page.model->published().modal) << c.name;
      EXPECT_EQ(page.toasts(), (std::vector<std::pair<AIToast::Kind, QString>>{
                                   {AIToast::Kind::success, text("desktop.aiimage.toast.reported")}}))
          << c.name;
    } else {
      EXPECT_EQ(page.model->published().modal, sheet) << c.name;
      EXPECT_EQ(page.toasts(), (std::vector<std::pair<AIToast::Kind, QString>>{
                                   {AIToast::Kind::error, text("desktop.aiimage.toast.reportFailed")}}))
          << c.name;
    }
  }
}

TEST(AIDeliveredImage, ReportToastsLastFourAndSixSecondsAndAGoneModelReportsNothing) {
  Delivered page;
  EXPECT_TRUE(finish(reportImage(QPointer(page.model.get()), QStringLiteral("img 7"), QStringLiteral("other"), {})));
  page.api.mode("status=500;error=internal");
  EXPECT_FALSE(finish(reportImage(QPointer(page.model.get()), QStringLiteral("img 7"), QStringLiteral("other"), {})));
  ASSERT_EQ(page.toasts().size(), 2u);
  page.clock.advance(std::chrono::milliseconds(3999));
  EXPECT_EQ(page.toasts().size(), 2u);
  page.clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(page.toasts(), (std::vector<std::pair<AIToast::Kind, QString>>{
                               {AIToast::Kind::error, text("desktop.aiimage.toast.reportFailed")}}));
  page.clock.advance(std::chrono::milliseconds(2000));
  EXPECT_TRUE(page.toasts().empty());

  // The page closed while the report was on its way: nothing is touched.
  page.api.mode("off");
  QPointer<AIImageViewModel> gone(page.model.get());
  QCoro::Task<bool> pending = reportImage(gone, QStringLiteral("img 7"), QStringLiteral("other"), {});
  page.model.reset();
  EXPECT_FALSE(finish(std::move(pending)));
}

}  // namespace
}  // namespace kelvane
