#pragma once
// A thin horizontal bar filled from the left by a fraction 0..1.
// UI thread only.

#include <string>

#include "tk/theme.h"
#include "tk/widgets/widget.h"

namespace quorvel::tk {

struct ProgressBarOptions {
  int width = 200;  // pixels; the bar also follows its real width when stretched
  int height = 8;
  std::string fg_color = C_BTN_GRAY;  // the track
  std::string progress_color = C_ACCENT_BLUE;
  int corner_radius = 4;
};

class ProgressBar : public Widget {
 public:
  ProgressBar(Widget& parent, ProgressBarOptions options);
  // Clamped to 0..1; not-a-number counts as 0.
  void set(double fraction);
  double get() const { return fraction_; }
  void set_progress_color(const std::string& colour);

 private:
  void redraw();
  ProgressBarOptions options_;
  double fraction_ = 0;
  int width_;
  int height_;
};

}  // namespace quorvel::tk
