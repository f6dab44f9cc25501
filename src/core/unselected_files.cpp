/*
 * Walks a card once for all wanted endings together, then sorts what came back by file name alone.
 * Each name is tried against the video endings first and the photo endings second, and one that
 * neither takes is unselected. The message function turns a list of such files into one line of
 * text for the user.
 */
#include "core/unselected_files.h"

#include <filesystem>
#include <set>

#include "utils/camera_endings.h"
#include "utils/file_utils.h"

namespace quorvel {

VideoWalk find_videos_and_unselected(const std::string& mount_point,
                                     const std::vector<std::string>& photo_extensions,
                                     const std::vector<std::string>& video_extensions,
                                     std::vector<std::string>* unreadable_folders,
                                     std::vector<std::string>* hidden_videos) {
  std::vector<std::string> endings = video_extensions;
  endings.insert(endings.end(), camera_endings().begin(), camera_endings().end());
  // The user's photo endings too, for the names with blanks or dots after
  // them; the photos themselves are the photo walk's and dropped below.
  endings.insert(endings.end(), photo_extensions.begin(), photo_extensions.end());
  VideoWalk walk;
  std::vector<std::string> hidden;
  std::vector<std::string> found =
      find_files_to_copy(mount_point, "", endings, unreadable_folders, &hidden, &walk.blank_or_dot_ends);
  if (hidden_videos) {
    // Appends, so entries the caller's list already holds stay in it.
    for (std::string& file : hidden)
      if (!ends_with_ending(std::filesystem::path(file).filename().string(), photo_extensions))
        hidden_videos->push_back(std::move(file));
  }
  for (std::string& file : found) {
    const std::string name = std::filesystem::path(file).filename().string();
    // The order matters for an ending that is in both lists: its file counts as a video.
    if (ends_with_ending(name, video_extensions))
      walk.videos.push_back(std::move(file));
    else if (!ends_with_ending(name, photo_extensions))
      walk.unselected.push_back(std::move(file));
  }
  return walk;
}

std::string unselected_files_message(const std::vector<std::string>& files) {
  // The set keeps each ending once and sorted, while the message counts files: three files with
  // two different endings give 3 and two endings.
  std::set<std::string> endings;
  for (const std::string& file : files)
    endings.insert(camera_ending_of(std::filesystem::path(file).filename().string()));
  std::string joined;
  for (const std::string& ending : endings) joined += (joined.empty() ? "" : "、") + ending;
  return "卡片上有 " + std::to_string(files.size()) + " 個 " + joined + " 檔案不在副檔名清單中，未備份";
}

}  // namespace quorvel
