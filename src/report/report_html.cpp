/*
 * Builds the report page as one string, with the style text and the thumbnails embedded in it.
 * report_html joins the sections in reading order: the head, the problems, the card table,
 * settings, NAS, warnings, then one detail section per card. The builders hand each other finished
 * markup as Html, which is a plain std::string, so the compiler cannot tell it from raw text: text
 * from the report must pass through esc exactly once before it is joined. sheet_photos lists ahead
 * of time the photos the contact sheets will ask for, so its selection has to stay in step with
 * contact_sheet.
 */
#include "report/report_html.h"

#include <chrono>

#include "core/free_space.h"
#include "report/report_style.h"
#include "utils/hardware_manager.h"
#include "utils/text_utils.h"

namespace quorvel {

// Repairs the encoding first, as file names can hold arbitrary bytes, then replaces the characters
// that could open a tag or end a quoted attribute, so the result fits both places. Going byte by
// byte is enough because the bytes of a multi-byte UTF-8 character are never ASCII. Escaping twice
// shows: the second pass escapes the ampersands of the first.
std::string html_escape(std::string_view text) {
  const std::string valid = to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size() + 16);
  for (char c : valid) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Reads three bytes as one 24-bit number and writes it as four 6-bit digits: "Man" (77, 97, 110)
// splits into 19, 22, 5, 46 and gives "TWFu".
std::string base64(std::string_view bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to uint8_t matter where char is signed: a byte of 0x80 or more would otherwise
    // become negative and overwrite the bits of its neighbours.
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kDigits[(n >> shift) & 63];
  }
  // One or two bytes are left over, filled up with zero bits and padded to four characters: "M"
  // gives "TQ==", "Ma" gives "TWE=".
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (two ? uint8_t(bytes[i + 1]) << 8 : 0);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += two ? kDigits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

namespace {

using Html = std::string;

Html esc(std::string_view text) { return html_escape(text); }

// Escapes the label only; the value goes in as markup, so the caller escapes any text within it.
Html row(const std::string& label, const Html& value) {
  return "<tr><th>" + esc(label) + "</th><td>" + value + "</td></tr>";
}

Html tally_text(const Tally& t) { return std::to_string(t.files) + " 個 · " + esc(human_bytes(t.bytes)); }

// Files no transfer finished: stopped or never reached.
Tally unfinished(const CardReport& card) {
  const Tally stopped = tally(card, ReportFile::State::kStopped);
  const Tally unreached = tally(card, ReportFile::State::kNotReached);
  return {stopped.files + unreached.files, stopped.bytes + unreached.bytes};
}

// The names are classes for the style sheet. A result that is neither done nor stopped falls to
// "bad", so a value added later would show as a failure.
const char* result_class(RunReport::Result r) {
  return r == RunReport::Result::kDone ? "ok" : r == RunReport::Result::kStopped ? "stop" : "bad";
}
const char* result_class(CardReport::Result r) {
  return r == CardReport::Result::kDone ? "ok" : r == CardReport::Result::kStopped ? "stop" : "bad";
}
// The fallback differs from the two above: only kFailed is "bad", and the remaining results share
// the look of a stop.
const char* result_class(NasReport::Result r) {
  return r == NasReport::Result::kDone ? "ok" : r == NasReport::Result::kFailed ? "bad" : "stop";
}

// Gives finished markup, so callers must not escape it again. A card without a volume name is
// shown by its task id.
Html card_title(const CardReport& card) {
  return esc(card.volume_name.empty() ? card.task_id : card.volume_name) + " <span class=\"serial\">" +
         esc(card.serial) + "</span>";
}

// The links in the problems and in the card table and the id of the detail section all come from
// here, so each must pass the card's index in report.cards. Index 0 gives card-1.
Html card_anchor(size_t index) { return "card-" + std::to_string(index + 1); }

// At most kLinesShown lines; the JSON keeps them all.
Html list_of(const std::vector<std::string>& lines) {
  constexpr size_t kLinesShown = 200;
  Html out = "<ul>";
  for (size_t i = 0; i < lines.size() && i < kLinesShown; ++i) out += "<li>" + esc(lines[i]) + "</li>";
  out += "</ul>";
  // With 203 lines, 200 are listed and this reports the other 3.
  if (lines.size() > kLinesShown)
    out += "<p>另有 " + std::to_string(lines.size() - kLinesShown) + " 行未列出。</p>";
  return out;
}

Html head(const RunReport& report) {
  const double seconds = std::chrono::duration<double>(report.ended - report.started).count();
  Html out = "<header><h1>備份報告</h1><div class=\"result " + std::string(result_class(report.result)) +
             "\">" + esc(result_text(report.result)) + "</div><table class=\"facts\">";
  out += row("開始", esc(local_time_text(report.started)));
  out += row("結束", esc(local_time_text(report.ended)));
  out += row("耗時", esc(duration_text(seconds)));
  out += row("工作目錄", "<code>" + esc(report.settings.working_folder) + "</code>");
  return out + "</table></header>";
}

// One card's files that are not safely in the target, each with why.
Html files_not_backed_up(const CardReport& card, size_t index) {
  const Tally left = not_backed_up(card);
  // A card can have problems while no file is outstanding; it then gets the general failure
  // heading and its problems, but no table.
  if (left.files == 0 && card.problems.empty()) return "";
  Html out = "<h3><a href=\"#" + card_anchor(index) + "\">" + card_title(card) + "</a>：" +
             (left.files == 0 ? Html("備份失敗")
                              : std::to_string(left.files) + " 個檔案未完成備份 (" + esc(human_bytes(left.bytes)) + ")") +
             "</h3>";
  for (const std::string& why : card.problems) out += "<p>" + esc(why) + "</p>";
  if (left.files == 0) return out;
  out += "<table class=\"list\"><tr><th>檔案</th><th>大小</th><th>狀態</th><th>原因</th></tr>";
  size_t shown = 0;
  for (const ReportFile& file : card.files) {
    if (backed_up(file.state)) continue;
    // The count is compared before it is raised, so exactly kFailedListLimit rows are written
    // before the loop ends. The remainder below therefore comes from the tally, not from this
    // counter.
    if (shown++ == kFailedListLimit) break;
    out += "<tr><td><code>" + esc(file.name) + "</code></td><td>" + esc(human_bytes(file.size)) + "</td><td>" +
           esc(state_text(file.state)) + "</td><td>" + esc(file.reason) + "</td></tr>";
  }
  out += "</table>";
  if (left.files > static_cast<int64_t>(kFailedListLimit))
    out += "<p>另有 " + std::to_string(left.files - kFailedListLimit) + " 個未完成備份的檔案未列出。</p>";
  return out;
}

// Everything that went wrong, before anything else: every selected file
// that is not safely in the target is named here.
Html problems(const RunReport& report) {
  Tally left;
  for (const CardReport& card : report.cards) {
    const Tally t = not_backed_up(card);
    left.files += t.files;
    left.bytes += t.bytes;
  }
  // The result alone does not decide: a run marked done still gets the section if it has failures,
  // errors or files left over. Only when all four checks are clear is it left out.
  if (report.result == RunReport::Result::kDone && report.failures.empty() && report.errors.empty() &&
      left.files == 0)
    return "";
  Html out = "<section class=\"problems\"><h2>需要注意</h2>";
  if (report.result == RunReport::Result::kStopped) out += "<p><strong>備份已手動停止。</strong></p>";
  if (left.files > 0)
    out += "<p><strong>未完成備份的檔案：</strong>" + tally_text(left) + "</p>";
  if (!report.failures.empty()) {
    Html names;
    for (const std::string& f : report.failures) names += (names.empty() ? "" : "、") + esc(f);
    out += "<p><strong>未成功的項目：</strong>" + names + "</p>";
  }
  if (!report.errors.empty()) out += list_of(report.errors);
  for (size_t i = 0; i < report.cards.size(); ++i) out += files_not_backed_up(report.cards[i], i);
  return out + "</section>";
}

Html cards_overview(const RunReport& report) {
  Html out =
      "<section><h2>卡片</h2><table class=\"list\"><tr><th>卡片</th><th>結果</th><th>選取</th><th>已複製</th>"
      "<th>已存在</th><th>失敗</th><th>未複製</th><th>時間</th><th>平均速度</th></tr>";
  for (size_t i = 0; i < report.cards.size(); ++i) {
    const CardReport& card = report.cards[i];
    out += "<tr><td><a href=\"#" + card_anchor(i) + "\">" + card_title(card) + "</a></td><td class=\"" +
           result_class(card.result) + "\">" + esc(result_text(card.result)) + "</td><td>" +
           tally_text(selected(card)) + "</td><td>" + tally_text(tally(card, ReportFile::State::kCopied)) +
           "</td><td>" + tally_text(tally(card, ReportFile::State::kPresent)) + "</td><td>" +
           tally_text(tally(card, ReportFile::State::kFailed)) + "</td><td>" + tally_text(unfinished(card)) +
           "</td><td>" + esc(card.transferred ? duration_text(card.seconds) : "—") + "</td><td>" +
           esc(card.seconds > 0 ? human_bytes(static_cast<int64_t>(average_speed(card))) + "/s" : "—") +
           "</td></tr>";
  }
  // The colspan equals the number of header cells above; a new column has to change both.
  if (report.cards.empty()) out += "<tr><td colspan=\"9\">此次備份沒有卡片。</td></tr>";
  return out + "</table></section>";
}

Html on_off(bool on) { return on ? "開啟" : "關閉"; }

Html settings(const RunSettings& s) {
  Html out = "<section><h2>設定</h2><table class=\"facts\">";
  out += row("資料夾命名", "<code>" + esc(s.target_folder_structure) + "</code>");
  // The algorithm is named only when verification is on, so a stored but unused choice does not
  // look active.
  out += row("校驗", s.enable_checksum ? "開啟 (" + esc(s.checksum_algo) + ")" : "關閉");
  out += row("依 EXIF 日期整理", on_off(s.organize_by_exif));
  out += row("DNG 轉換", on_off(s.convert_dng));
  out += row("NAS 路徑", s.nas_folder.empty() ? "未設定" : "<code>" + esc(s.nas_folder) + "</code>");
  out += row("磁碟保護", on_off(s.copy_guard_enabled));
  out += row("完成後退出卡片", on_off(s.auto_eject));
  return out + "</table></section>";
}

Html nas(const RunReport& report) {
  if (report.nas.empty()) return "";
  Html out =
      "<section><h2>NAS 備份</h2><table class=\"list\"><tr><th>日期</th><th>檔案</th><th>結果</th></tr>";
  for (const NasReport& n : report.nas) {
    out += "<tr><td>" + esc(n.date) + "</td><td>" + std::to_string(n.files) + "</td><td class=\"" +
           result_class(n.result) + "\">" + esc(result_text(n.result)) + "</td></tr>";
  }
  return out + "</table></section>";
}

Html warnings(const RunReport& report) {
  if (report.warnings.empty()) return "";
  return "<section><h2>警告</h2>" + list_of(report.warnings) + "</section>";
}

// A tile's caption: the file's own name; its path on the card on hover.
Html caption(const ReportFile& file, const std::string& more = "") {
  // Cut before escaping, on the raw name: "DCIM/100/A.JPG" is shown as "A.JPG", and a name without
  // a slash stays whole. The text in `more` is added as markup, so callers escape it themselves.
  const size_t slash = file.name.rfind('/');
  const std::string base = slash == std::string::npos ? file.name : file.name.substr(slash + 1);
  return "<figcaption title=\"" + esc(file.name) + "\">" + esc(base) + more + "</figcaption>";
}

Html plain_tile(const ReportFile& file, const char* kind) {
  return "<figure class=\"tile\"><div class=\"pic plain\">" + std::string(kind) + "</div>" +
         caption(file, "<br>" + esc(human_bytes(file.size))) + "</figure>";
}

// The picture is made from the copy in file.copy, not from file.name, and a video never reaches
// the thumbnail maker. When the maker gives nothing, the file keeps its place as a plain tile, so
// a failed preview does not hide a backed-up file.
Html tile(const ReportFile& file, const ThumbnailMaker& thumbnail) {
  if (file.video) return plain_tile(file, "影片");
  const std::optional<std::string> jpeg = thumbnail(file.copy);
  if (!jpeg) return plain_tile(file, "無預覽");
  return "<figure class=\"tile\"><div class=\"pic\"><img alt=\"" + esc(file.name) +
         "\" src=\"data:image/jpeg;base64," + base64(*jpeg) + "\"></div>" + caption(file) + "</figure>";
}

Html contact_sheet(const CardReport& card, const ThumbnailMaker& thumbnail) {
  Html out = "<div class=\"sheet\">";
  size_t shown = 0, left = 0;
  for (const ReportFile& file : card.files) {
    // Files without a copy are passed over before the limit is looked at, so they use up no tile
    // and are not in the count of those left out.
    if (file.copy.empty()) continue;
    if (shown == kSheetLimit) {
      // The loop runs on past the limit just to count what is not shown; breaking here would lose
      // the closing note.
      ++left;
      continue;
    }
    out += tile(file, thumbnail);
    ++shown;
  }
  out += "</div>";
  if (shown == 0) return "<p>沒有已備份的檔案可顯示。</p>";
  if (left > 0) out += "<p>另有 " + std::to_string(left) + " 個已備份的檔案未顯示縮圖。</p>";
  return out;
}

Html card_detail(const CardReport& card, size_t index, const ThumbnailMaker& thumbnail) {
  Html out = "<section class=\"card\" id=\"" + card_anchor(index) + "\"><h2>" + card_title(card) +
             " <span class=\"result small " + result_class(card.result) + "\">" +
             esc(result_text(card.result)) + "</span></h2><table class=\"facts\">";
  out += row("卡片名稱", esc(card.volume_name));
  out += row("序號", "<code>" + esc(card.serial) + "</code>");
  out += row("掛載位置", "<code>" + esc(card.mount_point) + "</code>");
  out += row("連接埠", esc(HardwareManager::port_text(card.port)));
  out += row("連線", esc(card.link.empty() ? "未知" : card.link));
  out += row("日期", esc(card.date));
  if (!card.problems.empty()) {
    // Each problem is escaped by itself because the line breaks between them are markup and must
    // stay so; the folders below are joined the same way.
    Html why;
    for (const std::string& p : card.problems) why += esc(p) + "<br>";
    out += row("問題", why);
  }
  out += row("選取", tally_text(selected(card)));
  out += row("已複製", tally_text(tally(card, ReportFile::State::kCopied)));
  out += row("已存在", tally_text(tally(card, ReportFile::State::kPresent)));
  out += row("失敗", tally_text(tally(card, ReportFile::State::kFailed)));
  // Shown only when there is something to report, unlike the failed row, which stays even at zero.
  if (unfinished(card).files > 0) out += row("未複製", tally_text(unfinished(card)));
  out += row("時間", esc(card.transferred ? duration_text(card.seconds) : "—"));
  out += row("平均速度",
             esc(card.seconds > 0 ? human_bytes(static_cast<int64_t>(average_speed(card))) + "/s" : "—"));
  Html folders;
  for (const std::string& f : card.folders) folders += "<code>" + esc(f) + "</code><br>";
  out += row("資料夾", folders.empty() ? Html("無") : folders);
  out += row("校驗清單", card.manifest.empty() ? "無" : "<code>" + esc(card.manifest) + "</code>");
  out += "</table><h3>縮圖</h3>" + contact_sheet(card, thumbnail);
  return out + "</section>";
}

}  // namespace

// Makes the same choice as contact_sheet, so that thumbnails can be prepared before the page is
// built. A photo the sheet wants but this list lacks would appear without a preview when
// write_run_report_made_ahead looks it up; one listed needlessly costs time from its budget.
std::vector<std::string> sheet_photos(const RunReport& report) {
  std::vector<std::string> photos;
  for (const CardReport& card : report.cards) {
    size_t shown = 0;
    for (const ReportFile& file : card.files) {
      if (file.copy.empty()) continue;
      // Counted before the video test, since a video takes up a tile too: with 3 videos among the
      // first kSheetLimit copies, the list gets kSheetLimit - 3 photos for that card.
      if (shown++ == kSheetLimit) break;
      if (!file.video) photos.push_back(file.copy);
    }
  }
  return photos;
}

// The thumbnail maker is called while the page is being put together, card by card, so a slow
// maker holds up the whole page. The declared UTF-8 charset holds for names from the report
// because html_escape repairs their encoding.
std::string report_html(const RunReport& report, const ThumbnailMaker& thumbnail) {
  Html out =
      "<!DOCTYPE html>\n<html lang=\"zh-Hant\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>備份報告 " +
      esc(local_time_text(report.started)) + "</title><style>" + std::string(kReportStyle) +
      "</style></head><body>\n";
  out += head(report) + "\n" + problems(report) + "\n" + cards_overview(report) + "\n" +
         settings(report.settings) + "\n" + nas(report) + "\n" + warnings(report) + "\n";
  // The details follow the order of report.cards, and the index passed here is what makes the
  // links from the sections above land on the right card.
  for (size_t i = 0; i < report.cards.size(); ++i) out += card_detail(report.cards[i], i, thumbnail) + "\n";
  out += "<footer>Quorvel " + esc(report.version) + " · " + esc(local_time_text(report.ended)) + "</footer>";
  return out + "</body></html>\n";
}

}  // namespace quorvel
