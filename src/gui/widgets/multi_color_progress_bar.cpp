/*
 * Paints a progress bar on a Tk canvas from stored totals and amounts. Each setter and each resize
 * updates the members and then calls draw, which wipes the canvas and repaints it whole, so the
 * order of calls does not affect the final picture.
 */
#include "gui/widgets/multi_color_progress_bar.h"

#include <algorithm>

namespace quorvel {

MultiColorProgressBar::MultiColorProgressBar(tk::Widget& parent, int width, int height, std::string bg_color,
                                             const std::vector<tk::Obj>& canvas_options)
    : tk::Widget(parent.interp(), parent.child_path(), bg_color),
      width_(width),
      height_(height),
      bg_color_(std::move(bg_color)) {
  std::vector<tk::Obj> words{"canvas",
                             path(),
                             "-width",
                             width_,
                             "-height",
                             height_,
                             "-background",
                             bg_color_,
                             "-borderwidth",
                             0,
                             "-highlightthickness",
                             0};
  // Tk applies options from left to right, so a caller's option overrides the same one above.
  words.insert(words.end(), canvas_options.begin(), canvas_options.end());
  interp().call(words);
  // Replaces the requested size with the real one whenever Tk resizes the canvas.
  bind("<Configure>",
       [this](const tk::Args& a) {
         width_ = std::stoi(a.at(0));
         height_ = std::stoi(a.at(1));
         draw();
       },
       {"%w", "%h"});
  draw();
}

void MultiColorProgressBar::set_totals(int64_t photos, int64_t videos) {
  total_photos_ = photos;
  total_videos_ = videos;
  draw();
}

void MultiColorProgressBar::update_progress(std::optional<int64_t> current_photos,
                                            std::optional<int64_t> current_videos) {
  if (current_photos) current_photos_ = *current_photos;
  if (current_videos) current_videos_ = *current_videos;
  draw();
}

void MultiColorProgressBar::fill(double x0, double x1, const char* colour, const char* tag) {
  interp().call(
      {path(), "create", "rectangle", x0, 0, x1, height_, "-fill", colour, "-outline", "", "-tags", tag});
}

void MultiColorProgressBar::set_failed() {
  failed_ = true;
  draw();
}

void MultiColorProgressBar::draw() {
  interp().call({path(), "delete", "all"});
  // Drawn first, because later canvas items lie on top of earlier ones.
  fill(0, width_, failed_ ? C_TRACK_FAILED : C_TRACK, "track");
  const double total = static_cast<double>(total_photos_) + static_cast<double>(total_videos_);
  // Avoids dividing by zero; until a total is known only the track shows.
  if (total == 0) return;
  // At width 300 with 30 photos and 10 videos, the shares are 225 and 75. With 15 photos done,
  // blue ends at 112.5.
  const double photo_share = width_ * (total_photos_ / total);
  const double video_share = width_ * (total_videos_ / total);
  if (current_photos_ > 0) {
    const double blue =
        total_photos_ == 0 ? 0 : static_cast<double>(current_photos_) / total_photos_ * photo_share;
    // A card whose files grew after the scan must not paint into the videos.
    fill(0, std::min(blue, photo_share), C_PHOTOS, "progress");
  }
  if (current_videos_ > 0) {
    const double red =
        total_videos_ == 0 ? 0 : static_cast<double>(current_videos_) / total_videos_ * video_share;
    // Red starts at the end of the photo share even while blue is unfinished: in the same example,
    // 5 videos fill 225 to 262.5.
    fill(photo_share, photo_share + std::min(red, video_share), C_VIDEOS, "progress");
  }
}

}  // namespace quorvel
