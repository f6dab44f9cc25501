#pragma once
// Collects a run's report while the run goes on, from the run's own facts:
// the cards the scan kept, each card's selection, what each of its
// transfers did with every file, its manifest, the NAS copies, and the
// WARNING and ERROR lines logged meanwhile. finish() turns them into the
// RunReport the writers read.
//
// Thread-safe: the run thread, date-group threads, card threads and any
// thread that logs call it at once. Nothing here logs or blocks for long.

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/copier.h"
#include "core/exif_organizer.h"
#include "report/run_report.h"
#include "utils/logger.h"
#include "utils/sd_card.h"

namespace quorvel {

class ReportRecorder {
 public:
  // The run's start, with the settings it took.
  void start(const RunSettings& settings, std::chrono::system_clock::time_point started);
  // The cards the scan kept, in scan order.
  void cards_found(const std::vector<SDCard>& cards);
  // A card's scan: its date group, its folder name, the folders its photos
  // and videos go to (the report lists those that hold its copies at the
  // end, after any re-sort), and the files selected (absolute paths below the
  // mount point; their sizes are read here).
  void card_selected(const std::string& mount_point, const std::string& date,
                     const std::string& serial_folder, const std::vector<std::string>& folders,
                     const std::vector<std::string>& photos, const std::vector<std::string>& videos);
  // One of a card's transfers has ended: what became of its files.
  void card_transfer(const std::string& mount_point, const std::string& target_root,
                     const CopyResult& result);
  // The card did not back up, for this reason: it ends as failed, whatever
  // its files did.
  void card_failed(const std::string& mount_point, const std::string& reason);
  // A card's work has ended, `seconds` after it began.
  void card_ended(const std::string& mount_point, double seconds);
  // The checksum manifests a date group wrote: card folder name -> path.
  void manifests_written(const std::string& date, const std::map<std::string, std::string>& by_card_folder);
  // A date group's NAS copy ran with this many files.
  void nas_ran(const std::string& date, size_t files);
  // A date group's NAS copy, or its manifest, failed.
  void nas_failed(const std::string& date);
  // Any line of the bus; WARNING and ERROR lines are kept.
  void line_logged(const LogRecord& record);

  // The report: `failures` as the run names them (shown as they are; which
  // card or NAS copy failed comes from card_failed and nas_failed), `moves` (the re-sort's)
  // to find the copies where they lie now.
  RunReport finish(RunReport::Result result, std::chrono::system_clock::time_point ended,
                   const std::vector<std::string>& failures, const Moves& moves) const;

 private:
  struct Card {
    CardReport report;
    std::map<std::string, size_t> by_name;  // file name below the root -> index in report.files
  };
  Card* card_at(const std::string& mount_point);  // under mutex_; made when unknown

  mutable std::mutex mutex_;  // guards everything below
  RunSettings settings_;
  std::chrono::system_clock::time_point started_;
  std::vector<Card> cards_;  // in scan order
  std::map<std::string, size_t> nas_ran_;
  std::set<std::string> nas_failed_;
  std::vector<std::string> errors_;
  std::vector<std::string> warnings_;
};

// Hands every line logged while it lives to a recorder.
class ReportLogTap {
 public:
  explicit ReportLogTap(ReportRecorder& recorder);
  ~ReportLogTap();
  ReportLogTap(const ReportLogTap&) = delete;
  ReportLogTap& operator=(const ReportLogTap&) = delete;

 private:
  int listener_id_;
};

}  // namespace quorvel
