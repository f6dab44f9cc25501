// Closing the window while a backup runs on a card whose reader stopped
// answering (its FUSE driver frozen: every read waits in the kernel): the run
// is stopped, the window goes at once, and no copy that was not verified is
// left under a photo's or video's own name. Real rsync, real mounts (root).

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "app_fixture.h"
#include "card_image.h"
#include "only_these_cards.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

class CloseDuringRunTest : public AppFixture {
 protected:
  // Whether the window, once closed, lets go while the card still holds a
  // read: it is gone, or it would end the process there and then (the test
  // is told instead). The card answers again afterwards.
  bool closes_while_frozen(CardImage& frozen) {
    struct Gone {
      std::mutex mutex;
      std::condition_variable cv;
      bool gone = false;
      void tell() {
        std::lock_guard<std::mutex> lock(mutex);
        gone = true;
        cv.notify_all();
      }
    } gone;
    app_->set_end_when_stuck([&gone] { gone.tell(); });
    std::thread closer([&] {
      app_.reset();
      gone.tell();
    });
    bool went;
    {
      std::unique_lock<std::mutex> lock(gone.mutex);
      went = gone.cv.wait_for(lock, std::chrono::seconds(20), [&] { return gone.gone; });
    }
    frozen.thaw_driver();
    closer.join();
    return went;
  }
};

TEST_F(CloseDuringRunTest, ClosingWhileTheCardStoppedAnsweringStopsTheRunAndLetsTheWindowGo) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage frozen("QVW FROZEN", 64);
  const std::string sn = "20260212_101500_Canon-EOS-R5_7";
  write_file(frozen.mount_point() / "SN.txt", sn);
  write_file(frozen.mount_point() / "DCIM/100CANON/IMG_0001.CR3", std::string(200000, 'p'));
  write_file(frozen.mount_point() / "DCIM/100CANON/MVI_0001.MP4", std::string(32 << 20, 'f'));
  frozen.mount();  // a fresh mount: every read of the card reaches its driver
  own_source<OnlyTheseCards>(&default_disk_source(), std::set<std::string>{frozen.mount_point().string()});
  const fs::path work = temp_ / "work";
  fs::create_directories(work);
  auto options = config.RSYNC_OPTIONS.get();
  options.push_back("--bwlimit=2000");
  config.RSYNC_OPTIONS.set(options);
  start_app();
  ASSERT_TRUE(run_until([&] { return app_->sd_card_panel().rows().size() == 1; }));
  type_into(app_->config_panel().entry_work().entry_path(), work.string());
  click(app_->action_panel().btn_start());
  ASSERT_TRUE(app_->in_running_state());
  ASSERT_TRUE(run_until([&] {
    auto found = app_->task_widgets().find("QVW FROZEN");
    return found != app_->task_widgets().end() && found->second->current_videos_val() > 0;
  }));
  frozen.freeze_driver();

  auto dialog = answer_next_dialog("yes");
  interp().call({interp().call({"wm", "protocol", ".", "WM_DELETE_WINDOW"})});
  EXPECT_TRUE(dialog->shown);
  EXPECT_TRUE(closes_while_frozen(frozen));
  EXPECT_FALSE(fs::exists(work / "20260212_Video" / sn / "DCIM/100CANON/MVI_0001.MP4"));
}

// A reader that stopped answering while the window only watches the cards:
// its card scan waits in the kernel, and closing the window does not wait
// for it.
TEST_F(CloseDuringRunTest, ClosingWhileAScanWaitsForACardThatStoppedAnsweringLetsTheWindowGo) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage frozen("QVW IDLE", 32);
  write_file(frozen.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_8");
  write_file(frozen.mount_point() / "DCIM/100CANON/IMG_0001.CR3", std::string(200000, 'p'));
  frozen.mount();  // a fresh mount: every read of the card reaches its driver
  own_source<OnlyTheseCards>(&default_disk_source(), std::set<std::string>{frozen.mount_point().string()});
  frozen.freeze_driver();
  start_app();
  app_->_auto_refresh_sd();
  ASSERT_FALSE(app_->wait_for_background_work(std::chrono::milliseconds(500))) << "the scan did not wait";
  interp().call({interp().call({"wm", "protocol", ".", "WM_DELETE_WINDOW"})});
  EXPECT_TRUE(closes_while_frozen(frozen));
}

}  // namespace
}  // namespace quorvel::testing
