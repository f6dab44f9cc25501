#pragma once
// The destination folders of one date group, named by the user's folder
// pattern, and the one rule that turns text from a card into a folder name.
// Holds no state; any thread may call it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

class PathBuilder {
 public:
  // Text from a card (a camera model from EXIF, a card serial from SN.txt)
  // made into exactly one folder-name component that exFAT and NTFS drives
  // accept: '/', '\', control characters, : * ? " < > |, bytes that are not
  // UTF-8, and trailing dots and blanks become '-'; "", "." and ".." become
  // "NA"; at most 255 bytes. Use it for every such folder name.
  static std::string safe_folder_name(std::string_view text);

  // The camera model of a date group from its card serials (third field of
  // date_time_model_random): the one model, "Multiple", or "Multi-Cam" when
  // none is known. Empty serials are skipped. Not yet made folder-safe.
  static std::string camera_model_value(const std::vector<std::string>& sn_list);

  // TARGET_FOLDER_STRUCTURE with its placeholders replaced, in this order:
  // {日期}, {後綴}, {相機型號}, {DATE}, {SUFFIX}. The pattern itself is the
  // user's choice and may hold '/' and '..'; the camera model is inserted
  // as one safe folder-name component, cut short where its folder's name
  // would otherwise pass 255 bytes.
  static std::string resolve_folder(const std::string& pattern, const std::string& date,
                                    const std::string& suffix, const std::string& camera_model);

  // How a run names its date folders: the folder pattern and the raw and
  // video suffixes.
  struct FolderNaming {
    std::string pattern;
    std::string raw_suffix;
    std::string video_suffix;
  };
  // The (raw date folder, video date folder) of a date group inside the
  // working folder, both created with their parents. Serials that are absent
  // are passed as empty text. Throws std::filesystem::filesystem_error when
  // a folder cannot be created.
  static std::pair<std::string, std::string> construct_target_dirs(const std::string& backup_date_str,
                                                                   const std::vector<std::string>& sn_list,
                                                                   const std::string& working_folder,
                                                                   const FolderNaming& naming);
};

}  // namespace quorvel
