#pragma once
// What a backup run tells whoever started it, as facts: rows listed with
// their amounts, progress, the copy guard's pauses, each row's end, the
// run's phase and the run's end. The window turns these facts into its
// texts and colours; tests record them.
//
// Called from the run's threads (the run thread, date-group and card
// threads, verifying threads) and from whichever thread stops the run (the
// UI thread when the window closes). An implementation must be thread-safe
// and must not block. Log lines are not events: they stay on the bus, as
// text for people.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class RunEvents {
 public:
  virtual ~RunEvents() = default;

  // What a row counts.
  enum class Unit { kBytes, kFiles };
  // Whose row it is.
  enum class RowKind { kCard, kNas, kDng };
  // What a row is doing now.
  enum class RowPhase {
    kCopyingPhotos,
    kCopyingVideos,
    kVerifying,    // the card's rsync has ended; its last copies are being checked
    kPhotosDone,   // the photos are copied (and checked)
    kVideosDone,   // the videos are copied (and checked)
    kConverting,   // DNG conversion
    kVerifyFailed, // a copy did not match the card's file
    kCopyFailed,   // a verified copy could not be put in its place
    kDiskFull,     // a copy could not be written whole: the target is full
  };
  struct Progress {
    std::optional<int64_t> photos_done;  // absent: unchanged
    std::optional<int64_t> videos_done;  // absent: unchanged
    double bytes_per_second = -1;        // the transfer's last speed; negative before the first figure
    std::string current_file;            // shown as is; empty: unchanged
    std::optional<RowPhase> phase;       // absent: unchanged
    // Of each kind, the bytes whose copies are checked (verified or found
    // bad, or proven before the copy); absent: unchanged. Told while
    // checking is what is left (kVerifying), with the check's speed.
    std::optional<int64_t> photos_checked;
    std::optional<int64_t> videos_checked;
  };
  // The copy guard holds a card's transfer back (or lets it go again).
  struct GuardReading {
    std::string status;  // the guard's own word: "過熱", "繼續寫入", …
    std::string temperature;
    std::string iops;
    bool paused = false;
  };
  // kFilesLeft: every file the run took was backed up, but camera files it
  // did not take stay on the card (reasons: which).
  enum class RowEnd { kDone, kStopped, kFailed, kPulled, kFilesLeft };
  // What the run is doing now; `date` names the date group where one applies.
  // kStopping: a stop was asked and the transfers are killed; the run drains.
  enum class RunPhase { kScanning, kPreparing, kCopying, kNas, kStopping };
  enum class RunEnd {
    kDone,      // every card backed up
    kFailed,    // details: what failed
    kStopped,   // the user stopped it
    kRefused,   // details: why it did not start
    kNoCards,   // no card with media
  };

  virtual void row_listed(const std::string& row_id, const std::string& title, RowKind kind, Unit unit,
                          int64_t photos_total, int64_t videos_total) = 0;
  virtual void row_progress(const std::string& row_id, const Progress& progress) = 0;
  virtual void row_guard(const std::string& row_id, const GuardReading& reading) = 0;
  virtual void row_ended(const std::string& row_id, RowEnd end, const std::vector<std::string>& reasons) = 0;
  virtual void run_phase(RunPhase phase, const std::string& date) = 0;
  // Exactly once per accepted run, last.
  virtual void run_ended(RunEnd end, const std::vector<std::string>& details) = 0;
};

// Drops every event (runs nobody watches).
class NoRunEvents : public RunEvents {
 public:
  void row_listed(const std::string&, const std::string&, RowKind, Unit, int64_t, int64_t) override {}
  void row_progress(const std::string&, const Progress&) override {}
  void row_guard(const std::string&, const GuardReading&) override {}
  void row_ended(const std::string&, RowEnd, const std::vector<std::string>&) override {}
  void run_phase(RunPhase, const std::string&) override {}
  void run_ended(RunEnd, const std::vector<std::string>&) override {}
};

}  // namespace quorvel
