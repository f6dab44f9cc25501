#include "report/report_json.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "utils/text_utils.h"

namespace quorvel {

namespace {

using Json = nlohmann::ordered_json;

Json tally_json(const Tally& t) { return Json{{"files", t.files}, {"bytes", t.bytes}}; }

Json settings_json(const RunSettings& s) {
  return Json{{"working_folder", s.working_folder},
              {"nas_folder", s.nas_folder.empty() ? Json(nullptr) : Json(s.nas_folder)},
              {"folder_pattern", s.target_folder_structure},
              {"verification", s.enable_checksum ? Json(s.checksum_algo) : Json(nullptr)},
              {"exif_resort", s.organize_by_exif},
              {"convert_dng", s.convert_dng},
              {"copy_guard", s.copy_guard_enabled},
              {"auto_eject", s.auto_eject}};
}

// A name that is not UTF-8 shows with U+FFFD in its text field; its bytes
// as lowercase hex beside it ("{field}_bytes") are the one form a script
// can open the file by.
void add_text(Json& j, const char* field, const std::string& text) {
  j[field] = text;
  if (is_valid_utf8(text)) return;
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(text.size() * 2);
  for (unsigned char c : text) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  j[std::string(field) + "_bytes"] = hex;
}

Json file_json(const ReportFile& file) {
  Json j;
  add_text(j, "name", file.name);
  j["size"] = file.size;
  j["kind"] = file.video ? "video" : "photo";
  j["state"] = state_key(file.state);
  if (!file.copy.empty()) add_text(j, "copy", file.copy);
  if (!file.reason.empty()) j["reason"] = file.reason;
  return j;
}

Json card_json(const CardReport& card) {
  Json failed = Json::array();
  Json left = Json::array();
  Json files = Json::array();
  for (const ReportFile& file : card.files) {
    if (file.state == ReportFile::State::kFailed)
      failed.push_back({{"name", file.name}, {"reason", file.reason}});
    if (!backed_up(file.state)) {
      Json entry;
      add_text(entry, "name", file.name);
      entry["state"] = state_key(file.state);
      entry["reason"] = file.reason;
      left.push_back(std::move(entry));
    }
    files.push_back(file_json(file));
  }
  Json failed_tally = tally_json(tally(card, ReportFile::State::kFailed));
  failed_tally["list"] = std::move(failed);
  // Failed, stopped and never reached alike: every file that is not safely in the target.
  Json left_tally = tally_json(not_backed_up(card));
  left_tally["list"] = std::move(left);
  return Json{{"volume_name", card.volume_name},
              {"serial", card.serial},
              {"mount_point", card.mount_point},
              {"port", card.port},
              {"link", card.link},
              {"date", card.date},
              {"result", result_key(card.result)},
              {"problems", card.problems},
              {"selected", tally_json(selected(card))},
              {"copied", tally_json(tally(card, ReportFile::State::kCopied))},
              {"already_present", tally_json(tally(card, ReportFile::State::kPresent))},
              {"failed", std::move(failed_tally)},
              {"stopped", tally_json(tally(card, ReportFile::State::kStopped))},
              {"not_reached", tally_json(tally(card, ReportFile::State::kNotReached))},
              {"not_backed_up", std::move(left_tally)},
              {"seconds", std::round(card.seconds * 10) / 10},
              {"average_bytes_per_second", std::llround(average_speed(card))},
              {"folders", card.folders},
              {"manifest", card.manifest.empty() ? Json(nullptr) : Json(card.manifest)},
              {"files", std::move(files)}};
}

}  // namespace

std::string report_json(const RunReport& report) {
  const double seconds = std::chrono::duration<double>(report.ended - report.started).count();
  Json cards = Json::array();
  Tally left;
  for (const CardReport& card : report.cards) {
    cards.push_back(card_json(card));
    const Tally t = not_backed_up(card);
    left.files += t.files;
    left.bytes += t.bytes;
  }
  Json nas = Json::array();
  for (const NasReport& n : report.nas)
    nas.push_back({{"date", n.date}, {"files", n.files}, {"result", result_key(n.result)}});
  const Json j{{"program", "Quorvel"},
               {"version", report.version},
               {"result", result_key(report.result)},
               {"result_text", result_text(report.result)},
               {"started", iso_time_text(report.started)},
               {"ended", iso_time_text(report.ended)},
               {"duration_seconds", std::round(seconds * 10) / 10},
               {"settings", settings_json(report.settings)},
               {"not_backed_up", tally_json(left)},
               {"failures", report.failures},
               {"errors", report.errors},
               {"warnings", report.warnings},
               {"cards", std::move(cards)},
               {"nas", std::move(nas)}};
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace quorvel
