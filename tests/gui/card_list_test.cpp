// The card list: rows built from a scan (badge, bottom line, eject buttons),
// the refresh that logs changes and drops finished rows whose card is gone,
// ejects off the UI thread with their rescans, and a slow scan that leaves
// the window free.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app_fixture.h"
#include "gui/panels/sd_card_panel.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

SDCard card(std::string mount_point, std::string port, std::optional<std::string> conn,
            std::optional<std::string> sn) {
  SDCard c;
  c.mount_point = std::move(mount_point);
  c.volume_name = fs::path(c.mount_point).filename().string();
  c.size_gb = 59.5;
  c.port_id = std::move(port);
  c.conn_info = std::move(conn);
  c.sn = std::move(sn);
  return c;
}

// Cards in folders, listed as mounted volumes; unmounts are answered and
// remembered with the thread that asked.
class FolderCards : public GatedDiskSource {
 public:
  FolderCards() { open(); }
  void add(const fs::path& mount_point) {
    DiskEntry disk;
    disk.device_identifier = "disk" + std::to_string(10 + listing.disks.size());
    disk.mount_point = mount_point.string();
    listing.disks.push_back(disk);
  }
  UnmountResult unmount(const std::string& mount_point) override {
    std::lock_guard<std::mutex> lock(mutex);
    unmounted.push_back(mount_point);
    unmount_threads.push_back(std::this_thread::get_id());
    UnmountResult r;
    r.started = true;
    return r;
  }
  std::mutex mutex;
  std::vector<std::string> unmounted;
  std::vector<std::thread::id> unmount_threads;
};

class CardListTest : public AppFixture {
 protected:
  std::string row_text(const SDCardPanel::CardRow& row) {
    return interp().call({row.check->path() + ".text", "cget", "-text"});
  }
  fs::path make_card(const std::string& name) {
    const fs::path mp = temp_ / name;
    write_file(mp / "SN.txt", "20260212_101500_Canon-EOS-R5_" + std::to_string(name.size()));
    write_file(mp / "DCIM" / "100CANON" / "IMG_0001.CR3", "raw");
    return mp;
  }
};

TEST_F(CardListTest, RowsShowNameSizeBadgeAndBottomLineAndEjectTheirOwnCard) {
  tk::RootWidget root(interp(), "#000000");
  std::vector<std::string> ejected;
  SDCardPanel panel(root, [&](const std::string& mp) { ejected.push_back(mp); });
  panel.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  EXPECT_EQ(interp().call({"winfo", "children", panel.scroll().content().path()}),
            "");  // nothing before a render

  panel.render_cards({});
  ASSERT_NE(panel.waiting_label(), nullptr);
  EXPECT_EQ(panel.waiting_label()->text(), "等待連接...");
  EXPECT_EQ(panel.waiting_label()->cget("-foreground"), "#98989D");

  const struct {
    SDCard card;
    std::string badge;  // "" = none
    std::string bottom;
  } cases[] = {
      {card("/media/NIKON", "Unknown", "USB Reader (5 Gb/s)", "S1"), "", "🔌 USB Reader (5 Gb/s)  |  📄 S1"},
      {card("/media/CANON", "Internal", std::nullopt, "S2"), " 內建 ", "📄 S2"},
      {card("/media/SONY", "223-L0", "USB 3.0", std::nullopt), " 223-L0 ", "🔌 USB 3.0"},
      {card("/media/EMPTY {x}", "0", "", ""), " 0 ", ""},
  };
  std::vector<SDCard> cards;
  for (const auto& c : cases) cards.push_back(c.card);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    panel.render_cards(cards);
    EXPECT_EQ(panel.waiting_label(), nullptr);
    ASSERT_EQ(panel.rows().size(), cards.size());
    EXPECT_EQ(interp().call_list({"winfo", "children", panel.scroll().content().path()}).size(),
              cards.size());
    for (size_t i = 0; i < cards.size(); ++i) {
      const auto& row = *panel.rows()[i];
      SCOPED_TRACE(cards[i].mount_point);
      EXPECT_EQ(row_text(row), " [" + cards[i].volume_name + "] 59.5GB");
      EXPECT_TRUE(row.check->get());  // a card new to the list comes ticked
      EXPECT_EQ(row.badge_text ? row.badge_text->text() : "", cases[i].badge);
      EXPECT_EQ(row.bottom_text ? row.bottom_text->text() : "", cases[i].bottom);
      if (row.bottom_text) {
        EXPECT_EQ(row.bottom_text->cget("-foreground"), "#636366");
      }
    }
  }
  interp().call({"update"});
  ejected.clear();
  for (const auto& row : panel.rows()) {
    for (const char* event : {"<Enter>", "<ButtonPress-1>", "<ButtonRelease-1>"})
      interp().call({"event", "generate", row->eject->path(), event, "-x", 5, "-y", 5});
  }
  EXPECT_EQ(ejected,
            (std::vector<std::string>{"/media/NIKON", "/media/CANON", "/media/SONY", "/media/EMPTY {x}"}));
  EXPECT_EQ(SDCardPanel::check_box_text(card("/media/BIG", "x", {}, {})).substr(0, 6), " [BIG]");
  SDCard big = card("/media/BIG", "x", {}, {});
  big.size_gb = 128;
  EXPECT_EQ(SDCardPanel::check_box_text(big), " [BIG] 128.0GB");

  panel.render_cards({});
  EXPECT_EQ(panel.rows().size(), 0u);
  EXPECT_EQ(interp().call_list({"winfo", "children", panel.scroll().content().path()}).size(), 1u);
}

// The tick says which cards a run backs up, so it outlives the renders of
// the periodic scan while its card stays inserted; a card that goes, or
// another card (another serial) in the same slot, comes back ticked.
TEST_F(CardListTest, ATickIsKeptWhileItsCardStaysInserted) {
  tk::RootWidget root(interp(), "#000000");
  SDCardPanel panel(root, [](const std::string&) {});
  SDCard a = card("/media/A", "Unknown", "", "SA"), b = card("/media/B", "Unknown", "", "SB");
  a.volume_name = "CARD A";
  b.volume_name = "CARD B";
  panel.render_cards({a, b});
  panel.rows()[1]->check->toggle();  // the user unticks B
  auto ticks = [&] {
    std::vector<bool> on;
    for (const auto& row : panel.rows()) on.push_back(row->check->get());
    return on;
  };
  panel.render_cards({a, b});
  panel.render_cards({b, a});
  EXPECT_EQ(ticks(), (std::vector<bool>{false, true}));
  EXPECT_EQ(panel.ticked_mount_points(), std::vector<std::string>{"/media/A"});
  ASSERT_EQ(panel.unticked_cards().size(), 1u);
  EXPECT_EQ(panel.unticked_cards()[0].mount_point, "/media/B");
  EXPECT_EQ(panel.unticked_cards()[0].sn, "SB");

  SDCard swapped = b;
  swapped.sn = "SC";
  panel.render_cards({a, swapped});
  EXPECT_EQ(ticks(), (std::vector<bool>{true, true}));
  panel.rows()[1]->check->toggle();
  panel.render_cards({a});
  panel.render_cards({a, swapped});
  EXPECT_EQ(ticks(), (std::vector<bool>{true, true})) << "a card that went comes back ticked";
  panel.render_cards({});
  EXPECT_EQ(panel.ticked_mount_points(), std::vector<std::string>{});
}

// The periodic scan renders the list every few seconds. Scrolled to its
// bottom, a click on a tick box there must still tick it: a scan that finds
// the same cards leaves the rows and the view as they are, even between the
// press and the release; one that finds a change keeps the view where it was.
TEST_F(CardListTest, ARescanOfTheSameCardsLeavesAScrolledListAndAClickAlone) {
  tk::RootWidget root(interp(), "#000000");
  interp().call({"wm", "geometry", ".", "400x200"});
  SDCardPanel panel(root, [](const std::string&) {});
  panel.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  interp().call({"grid", "rowconfigure", ".", 0, "-weight", 1});
  interp().call({"grid", "columnconfigure", ".", 0, "-weight", 1});
  std::vector<SDCard> cards;
  for (int i = 1; i <= 6; ++i)
    cards.push_back(card("/media/CARD" + std::to_string(i), "Unknown", "USB", "S" + std::to_string(i)));
  panel.render_cards(cards);
  interp().call({"update"});
  panel.scroll().scroll(100);
  interp().call({"update"});
  const auto bottom = panel.scroll().view();
  ASSERT_GT(bottom.first, 0.3);
  ASSERT_DOUBLE_EQ(bottom.second, 1.0);

  const tk::CheckBox& last = *panel.rows().back()->check;
  const std::string mark = last.path() + ".mark";
  interp().call({"event", "generate", mark, "<Enter>", "-x", 5, "-y", 5});
  interp().call({"event", "generate", mark, "<ButtonPress-1>", "-x", 5, "-y", 5});
  panel.render_cards(cards);  // the scan's answer arrives mid-click
  interp().call({"update"});
  ASSERT_EQ(interp().call({"winfo", "exists", mark}), "1");
  interp().call({"event", "generate", mark, "<ButtonRelease-1>", "-x", 5, "-y", 5});
  EXPECT_FALSE(panel.rows().back()->check->get());
  EXPECT_EQ(panel.scroll().view(), bottom);

  // A card's serial appears: the rows are built again, the view stays, the
  // tick too.
  cards[0].sn = "S1-NEW";
  panel.render_cards(cards);
  interp().call({"update"});
  EXPECT_NEAR(panel.scroll().view().first, bottom.first, 0.01);
  EXPECT_FALSE(panel.rows().back()->check->get());
}

TEST_F(CardListTest, ScansLogChangesOnceAndDropFinishedRowsWhoseCardIsGone) {
  auto& source = own_source<FolderCards>();
  const fs::path a = make_card("CARDA"), b = make_card("CARDB");
  source.add(a);
  source.add(b);
  App& app = start_app();

  ASSERT_TRUE(app._scan_sd());
  ASSERT_TRUE(run_until([&] { return app.sd_card_panel().rows().size() == 2; }));
  ASSERT_TRUE(app._scan_sd());
  run_until([&] { return false; }, std::chrono::milliseconds(200));
  auto changes = [&] {
    int n = 0;
    for (const auto& line : log_lines()) n += line.find("[系統] 偵測到 SD 卡變更") != std::string::npos;
    return n;
  };
  EXPECT_TRUE(log_has("[INFO] [系統] 偵測到 SD 卡變更 (目前: 2)"));
  EXPECT_EQ(changes(), 1);

  // Rows of a finished run: CARDA done, CARDB done, a DNG row done, a
  // stopped and a failed row.
  for (const char* id : {"CARDA", "CARDB", "dng_CARDA", "STOPPED", "FAILED"})
    app._handle_run_record(listed_record(id, 10, 0));
  for (const char* id : {"CARDA", "CARDB", "dng_CARDA"}) app._handle_run_record(ended_record(id, RunEvents::RowEnd::kDone));
  app._handle_run_record(ended_record("STOPPED", RunEvents::RowEnd::kStopped));
  app._handle_run_record(ended_record("FAILED", RunEvents::RowEnd::kFailed));

  // CARDA goes: its finished row goes with it; the DNG row goes at the first
  // scan; the cards still there, and the stopped and failed rows, stay.
  source.listing.disks.erase(source.listing.disks.begin());
  ASSERT_TRUE(app._scan_sd());
  ASSERT_TRUE(run_until([&] { return app.sd_card_panel().rows().size() == 1; }));
  std::vector<std::string> ids;
  for (const auto& [id, row] : app.task_widgets()) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"CARDB", "FAILED", "STOPPED"}));
  EXPECT_TRUE(run_until([&] { return log_has("[INFO] [系統] 偵測到 SD 卡變更 (目前: 1)"); }));
  EXPECT_EQ(interp().call_list({"winfo", "children", app.task_panel().scroll().content().path()}).size(), 3u);

  // No card at all: every finished row goes.
  source.listing.disks.clear();
  ASSERT_TRUE(app._scan_sd());
  ASSERT_TRUE(run_until([&] { return app.sd_card_panel().waiting_label() != nullptr; }));
  EXPECT_EQ(app.task_widgets().count("CARDB"), 0u);
  EXPECT_EQ(app.task_widgets().size(), 2u);
}

// A card pulled during a run leaves the list at once (scans wait for the
// run's end); its row keeps what was copied, in the failed look.
TEST_F(CardListTest, APulledCardLeavesTheListAndItsRowKeepsWhatWasCopied) {
  auto& source = own_source<FolderCards>();
  const fs::path a = make_card("CARDA"), b = make_card("CARDB");
  source.add(a);
  source.add(b);
  App& app = start_app();
  ASSERT_TRUE(app._scan_sd());
  ASSERT_TRUE(run_until([&] { return app.sd_card_panel().rows().size() == 2; }));

  RunEvents& events = app.run_events();
  events.row_listed("CARDA", "CARDA - 20260212", RunEvents::RowKind::kCard, RunEvents::Unit::kBytes, 100, 100);
  events.row_listed("CARDB", "CARDB - 20260212", RunEvents::RowKind::kCard, RunEvents::Unit::kBytes, 100, 0);
  // rsync counted all of the photos; only 40 bytes of them arrived whole.
  events.row_progress("CARDA", {100, std::nullopt, 1e6, "", RunEvents::RowPhase::kCopyingPhotos});
  events.row_progress("CARDA", {40, 0, 0, "", std::nullopt});
  events.row_ended("CARDA", RunEvents::RowEnd::kPulled, {});
  events.row_ended("CARDB", RunEvents::RowEnd::kDone, {});
  ASSERT_TRUE(run_until([&] {
    return app.sd_card_panel().rows().size() == 1 && app.task_widgets().at("CARDB")->status() == "done";
  }));
  EXPECT_EQ(app.sd_card_panel().rows()[0]->mount_point, b.string());
  TaskWidget& pulled = *app.task_widgets().at("CARDA");
  EXPECT_EQ(pulled.stat_lbl().text(), "⚠ 卡片異常退出");
  EXPECT_EQ(pulled.current_total_val(), 40);
  EXPECT_TRUE(pulled.bar().failed());
  EXPECT_FALSE(app.task_widgets().at("CARDB")->bar().failed());
  // The overall figure: 40 of CARDA and all of CARDB.
  app._update_monitor_ui();
  EXPECT_EQ(app.monitor_panel().lbl_total_pct().text(), "46%");
}

TEST_F(CardListTest, EjectsRunOffTheUiThreadAndAreFollowedByARescan) {
  auto& source = own_source<FolderCards>();
  const fs::path a = make_card("CARDA"), b = make_card("CARDB");
  source.add(a);
  source.add(b);
  App& app = start_app();
  ASSERT_TRUE(app._scan_sd());
  ASSERT_TRUE(run_until([&] { return app.sd_card_panel().rows().size() == 2; }));

  // One card's button.
  interp().call({"update"});  // the rows are on screen
  const int listings = source.listings.load();
  click(*app.sd_card_panel().rows()[1]->eject);
  ASSERT_TRUE(run_until([&] {
    std::lock_guard<std::mutex> lock(source.mutex);
    return source.unmounted.size() == 1;
  }));
  EXPECT_EQ(source.unmounted[0], b.string());
  EXPECT_NE(source.unmount_threads[0], std::this_thread::get_id());
  ASSERT_TRUE(run_until([&] { return source.listings.load() > listings; }, std::chrono::seconds(5)));
  ASSERT_TRUE(run_until([&] { return log_has("[INFO] 已成功退出磁碟: " + b.string()); }));

  // Eject all: one line per card, each ejected, then a rescan.
  click(app.action_panel().btn_eject_all());
  ASSERT_TRUE(run_until([&] { return log_has("[INFO] 正在退出 " + b.string() + "..."); }));
  EXPECT_TRUE(log_has("[INFO] 正在退出 " + a.string() + "..."));
  {
    std::lock_guard<std::mutex> lock(source.mutex);
    EXPECT_EQ(source.unmounted, (std::vector<std::string>{b.string(), a.string(), b.string()}));
  }
  const int after_eject_all = source.listings.load();
  ASSERT_TRUE(run_until([&] { return source.listings.load() > after_eject_all; }, std::chrono::seconds(5)));

  // With no card: a line and no eject.
  source.listing.disks.clear();
  ASSERT_TRUE(app.wait_for_background_work(std::chrono::seconds(5)));
  click(app.action_panel().btn_eject_all());
  ASSERT_TRUE(run_until([&] { return log_has("[INFO] 無可退出的卡片"); }));
  ASSERT_TRUE(app.wait_for_background_work(std::chrono::seconds(5)));
  std::lock_guard<std::mutex> lock(source.mutex);
  EXPECT_EQ(source.unmounted.size(), 3u);
}

// The disk that holds the working folder is no card: not listed, not given
// a serial, not ejected by "退出全部"; a working folder on a listed card is
// refused at Start.
TEST_F(CardListTest, TheBackupDiskIsNeverACardAndAFolderOnACardIsRefused) {
  auto& source = own_source<FolderCards>();
  const fs::path card = make_card("CARDA");
  const fs::path ssd = temp_ / "SSD";
  write_file(ssd / "Backup/20260212_raw/S/DCIM/100CANON/IMG_0001.CR3", "an earlier copy");
  source.add(ssd);
  source.add(card);
  App& app = start_app();
  app.config_panel().entry_work().set((ssd / "Backup").string() + " ");

  app._auto_refresh_sd();
  ASSERT_TRUE(run_until([&] { return !app.is_scanning() && app.sd_card_panel().rows().size() == 1; }));
  EXPECT_EQ(app.sd_card_panel().rows()[0]->mount_point, card.string());
  EXPECT_FALSE(fs::exists(ssd / "SN.txt"));

  click(app.action_panel().btn_eject_all());
  ASSERT_TRUE(run_until([&] { return log_has("[INFO] 正在退出 " + card.string() + "..."); }));
  ASSERT_TRUE(app.wait_for_background_work(std::chrono::seconds(5)));
  {
    std::lock_guard<std::mutex> lock(source.mutex);
    EXPECT_EQ(source.unmounted, std::vector<std::string>{card.string()});
  }

  app.config_panel().entry_work().set((card / "Backup").string());
  fs::create_directories(card / "Backup");
  auto dialog = answer_next_dialog("ok");
  click(app.action_panel().btn_start());
  ASSERT_TRUE(dialog->shown);
  EXPECT_EQ(dialog->title, "路徑錯誤");
  EXPECT_EQ(dialog->message, "工作目錄位於記憶卡 [Untitled] 上:\n" + (card / "Backup").string() +
                                 "\n\n備份會把記憶卡複製到它自己裡面。請選擇備份磁碟上的資料夾。");
  EXPECT_FALSE(app.in_running_state());

  // A folder not yet there on the card is refused before it is offered to be made.
  app.config_panel().entry_work().set((card / "New").string());
  auto refused = answer_next_dialog("ok");
  click(app.action_panel().btn_start());
  ASSERT_TRUE(refused->shown);
  EXPECT_EQ(refused->title, "路徑錯誤");
  EXPECT_FALSE(fs::exists(card / "New"));
  EXPECT_FALSE(app.in_running_state());
}

TEST_F(CardListTest, ASlowScanLeavesTheWindowFreeAndIsNeverDoubled) {
  static auto* slow = new GatedDiskSource;  // outlives a scan a failure would abandon
  use_source(slow);
  App& app = start_app();
  app._auto_refresh_sd();
  ASSERT_TRUE(run_until([&] { return slow->listings.load() == 1; }));
  EXPECT_TRUE(app.is_scanning());
  // The loop turns while the card is walked, and no second scan starts.
  int beats = 0;
  std::function<void()> beat = [&] {
    if (++beats < 10) interp().after(10, beat);
  };
  interp().after(10, beat);
  ASSERT_TRUE(run_until([&] { return beats >= 10; }, std::chrono::seconds(2)));
  app._auto_refresh_sd();
  EXPECT_FALSE(app._scan_sd());
  EXPECT_EQ(slow->listings.load(), 1);
  slow->open();
  ASSERT_TRUE(run_until([&] { return !app.is_scanning() && app.sd_card_panel().waiting_label(); }));
  // The first scan that finds no card logs nothing.
  for (const auto& line : log_lines()) EXPECT_EQ(line.find("偵測到 SD 卡變更"), std::string::npos) << line;
}

// Rows fill the lists, so the pointer is over a row's widgets when the
// user turns the wheel: the list under the pointer scrolls, and only it
// (X11 reports the wheel as buttons 4 and 5, macOS and Windows as
// <MouseWheel>).
TEST_F(CardListTest, TheWheelScrollsTheListUnderThePointer) {
  App& app = start_app();
  std::vector<SDCard> cards;
  for (int i = 0; i < 12; ++i)
    cards.push_back(card("/media/C" + std::to_string(i), "Internal", "USB (5 Gb/s)", "S" + std::to_string(i)));
  app.sd_card_panel().render_cards(cards);
  for (int i = 0; i < 12; ++i) app._handle_run_record(listed_record("T" + std::to_string(i), 10, 0));
  interp().call({"update"});
  tk::ScrollableFrame& card_list = app.sd_card_panel().scroll();
  tk::ScrollableFrame& task_list = app.task_panel().scroll();
  ASSERT_LT(card_list.view().second, 1.0);
  ASSERT_LT(task_list.view().second, 1.0);
  auto wheel = [&](const std::string& widget, const std::vector<tk::Obj>& event) {
    std::vector<tk::Obj> call{"event", "generate", widget};
    call.insert(call.end(), event.begin(), event.end());
    interp().call(call);
  };
  auto first_grandchild = [&](tk::ScrollableFrame& list) {
    const std::string row = interp().call_list({"winfo", "children", list.content().path()}).at(0);
    return interp().call_list({"winfo", "children", row}).at(0);
  };

  const std::string card_text = app.sd_card_panel().rows()[0]->bottom_text->path();
  wheel(card_text, {"<ButtonPress-5>"});
  EXPECT_GT(card_list.view().first, 0.0);
  EXPECT_DOUBLE_EQ(task_list.view().first, 0.0);
  wheel(card_text, {"<ButtonPress-4>"});
  EXPECT_DOUBLE_EQ(card_list.view().first, 0.0);

  const std::string task_part = first_grandchild(task_list);
  wheel(task_part, {"<MouseWheel>", "-delta", -120});
  EXPECT_GT(task_list.view().first, 0.0);
  EXPECT_DOUBLE_EQ(card_list.view().first, 0.0);
  wheel(task_part, {"<MouseWheel>", "-delta", 120});
  EXPECT_DOUBLE_EQ(task_list.view().first, 0.0);

  // Over the log, neither list moves.
  wheel(app.log_panel().log_textbox().text_path(), {"<ButtonPress-5>"});
  EXPECT_DOUBLE_EQ(card_list.view().first, 0.0);
  EXPECT_DOUBLE_EQ(task_list.view().first, 0.0);
}

}  // namespace
}  // namespace quorvel::testing
