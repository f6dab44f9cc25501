#include "tk/widgets/canvas_shapes.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace quorvel::tk {

void draw_rounded_rect(Interp& interp, const std::string& canvas, double x0, double y0, double x1, double y1,
                       double radius, const std::string& fill, const std::string& tag) {
  if (x1 <= x0 || y1 <= y0) return;
  const double r = std::max(0.0, std::min({radius, (x1 - x0) / 2, (y1 - y0) / 2}));
  std::vector<Obj> words{canvas, "create", "polygon"};
  // One polygon with the arcs as short segments: separate arcs and
  // rectangles leave hairline seams because X11 canvases do not anti-alias.
  constexpr int kSteps = 8;
  const double centres[4][3] = {
      {x1 - r, y0 + r, -90}, {x1 - r, y1 - r, 0}, {x0 + r, y1 - r, 90}, {x0 + r, y0 + r, 180}};
  for (const auto& corner : centres) {
    for (int i = 0; i <= kSteps; ++i) {
      const double angle = (corner[2] + 90.0 * i / kSteps) * std::numbers::pi / 180.0;
      words.emplace_back(corner[0] + r * std::cos(angle));
      words.emplace_back(corner[1] + r * std::sin(angle));
    }
  }
  words.insert(words.end(), {"-fill", fill, "-outline", "", "-width", 0, "-tags", tag});
  interp.call(words);
}

}  // namespace quorvel::tk
