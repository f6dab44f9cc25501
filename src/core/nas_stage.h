#pragma once
// The NAS stage of one date group: once the group's local work is done, its
// output is copied from the working folder into the NAS folder under the
// same relative paths, by the same transfer as a card's (rsync into a
// staging folder, each copy verified against its source and only then placed
// under its name, never over another file). It reads the working disk, never
// the cards. Every NAS copy of a card file whose first copy was verified is
// then held against the digest taken from the card: the working copy's
// digest, read while the NAS copy was verified, differs from it when the
// working copy went bad between the two copies, and that NAS copy is removed
// and fails the stage. A copy an earlier run left is held to the digest that
// run's manifest gives, and a file the transfer found already on the NAS is
// read and held to the card's digest (never removed: it is not ours).
//
// The stage has its own task row "NAS {date}" (photo and video bytes), the
// free-space pre-flight, its own checksum manifests inside the NAS folder,
// and ends as failed when the NAS folder is no longer the one the run began
// with (a share unmounted leaves its empty mount folder behind).
//
// Runs on its date group's thread; a stop (the run's stop signal and
// Copier::kill_all) ends it like a card's transfer.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/backup_run.h"
#include "core/checksum_manifest.h"
#include "core/copier.h"

namespace quorvel {

struct NasFile {
  std::string path;         // absolute, below the working folder
  std::string card_name;    // the card's folder name; empty for a file made here (DNG)
  std::string card_digest;  // of the card's file when this run verified its first copy, else empty
  bool video = false;
};

// What the stage is to copy: the files, and folders of the output that could
// not be listed (their files would be missing: the stage fails).
struct NasOutput {
  std::vector<NasFile> files;
  std::vector<std::string> unreadable_folders;
};

// Adds every file below `folder` (a DNG serial folder) as a photo, skipping
// hidden names and links; nothing when it does not exist.
void add_folder_files(const std::string& folder, NasOutput& output);

class NasStage {
 public:
  NasStage(BackupRun& run, std::string date, NasOutput output);

  // Test seam: runs on the stage's transfer object before anything is copied.
  void set_copier_hook(std::function<void(Copier&)> hook) { copier_hook_ = std::move(hook); }
  // The whole stage; its outcome is on the row, in the log and in the run's
  // failures.
  void run();

 private:
  // One transfer's list: paths below the working folder, by kind.
  struct Batch {
    std::vector<std::string> files;
    std::map<std::string, const NasFile*> by_relative;
    int64_t bytes = 0;
    bool video = false;
  };
  void sort_into_batches();
  std::optional<std::string> unusable_nas() const;
  bool nas_unchanged() const;
  void copy_batches(Copier& copier);
  void check_against_cards(const Batch& batch, const CopyResult& result);
  void check_kept_copies(const Batch& batch, const CopyResult& result);
  void load_earlier_digests();
  std::string card_digest_of(const std::string& relative, const NasFile& file) const;
  void remove_bad_copy(const std::string& placed, const NasFile& file, const std::string& card_digest,
                       const std::string& working_digest);
  void settle();
  void fail(const std::string& reason);
  void write_nas_manifests();

  BackupRun& run_;
  const std::string date_;
  const std::string task_id_;
  const NasOutput output_;
  std::string working_;  // normalised, no trailing separator
  std::string nas_;
  std::function<void(Copier&)> copier_hook_;

  Batch photos_;
  Batch videos_;
  std::vector<CopyResult> results_;
  std::vector<std::string> bad_copies_;  // relative names whose NAS copy did not match the card
  bool stopped_ = false;
  bool nas_gone_ = false;
  std::map<std::string, std::string> earlier_;  // relative name -> card digest from earlier runs' manifests
  size_t against_working_ = 0;                   // card files' NAS copies checked only against the working copy
  std::map<std::string, std::vector<ManifestEntry>> manifests_;  // card name -> NAS copies checked against it
};

}  // namespace quorvel
