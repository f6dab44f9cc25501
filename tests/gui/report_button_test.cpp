// The window's "開啟報告": a run that ends with its report shows the button,
// which opens the page in the default browser; the next start hides it
// until that run's report is written. Real rsync on an exFAT card image.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "app_fixture.h"
#include "card_image.h"
#include "gui/report_opener.h"
#include "only_these_cards.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

TEST(ReportOpenerTest, FileAddressesEncodeEveryByteThatIsNotPlain) {
  for (const auto& [path, url] : std::vector<std::pair<std::string, std::string>>{
           {"/w/reports/20261217-130154.html", "file:///w/reports/20261217-130154.html"},
           {"/Volumes/My Disk/報告#1?.html", "file:///Volumes/My%20Disk/%E5%A0%B1%E5%91%8A%231%3F.html"},
           {"/a/%25'\"<>.html", "file:///a/%2525%27%22%3C%3E.html"}})
    EXPECT_EQ(file_url(path), url) << path;
}

class ReportButtonTest : public AppFixture {};

TEST_F(ReportButtonTest, ARunThatEndsShowsItsReportAndTheButtonOpensIt) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage card("QVR WIN", 32);
  write_file(card.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_1");
  write_file(card.mount_point() / "DCIM/100CANON/IMG_0001.CR3", std::string(100000, 'r'));
  own_source<OnlyTheseCards>(&default_disk_source(), std::set<std::string>{card.mount_point().string()});
  const fs::path work = temp_ / "work";
  fs::create_directories(work);
  start_app();
  EXPECT_FALSE(app_->report_button_shown());

  app_->config_panel().entry_work().set(work.string());
  click(app_->action_panel().btn_start());
  ASSERT_TRUE(run_until([&] { return app_->report_button_shown(); }, std::chrono::seconds(60)));
  const std::string page = app_->report_page();
  EXPECT_EQ(fs::path(page).parent_path(), work / "reports");
  EXPECT_TRUE(fs::exists(page));
  EXPECT_TRUE(log_has("[INFO] 已寫入備份報告: " + page));
  interp().call({"update"});
  EXPECT_EQ(interp().call({"winfo", "ismapped", app_->btn_report().path()}), "1");

  // The opener first on PATH writes down what it was given.
  TempDir opener;
  write_file(opener / "xdg-open",
             "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n");
  ::chmod((opener / "xdg-open").c_str(), 0755);
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (opener.path().string() + ":" + saved_path).c_str(), 1);
  click(app_->btn_report());
  const bool opened = run_until([&] { return fs::exists(opener / "xdg-open.args"); });
  setenv("PATH", saved_path.c_str(), 1);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(run_until([&] { return read_file(opener / "xdg-open.args") == file_url(page) + "\n"; }));

  // The next start hides it until its own report is there.
  app_->controller().wait_for_run();
  click(app_->action_panel().btn_start());
  EXPECT_FALSE(app_->report_button_shown());
  ASSERT_TRUE(run_until([&] { return app_->report_button_shown(); }, std::chrono::seconds(60)));
  EXPECT_NE(app_->report_page(), page);
}

}  // namespace
}  // namespace quorvel::testing
