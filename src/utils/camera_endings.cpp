/*
 * Tells whether a file name ends in a known camera format by comparing its end with constant
 * lists. The photo and video tables are joined once into a third, which the longest-match lookup
 * walks, while the yes/no test uses whatever list its caller passes. Both lower-case the name
 * first, so a list entry with a capital letter would never match.
 */
#include "utils/camera_endings.h"

#include "utils/text_utils.h"

namespace quorvel {

namespace {

bool ends_with(const std::string& text, const std::string& end) {
  // The size test has to come first: for a text shorter than `end` the subtraction would wrap
  // around and compare would throw std::out_of_range.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

const std::vector<std::string>& camera_photo_endings() {
  // RAW formats of the makers, then the processed forms cameras write.
  // Proxies and thumbnails a camera makes beside its footage (.lrv, .lrf,
  // .thm) are not listed: they are derived, and the footage is.
  static const std::vector<std::string> endings = {
      ".3fr", ".arw", ".bay", ".cap", ".cr2", ".cr3", ".crw", ".dcr", ".dcs", ".dng", ".drf",
      ".eip", ".erf", ".fff", ".gpr", ".iiq", ".k25", ".kdc", ".mdc", ".mef", ".mos", ".mrw",
      ".nef", ".nrw", ".orf", ".ori", ".pef", ".ptx", ".pxn", ".raf", ".raw", ".rw2", ".rwl",
      ".rwz", ".sr2", ".srf", ".srw", ".x3f",
      ".jpg", ".jpeg", ".heic", ".heif", ".hif", ".tif", ".tiff", ".mpo", ".insp",
  };
  return endings;
}

const std::vector<std::string>& camera_video_endings() {
  static const std::vector<std::string> endings = {
      ".mp4", ".mov", ".mxf", ".mts", ".m2ts", ".m2t", ".avi", ".braw", ".r3d", ".crm", ".nev",
      ".ari", ".m4v", ".mpg", ".mpeg", ".mod", ".tod", ".3gp", ".insv", ".360",
  };
  return endings;
}

const std::vector<std::string>& camera_endings() {
  // The lambda runs once, on the first call, and concurrent first callers wait for it to finish.
  static const std::vector<std::string> all = [] {
    std::vector<std::string> both = camera_photo_endings();
    both.insert(both.end(), camera_video_endings().begin(), camera_video_endings().end());
    return both;
  }();
  return all;
}

std::string camera_ending_of(const std::string& file_name) {
  const std::string name = ascii_lower(file_name);
  std::string found;
  // "CLIP.M2TS" becomes "clip.m2ts" and gives ".m2ts"; ".mts" does not match it.
  for (const std::string& ending : camera_endings())
    if (ending.size() > found.size() && ends_with(name, ending)) found = ending;
  return found;
}

bool ends_with_ending(const std::string& file_name, const std::vector<std::string>& endings) {
  const std::string name = ascii_lower(file_name);
  // An empty list gives false; an empty entry would match every name.
  for (const std::string& ending : endings)
    if (ends_with(name, ending)) return true;
  return false;
}

}  // namespace quorvel
