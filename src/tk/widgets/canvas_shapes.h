#pragma once
// Drawing helpers for the canvas-based widgets. UI thread only.

#include <string>

#include "tk/interp.h"

namespace quorvel::tk {

// A filled rectangle with rounded corners as one canvas polygon tagged `tag`.
// The radius is clipped to half the shorter side.
void draw_rounded_rect(Interp& interp, const std::string& canvas, double x0, double y0, double x1, double y1,
                       double radius, const std::string& fill, const std::string& tag);

}  // namespace quorvel::tk
