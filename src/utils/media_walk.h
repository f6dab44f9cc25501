#pragma once
// The walk over a new card (one without SN.txt): whether it holds photos or
// videos, the camera model and capture date of its first photos, and the
// facts of its first media file, which tell this card from another.
// One walk per object; any thread.

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct MediaFile {
  std::string relative_path;  // from the card's root
  long long size = 0;
  long long modified = 0;  // seconds since the epoch
};

struct WalkResult {
  bool has_media = false;
  std::optional<std::string> model;    // as the first photo with one gives it
  std::optional<std::string> capture;  // a capture text that is a real date
  std::optional<MediaFile> first_media;
};

// The endings that make a file a card's media, and the folder names never
// entered: the configuration's, or the ones a run took when it started.
struct MediaLists {
  std::vector<std::string> raw;
  std::vector<std::string> image;
  std::vector<std::string> video;
  std::vector<std::string> excluded;
  static MediaLists from_config();
};

// Top-down: a folder's files before its subfolders; folders named in
// EXCLUDED_ITEMS are never entered; links to folders are not followed;
// unreadable folders are passed over. Only regular files (or links to them)
// count: a FIFO or device is never opened. At most 10 photos are sampled,
// each read once for both values; the walk ends as soon as both are known.
class MediaWalk {
 public:
  MediaWalk();  // reads the extension lists and EXCLUDED_ITEMS
  explicit MediaWalk(const MediaLists& lists);
  WalkResult run(const std::string& root);

 private:
  void visit(const std::string& dir, std::vector<std::string>* subdirs);
  void look_at(const std::string& dir, const std::string& name);
  void note_first_media(const std::string& path);

  std::string root_;
  std::vector<std::string> media_;
  std::vector<std::string> sample_;
  std::vector<std::string> excluded_;
  std::vector<std::string> raw_;
  int sampled_ = 0;
  bool done_ = false;
  WalkResult result_;
};

}  // namespace quorvel
