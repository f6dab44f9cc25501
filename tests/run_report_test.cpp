// The run report: what the recorder makes of a card's transfers, the HTML
// page's escaping of names that come from cards, the JSON's validity for
// names that are not UTF-8, and where the files go.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report/report_files.h"
#include "report/report_html.h"
#include "report/report_json.h"
#include "report/report_recorder.h"
#include "test_support.h"
#include "utils/text_utils.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::logged;
using testing::TempDir;

// Stands in for the thumbnail lookup that report_html and write_run_report take. Returning nullopt
// means no picture for that file, so tests that look at text or at file names need no image data.
std::optional<std::string> no_thumbnail(const std::string&) { return std::nullopt; }

// Builds one entry of a CopyResult as a transfer would hand it over. The name is relative to the
// card's mount point, while card_selected gets full paths, so the recorder has to join the two to
// match them.
CopiedFile copied(const std::string& name, CopiedFile::State state, int64_t size,
                  const std::string& reason = "") {
  CopiedFile f;
  f.listed = name;
  // A copy lies in the destination after kCopied, kComplete and kKeptUnverified, so these get a
  // placed name. kFailed and kStopped leave nothing behind and get an empty one. A test may
  // overwrite placed afterwards when the copy was kept under another name.
  f.placed = state == CopiedFile::State::kCopied || state == CopiedFile::State::kComplete ||
                     state == CopiedFile::State::kKeptUnverified
                 ? name
                 : "";
  f.state = state;
  f.reason = reason;
  f.size = size;
  return f;
}

// One card's files, all selected, with what one transfer did to each:
// tallies and the card's end.
TEST(ReportRecorderTest, CountsEachFileByWhatItsTransferDid) {
  // The files really exist with 1000 bytes each, because card_selected gets bare paths. F.MP4
  // appears in no transfer, so the disk is the one place its share of the 6000 bytes expected
  // below can come from.
  TempDir dir;
  const fs::path card = dir / "CARD";
  for (const char* name : {"A.JPG", "B.JPG", "C.JPG", "D.JPG", "E.JPG", "F.MP4"})
    testing::write_bytes(card / name, 1000, name[0]);
  std::vector<std::string> photos, videos{(card / "F.MP4").string()};
  for (const char* name : {"A.JPG", "B.JPG", "C.JPG", "D.JPG", "E.JPG"})
    photos.push_back((card / name).string());

  // One row: what the photo transfer did to the five photos, how the run as a whole ended, and the
  // result the card should get from both.
  struct Case {
    const char* name;
    std::vector<CopiedFile> files;
    RunReport::Result run;
    std::string card_failure;  // what the run told of the card as a whole
    CardReport::Result expected;
  };
  using S = CopiedFile::State;
  // Five good photos, one of them (B.JPG) already complete at the destination. The card still
  // cannot count as done, since F.MP4 was selected too and no transfer touched it.
  const std::vector<CopiedFile> all_well{copied("A.JPG", S::kCopied, 1000),
                                         copied("B.JPG", S::kComplete, 1000),
                                         copied("C.JPG", S::kCopied, 1000), copied("D.JPG", S::kCopied, 1000),
                                         copied("E.JPG", S::kCopied, 1000)};
  // Mixes a failed copy and an unverified one with a stopped one. The run is given as stopped, yet
  // the card must come out as failed: a stop does not explain a checksum mismatch.
  const std::vector<CopiedFile> one_bad{
      copied("A.JPG", S::kCopied, 1000), copied("B.JPG", S::kComplete, 1000),
      copied("C.JPG", S::kFailed, 1000, "複本與卡片的校驗碼不符"), copied("D.JPG", S::kKeptUnverified, 1000),
      copied("E.JPG", S::kStopped, 1000)};
  // Nothing here but good copies and ones cut by the stop, so the card counts as stopped. The last
  // row reuses this list with a failure of the card as a whole, which must outweigh the stop.
  const std::vector<CopiedFile> cut{copied("A.JPG", S::kCopied, 1000), copied("B.JPG", S::kComplete, 1000),
                                    copied("C.JPG", S::kStopped, 1000), copied("D.JPG", S::kStopped, 1000),
                                    copied("E.JPG", S::kStopped, 1000)};
  for (const Case& c : {
           // The video's transfer never ran: no stop explains that.
           Case{"photos only", all_well, RunReport::Result::kFailed, {}, CardReport::Result::kFailed},
           Case{"stopped before the videos",
                all_well,
                RunReport::Result::kStopped,
                {},
                CardReport::Result::kStopped},
           Case{"failed files", one_bad, RunReport::Result::kStopped, {}, CardReport::Result::kFailed},
           Case{"cut by the stop", cut, RunReport::Result::kStopped, {}, CardReport::Result::kStopped},
           Case{"failed as a whole", cut, RunReport::Result::kStopped, "2 個檔案不在副檔名清單中",
                CardReport::Result::kFailed},
       }) {
    SCOPED_TRACE(c.name);
    // A fresh recorder for each row, since it gathers state across calls: selection first, then
    // the transfer, then the card's failure if any, its end, and finish, which turns it all into
    // the report.
    ReportRecorder recorder;
    recorder.card_selected(card.string(), "20260212", "SN1", {"/w/20260212_raw/SN1"}, photos, videos);
    CopyResult result;
    result.files = c.files;
    recorder.card_transfer(card.string(), "/w/20260212_raw/SN1", result);
    if (!c.card_failure.empty()) recorder.card_failed(card.string(), c.card_failure);
    recorder.card_ended(card.string(), 2.0);
    const RunReport report = recorder.finish(c.run, std::chrono::system_clock::now(), {}, {});
    // ASSERT rather than EXPECT, because the next line indexes the vector.
    ASSERT_EQ(report.cards.size(), 1u);
    const CardReport& r = report.cards[0];
    EXPECT_EQ(r.result, c.expected);
    EXPECT_EQ(selected(r).files, 6);
    EXPECT_EQ(selected(r).bytes, 6000);
    // The five states together must add up to the six selected files, so none is lost or counted
    // twice. For the row with failed files: A copied 1, B present 1, C and the unverified D failed
    // 2, E stopped 1, F not reached 1.
    int64_t accounted = 0;
    for (auto state : {ReportFile::State::kCopied, ReportFile::State::kPresent, ReportFile::State::kFailed,
                       ReportFile::State::kStopped, ReportFile::State::kNotReached})
      accounted += tally(r, state).files;
    EXPECT_EQ(accounted, 6);
    EXPECT_EQ(tally(r, ReportFile::State::kNotReached).files, 1);  // the video
  }
}

// Which card failed comes from the card itself: a run's failure text that
// starts with another card's name ("CAM (2) (…)" for CAM) fails only its own.
TEST(ReportRecorderTest, ACardIsKnownByItsMountPointNotByItsName) {
  ReportRecorder recorder;
  // Both cards share date, serial, file name and destination on purpose, so the mount point is all
  // that tells them apart. card_ended is not called; the results must come out right without it.
  for (const std::string mount_point : {"/media/CAM", "/media/CAM (2)"}) {
    recorder.card_selected(mount_point, "20260212", "SN", {}, {mount_point + "/A.JPG"}, {});
    CopyResult result;
    result.files = {copied("A.JPG", CopiedFile::State::kCopied, 10)};
    recorder.card_transfer(mount_point, "/w/20260212_raw/SN", result);
  }
  recorder.card_failed("/media/CAM (2)", "1 個檔案不在副檔名清單中");
  // The run's failure text starts with "CAM", the first card's folder name. Matching that text by
  // prefix would fail both cards, whereas card_failed above named the second by its full mount
  // point.
  const RunReport report = recorder.finish(RunReport::Result::kFailed, std::chrono::system_clock::now(),
                                           {"CAM (2) (1 個檔案不在副檔名清單中)"}, {});
  ASSERT_EQ(report.cards.size(), 2u);
  EXPECT_EQ(report.cards[0].result, CardReport::Result::kDone);
  EXPECT_EQ(report.cards[1].result, CardReport::Result::kFailed);
  // The reason shows once, as given to card_failed; the run's longer text about the same card is
  // not added as a second problem.
  EXPECT_EQ(report.cards[1].problems, std::vector<std::string>{"1 個檔案不在副檔名清單中"});
}

TEST(ReportRecorderTest, FailedFilesKeepTheirReasonAndCopiesFollowTheResort) {
  ReportRecorder recorder;
  recorder.card_selected("/media/C", "20260212", "SN", {"/w/20260212_raw/SN", "/w/20260212_Video/SN"},
                         {"/media/C/DCIM/A.JPG", "/media/C/DCIM/B.JPG"}, {});
  CopyResult result;
  result.files = {copied("DCIM/A.JPG", CopiedFile::State::kCopied, 10),
                  copied("DCIM/B.JPG", CopiedFile::State::kKeptUnverified, 10)};
  // An unverified copy is kept under a different name than the card's file, so placed and listed
  // differ here.
  result.files[1].placed = "DCIM/B.JPG.unverified";
  recorder.card_transfer("/media/C", "/w/20260212_raw/SN", result);
  // The last argument pairs the path where a copy was first put with the path it has now. The
  // recorder forms the first from destination and placed name: /w/20260212_raw/SN plus DCIM/A.JPG,
  // which matches the key and is replaced by the 20260101 path.
  const RunReport report =
      recorder.finish(RunReport::Result::kFailed, std::chrono::system_clock::now(), {},
                      {{"/w/20260212_raw/SN/DCIM/A.JPG", "/w/20260101_raw/SN/DCIM/A.JPG"}});
  const CardReport& card = report.cards.at(0);
  EXPECT_EQ(card.files[0].copy, "/w/20260101_raw/SN/DCIM/A.JPG");
  EXPECT_EQ(card.files[0].size, 10);
  EXPECT_EQ(card.files[1].state, ReportFile::State::kFailed);
  // The reason has to name the unverified file so that a reader can find it, while copy stays
  // empty so that it does not pass for a backup.
  EXPECT_NE(card.files[1].reason.find("DCIM/B.JPG.unverified"), std::string::npos);
  EXPECT_TRUE(card.files[1].copy.empty());
  // Where the card's copies are now, not where they were first put.
  EXPECT_EQ(card.folders, std::vector<std::string>{"/w/20260101_raw/SN"});
}

// A stopped run whose card has a failed copy, a copy cut by the stop and a
// file no transfer reached: each is named in the problems box, before the
// cards, with its state and reason, and counted there and in the JSON.
TEST(ReportHtmlTest, EveryFileNotBackedUpIsNamedFirst) {
  ReportRecorder recorder;
  recorder.card_selected("/media/C", "20260212", "SN", {},
                         {"/media/C/A.JPG", "/media/C/B.CR3", "/media/C/C.CR3"}, {"/media/C/D.MP4"});
  CopyResult result;
  result.files = {copied("A.JPG", CopiedFile::State::kCopied, 10),
                  copied("B.CR3", CopiedFile::State::kFailed, 20, "複本與卡片的校驗碼不符"),
                  copied("C.CR3", CopiedFile::State::kStopped, 30)};
  recorder.card_transfer("/media/C", "/w/20260212_raw/SN", result);
  RunReport report = recorder.finish(RunReport::Result::kStopped, std::chrono::system_clock::now(), {}, {});
  // These paths do not exist on disk, so the size is set by hand. Photos come before videos in
  // files, which puts D.MP4 at index 3 after the three photos.
  report.cards[0].files[3].size = 40;  // the video's size, as the scan read it

  const std::string page = report_html(report, no_thumbnail);
  // The slice from the box's heading to the cards' heading is what the next checks search, so a
  // name that appears further down the page does not satisfy them.
  const size_t box = page.find("需要注意"), overview = page.find("<h2>卡片</h2>");
  ASSERT_NE(box, std::string::npos);
  const std::string problems = page.substr(box, overview - box);
  EXPECT_NE(problems.find("已手動停止"), std::string::npos);
  EXPECT_NE(problems.find("3 個檔案未完成備份"), std::string::npos);
  for (const char* name : {"B.CR3", "C.CR3", "D.MP4", "複本與卡片的校驗碼不符", "備份已停止，複製未完成",
                           "備份已停止，未開始複製"})
    EXPECT_NE(problems.find(name), std::string::npos) << name;
  // The file that was copied well must stay out of the box, or the list would no longer show what
  // needs attention.
  EXPECT_EQ(problems.find("A.JPG"), std::string::npos);
  EXPECT_NE(page.find("<th>未複製</th>"), std::string::npos);  // in the cards' overview

  const auto j = nlohmann::json::parse(report_json(report));
  // The bytes are those of the three files without a good copy: 20 for B.CR3, 30 for C.CR3 and 40
  // for D.MP4, the size set above.
  EXPECT_EQ(j["not_backed_up"], nlohmann::json({{"files", 3}, {"bytes", 90}}));
  const auto& left = j["cards"][0]["not_backed_up"];
  EXPECT_EQ(left["files"], 3);
  ASSERT_EQ(left["list"].size(), 3u);
  // Compares the whole object, so a field added to these entries breaks this check, not just a
  // changed value.
  EXPECT_EQ(left["list"][0], nlohmann::json({{"name", "B.CR3"}, {"state", "failed"}, {"reason", "複本與卡片的校驗碼不符"}}));
  EXPECT_EQ(left["list"][1]["state"], "stopped");
  EXPECT_EQ(left["list"][2]["name"], "D.MP4");
  EXPECT_EQ(left["list"][2]["state"], "not_reached");
  // Here failed means B.CR3 alone, while not_backed_up also counts the stopped and the unreached
  // file.
  EXPECT_EQ(j["cards"][0]["failed"]["files"], 1);  // the earlier fields stay as they were
}

// A stopped run with nothing left behind still says, first, that it was stopped.
TEST(ReportHtmlTest, AStoppedRunHasTheProblemsBox) {
  // The report has no cards and no failures, so the run's result alone decides whether the box
  // appears. The same report marked kDone must have no such heading.
  RunReport report;
  report.result = RunReport::Result::kStopped;
  const std::string page = report_html(report, no_thumbnail);
  EXPECT_NE(page.find("需要注意"), std::string::npos);
  report.result = RunReport::Result::kDone;
  EXPECT_EQ(report_html(report, no_thumbnail).find("需要注意"), std::string::npos);
}

// A legal Linux file name, as it holds no slash. Shown unescaped, it would become an image element
// that runs its handler.
const std::string kHostile = "<img src=x onerror=alert(1)>.JPG";
// The same name after escaping: the angle brackets become entities and the rest stays as it is.
const std::string kHostileShown = "&lt;img src=x onerror=alert(1)&gt;.JPG";

// Puts markup into the text fields a report carries, mostly with a different tag per field, so
// that a tag found raw in the page points to where it came from. Tests change single fields of the
// returned copy.
RunReport hostile_report() {
  RunReport report;
  report.version = "1.6.4";
  // The quote and bracket at the front would close an attribute before the script tag opens, so
  // this covers more than plain text between tags.
  report.settings.working_folder = "/w/\"><script>alert(2)</script>";
  report.settings.nas_folder = "/nas/<b>";
  report.settings.target_folder_structure = "{日期}<i>";
  report.result = RunReport::Result::kFailed;
  report.failures = {kHostile};
  report.errors = {"卡片 " + kHostile + " 備份失敗"};
  report.warnings = {"<marquee>" + kHostile};
  CardReport card;
  card.volume_name = kHostile;
  card.serial = "'onmouseover='alert(3)";
  card.port = "<u>port</u>";
  card.link = "<u>link</u>";
  card.mount_point = "/media/" + kHostile;
  card.task_id = kHostile;
  card.folders = {"/w/" + kHostile};
  card.manifest = "/w/checksums/" + kHostile;
  // With a thumbnail on offer for any path, one picture is expected from these three: the second
  // failed and has no copy, and the third differs from the first in its last flag, which is true.
  card.files = {{kHostile, "/w/copy/" + kHostile, 100, ReportFile::State::kCopied, "", false},
                {"DCIM/" + kHostile, "", 100, ReportFile::State::kFailed, "<b>" + kHostile, false},
                {"M<v>.MP4", "/w/v.MP4", 100, ReportFile::State::kCopied, "", true}};
  card.result = CardReport::Result::kFailed;
  report.cards = {card};
  report.nas = {{"<d>", 1, NasReport::Result::kFailed}};
  return report;
}

TEST(ReportHtmlTest, NamesFromCardsShowAsText) {
  const std::string page = report_html(
      hostile_report(), [](const std::string&) { return std::optional<std::string>("\xff\xd8jpeg"); });
  // None of these may appear raw, which also means the page's own markup must not use the short
  // tags listed. The image entry includes src=x because the page's own thumbnails begin with the
  // same element name.
  for (const char* raw :
       {"<img src=x", "<script", "<marquee", "<b>", "<i>", "<u>", "<v>", "<d>", "'onmouseover='"})
    EXPECT_EQ(page.find(raw), std::string::npos) << raw;
  EXPECT_NE(page.find(kHostileShown), std::string::npos);
  EXPECT_NE(page.find("&#39;onmouseover=&#39;alert(3)"), std::string::npos);
  // The only pictures are our own embedded thumbnails, the only markup ours.
  size_t images = 0;
  // Visits every image element in the page. The ten characters compared are the page's own
  // opening, with alt first, which an image from a card's name would not match.
  for (size_t at = page.find("<img"); at != std::string::npos; at = page.find("<img", at + 1)) {
    EXPECT_EQ(page.compare(at, 10, "<img alt=\""), 0);
    ++images;
  }
  EXPECT_EQ(images, 1u);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // With no web address in src or href, the page can be opened offline and fetches nothing.
  EXPECT_EQ(page.find("src=\"http"), std::string::npos);
  EXPECT_EQ(page.find("href=\"http"), std::string::npos);
}

// The port reads as the window's card list shows it, not as the lookup's id.
TEST(ReportHtmlTest, PortsReadInTheWindowsLanguage) {
  for (const auto& [id, shown] : std::vector<std::pair<std::string, std::string>>{
           {"Internal", "內建"}, {"Unknown", "不明"}, {"223-L0", "223-L0"}}) {
    RunReport report = hostile_report();
    report.cards[0].port = id;
    const std::string page = report_html(report, no_thumbnail);
    EXPECT_NE(page.find(shown), std::string::npos) << id;
    // For a translated port the raw id must be absent from the whole page, so hostile_report's
    // other fields must not contain "Internal" or "Unknown". An id without a translation, such as
    // 223-L0, passes through unchanged.
    if (id != shown) EXPECT_EQ(page.find(id), std::string::npos) << id;
  }
}

TEST(ReportHtmlTest, NamesThatAreNotUtf8StayValidText) {
  RunReport report = hostile_report();
  // Neither 0xFF nor 0xFE can occur in UTF-8, so each is replaced on its own, giving the two
  // replacement characters expected in the JSON.
  report.cards[0].volume_name = "CARD\xff\xfe";
  // 0xC3 opens a two-byte character but 0x28 is a plain "(" and cannot continue it. So 0xC3 alone
  // is replaced and the bracket survives.
  report.cards[0].files[0].name = "DCIM/\xc3\x28IMG.JPG";
  const std::string page = report_html(report, no_thumbnail);
  EXPECT_TRUE(is_valid_utf8(page));
  EXPECT_NE(page.find("CARD\xEF\xBF\xBD"), std::string::npos);

  // The parser throws on invalid UTF-8, so getting past this line already shows that the JSON is
  // well formed.
  const auto parsed = nlohmann::json::parse(report_json(report));
  EXPECT_EQ(parsed["cards"][0]["volume_name"], "CARD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(parsed["cards"][0]["files"][0]["name"], "DCIM/\xEF\xBF\xBD(IMG.JPG");
  EXPECT_EQ(parsed["cards"][0]["files"][1]["name"], "DCIM/" + kHostile);  // JSON keeps the text as it is
  // The bytes themselves, for scripts, beside a name that is not UTF-8 only.
  const auto& first = parsed["cards"][0]["files"][0];
  // The name's bytes in hex, two digits each: 44 43 49 4d 2f is "DCIM/", then the stray c3, 28 for
  // the bracket, and "IMG.JPG". The replaced text could not lead a script back to the file.
  EXPECT_EQ(first["name_bytes"], "4443494d2fc328494d472e4a5047");
  EXPECT_FALSE(first.contains("copy_bytes"));
  EXPECT_FALSE(parsed["cards"][0]["files"][1].contains("name_bytes"));
  // A path gets its own bytes field once it stops being valid UTF-8, independently of the name.
  report.cards[0].files[0].copy = "/w/\xff.JPG";
  EXPECT_EQ(nlohmann::json::parse(report_json(report))["cards"][0]["files"][0]["copy_bytes"], "2f772fff2e4a5047");
}

TEST(ReportHtmlTest, ALargeCardShowsAFewHundredTilesThenACount) {
  RunReport report;
  CardReport card;
  for (size_t i = 0; i < kSheetLimit + 25; ++i)
    card.files.push_back({"P" + std::to_string(i) + ".JPG", "/w/P" + std::to_string(i), 1,
                          ReportFile::State::kCopied, "", false});
  report.cards = {card};
  // Counts how often the page asks for a thumbnail. It must stop at the limit, so that a large
  // card costs no lookups for files without a tile; the 25 files beyond it turn into the count in
  // the text.
  size_t asked = 0;
  const std::string page = report_html(report, [&](const std::string&) {
    ++asked;
    return std::optional<std::string>("x");
  });
  EXPECT_EQ(asked, kSheetLimit);
  EXPECT_NE(page.find("另有 25 個已備份的檔案未顯示縮圖"), std::string::npos);
}

// Covers the three padding cases (one byte left over gives two signs, two give one, three give
// none) and a second group. The last row has bytes above 0x7F, which go wrong if char is taken as
// signed: ff fe fd splits into 63, 63, 59, 61, which is "//79".
TEST(ReportHtmlTest, Base64) {
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{{"", ""},
                                                                                {"f", "Zg=="},
                                                                                {"fo", "Zm8="},
                                                                                {"foo", "Zm9v"},
                                                                                {"foob", "Zm9vYg=="},
                                                                                {"\xff\xfe\xfd", "//79"}})
    EXPECT_EQ(base64(in), out) << in;
}

TEST(ReportFilesTest, BothFilesBesideEachOtherAndNeverOverAnEarlierReport) {
  TempDir dir;
  RunReport report;
  // Both reports share this start time, and the file names derive from it, so the second write is
  // bound to meet the first one's names and must move on to "_2" for page and JSON alike.
  report.started = std::chrono::system_clock::now();
  report.ended = report.started;
  // Throws away records left by earlier tests, so that the log checks see this test's own.
  testing::drain_bus();
  const auto first = write_run_report(report, dir.path().string(), no_thumbnail);
  const auto second = write_run_report(report, dir.path().string(), no_thumbnail);
  ASSERT_TRUE(first && second);
  const std::string stamp = local_stamp(report.started);
  EXPECT_EQ(*first, (dir / "reports" / (stamp + ".html")).string());
  EXPECT_EQ(*second, (dir / "reports" / (stamp + "_2.html")).string());
  EXPECT_TRUE(fs::exists(dir / "reports" / (stamp + ".json")));
  EXPECT_TRUE(fs::exists(dir / "reports" / (stamp + "_2.json")));
  EXPECT_EQ(testing::hidden_entries(dir / "reports"), std::vector<std::string>{});  // no temporary file left
  EXPECT_TRUE(logged(testing::take_log_records(), "INFO", "已寫入備份報告: " + *first));

  // A folder name that is not UTF-8 shows its bad bytes replaced, visibly.
  const fs::path odd = dir / "W\xff";
  ASSERT_TRUE(write_run_report(report, odd.string(), no_thumbnail));
  EXPECT_TRUE(logged(testing::take_log_records(), "INFO", (dir / "W\xEF\xBF\xBD/reports/").string()));
}

// Why the report could not be written, in Chinese; the system's words at DEBUG only.
TEST(ReportFilesTest, AReportThatCannotBeWrittenIsAWarning) {
  TempDir dir;
  // A plain file where the folder should be makes creation fail even for root, which a read-only
  // folder would not.
  testing::write_file(dir / "reports", "a file where the folder would go");
  testing::drain_bus();
  EXPECT_FALSE(write_run_report(RunReport{}, dir.path().string(), no_thumbnail));
  const auto records = testing::take_log_records();
  EXPECT_TRUE(logged(records, "WARNING", "無法寫入備份報告: 無法建立資料夾 (" + (dir / "reports").string() + ")"));
  EXPECT_TRUE(logged(records, "DEBUG", "Not a directory"));
  // The library's exception text starts with "filesystem error"; it may go to DEBUG, but a warning
  // must not carry it.
  for (const auto& record : records) {
    if (record.level == "WARNING") {
      EXPECT_EQ(record.message.find("filesystem error"), std::string::npos);
    }
  }
}

// A disk that fills up while the report is written: neither file, no
// temporary file, and the cause in Chinese. The JSON fits, its page does not.
TEST(ReportFilesTest, AFullDiskLeavesNoJsonWithoutItsPage) {
  // The test mounts a file system of its own, which needs root.
  QUORVEL_REQUIRE_ROOT_FOR_MOUNTS();
  TempDir dir;
  const fs::path small = dir / "small";
  // Declared after dir, so it is destroyed before the directory that contains it.
  testing::SmallTmpfs tmpfs(small, "16k");
  // Made in advance so that the disk fills up while the files are written, not while the folder is
  // created.
  fs::create_directories(small / "reports");
  RunReport report;
  report.started = report.ended = std::chrono::system_clock::now();
  CardReport card;
  card.files = {{"A.JPG", "/w/A.JPG", 1, ReportFile::State::kCopied, "", false}};
  report.cards = {card};
  testing::drain_bus();
  // 24 KiB of thumbnail grow to 32 KiB in Base64, twice what the 16 KiB disk holds, while the JSON
  // for a single file is small.
  EXPECT_FALSE(write_run_report(report, small.string(), [](const std::string&) {
    return std::optional<std::string>(std::string(24 << 10, 'x'));  // the page needs room the disk lacks
  }));
  EXPECT_EQ(testing::hidden_entries(small / "reports"), std::vector<std::string>{});
  // Stricter than the check for hidden files: a JSON already written must be gone too, since the
  // two are kept as a pair or not at all.
  EXPECT_TRUE(fs::is_empty(small / "reports"));
  const auto records = testing::take_log_records();
  EXPECT_TRUE(logged(records, "WARNING", "無法寫入備份報告: 目標磁碟空間不足"));
  EXPECT_TRUE(logged(records, "DEBUG", "No space left on device"));
}

}  // namespace
}  // namespace quorvel
