#pragma once
// The two-colour bar of a task row: the width is split between photos (left,
// blue) and videos (right, red) in proportion to their totals, and each part
// fills with its own progress. Drawn on a canvas that follows its real size.
//
// UI thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tk/widgets/widget.h"

namespace quorvel {

class MultiColorProgressBar : public tk::Widget {
 public:
  static constexpr const char* C_TRACK = "#3A3A3C";
  static constexpr const char* C_PHOTOS = "#0A84FF";
  static constexpr const char* C_VIDEOS = "#FF453A";
  // The track of a bar whose copy failed or whose card went: what was
  // copied keeps its fill, what is missing shows dark red.
  static constexpr const char* C_TRACK_FAILED = "#5C1F1C";

  // `canvas_options` are passed on to the canvas unchanged.
  MultiColorProgressBar(tk::Widget& parent, int width = 300, int height = 20,
                        std::string bg_color = "#2B2B2B", const std::vector<tk::Obj>& canvas_options = {});

  // Stores both totals and redraws.
  void set_totals(int64_t photos, int64_t videos);
  // A given amount replaces the stored one, an absent one keeps it; redraws.
  void update_progress(std::optional<int64_t> current_photos, std::optional<int64_t> current_videos);
  // From now on the track shows that the copy did not complete; redraws.
  void set_failed();
  bool failed() const { return failed_; }
  // Background, then the blue photo fill from x = 0 and the red video fill
  // from the end of the photo share (both tagged "progress").
  void draw();

  int width() const { return width_; }
  int height() const { return height_; }
  int64_t total_photos() const { return total_photos_; }
  int64_t total_videos() const { return total_videos_; }
  int64_t current_photos() const { return current_photos_; }
  int64_t current_videos() const { return current_videos_; }

 private:
  void fill(double x0, double x1, const char* colour, const char* tag);

  int width_;
  int height_;
  std::string bg_color_;
  int64_t total_photos_ = 0;
  int64_t total_videos_ = 0;
  int64_t current_photos_ = 0;
  int64_t current_videos_ = 0;
  bool failed_ = false;
};

}  // namespace quorvel
