#pragma once
// Camera model and capture date of JPEG and RAW photos. Nothing here throws:
// every failure is an absent answer (and a layered debug line). Only regular
// files are opened (a FIFO would never answer). A capture date that is blank
// or no calendar date counts as missing: the next tag is asked instead.
// Holds no state; any thread may call it.

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// Exiv2's global set-up, done once; call before any use of Exiv2.
void prepare_exiv2();

class ExifManager {
 public:
  struct CameraInfo {
    std::optional<std::string> model;
    std::optional<std::string> capture_date;
  };

  // info_type: "model" or "capture_date". Files ending in one of RAW_EXTENSIONS
  // (or of `raw_extensions`, for a run that took its own) are read as RAW.
  static std::optional<std::string> get_camera_info(const std::string& file_path,
                                                    const std::string& info_type);
  static std::optional<std::string> get_camera_info(const std::string& file_path, const std::string& info_type,
                                                    const std::vector<std::string>& raw_extensions);
  // Both answers of get_camera_info from one read of the file (one exiftool
  // run for a RAW file, instead of one per question).
  static CameraInfo get_model_and_capture_date(const std::string& file_path);
  static CameraInfo get_model_and_capture_date(const std::string& file_path,
                                               const std::vector<std::string>& raw_extensions);
  // Eight digits YYYYMMDD of a real calendar date, or absent.
  static std::optional<std::string> format_date_string(const std::string& date_str);

  static std::optional<std::string> _extract_from_jpeg(const std::string& file_path,
                                                       const std::string& info_type);
  static std::optional<std::string> _extract_with_exiftool(const std::string& file_path,
                                                           const std::string& info_type);
  static std::optional<std::string> _extract_with_tag_reader(const std::string& file_path,
                                                             const std::string& info_type);
};

}  // namespace quorvel
