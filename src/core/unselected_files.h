#pragma once
// A card's camera files that no ending list selects: they would stay on the
// card while the run says it is done. Found in the same walk as the card's
// videos, so the card is walked no more often than before.
// No state; any thread.

#include <string>
#include <vector>

namespace quorvel {

struct VideoWalk {
  std::vector<std::string> videos;      // what the video endings select, in walk order
  std::vector<std::string> unselected;  // camera files neither list selects
  // Photos and videos whose name has blanks or dots after its ending
  // ("IMG_0001.JPG."): never copied, so they stay on the card.
  std::vector<std::string> blank_or_dot_ends;
};

// Walks the card once (as find_files_to_copy does) for the video endings and
// the camera endings together; a camera file that the photo endings select is
// the photo walk's and left out of both lists. `hidden_videos` (may be null)
// gets the videos and unlisted camera files left out for their leading dot,
// as find_files_to_copy tells them (the photo walk tells the photos).
VideoWalk find_videos_and_unselected(const std::string& mount_point,
                                     const std::vector<std::string>& photo_extensions,
                                     const std::vector<std::string>& video_extensions,
                                     std::vector<std::string>* unreadable_folders,
                                     std::vector<std::string>* hidden_videos = nullptr);

// "卡片上有 {n} 個 {endings} 檔案不在副檔名清單中，未備份", the endings
// lower-case in text order joined by "、".
std::string unselected_files_message(const std::vector<std::string>& files);

}  // namespace quorvel
